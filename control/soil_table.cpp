/*
 * Turns the text of [soil_table] into soil records and answers lookups on their hydraulic tables.
 * ReadSoilTable collects the text of one entry at a time and hands it to ParseSoilLine for the
 * short form or to ParseSoilBlock for a profile. A block is read in a fixed order: the layer
 * groups first, because they set the sizes of the per-horizon lists, then the other keys, the
 * range checks, the derived tables and last the recession of ksat. Problems are printed to the
 * console and then thrown as an int code. The lookups interpolate linearly in tables that
 * BuildSoilTables must have filled before.
 */
#include "control/soil_table.h"

#include <cmath>
#include <optional>
#include <ostream>
#include <string>

#include "control/table_text.h"
#include "control/van_genuchten.h"
#include "framework/modelobject.h"
#include "framework/physical_bounds.h"
#include "framework/text/text_format.h"

namespace quellix {

// Element 1 is suction 0, that is saturation, and the values rise strictly from there to 150 at
// element 30; the interval search in ThetaFromSuction relies on this order.
const std::array<double, kSoilTableLength + 1> kTableSuctions = {
    0,   0,    0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05,
    0.07, 0.1, 0.15,   0.2,   0.3,   0.4,   0.6,   0.8,  1.2,  1.6,  2.6,
    3.45, 6.9, 20,     35,    50,    75,    100,   125,  150};

namespace {

// Thrown as a plain int, so that the catch (int) in ParseSoilBlock can add the text of the entry
// before the code goes on to the caller.
constexpr int kBlockError = 29;
constexpr int kLineError = 30;
// mm/h to m/s.
constexpr double kMillimetresPerHour = 3600000.0;
// Horizons whose centre lies deeper keep their conductivity, m.
constexpr double kRecessionDepth = 2.0;
// Numerical horizons of one profile. Each horizon holds four tables and nine parameters, so a
// profile beyond this (1000 horizons of 1 cm are 10 m of soil) is a slip in `layers`.
constexpr int kMaxHorizons = 1000;

// The flush brings the text out before the exception that each caller throws next.
void EndLine(std::ostream& console, std::string_view text) {
  console << text;
  if (text.empty() || text.back() != '\n') console << '\n';
  console.flush();
}

std::string NotANumber(std::string_view token) {
  std::string reason(1, '"');
  reason.append(token);
  reason.append("\" is not a number");
  return reason;
}

// Keyed values of a block, searched in its text from the first "{" on. Keys are whole keys.
class SoilBlock {
 public:
  // Holds references and a view, no copies: the record, the stream and the characters behind text
  // must outlive the block.
  SoilBlock(soilrecord& record, std::ostream& console, std::string_view text)
      : record_(record), console_(console), text_(text) {}

  // The text between the first '=' after the key and the first ';' after that (the end of the
  // text without one); none when the key does not occur.
  std::optional<std::string_view> Value(std::string_view key, bool firstOccurrence) const {
    const std::size_t at = FindWholeKey(text_, key, firstOccurrence);
    if (at == std::string_view::npos) return std::nullopt;
    // For "ksat = 1e-5 2e-6; alpha = 3;" the key ksat yields " 1e-5 2e-6"; the blanks stay in and
    // are left to Words.
    const std::size_t equals = text_.find('=', at + key.size());
    const std::size_t end = text_.find(';', equals + 1);
    return text_.substr(equals + 1,
                        end == std::string_view::npos ? std::string_view::npos : end - equals - 1);
  }

  // `layers`: the horizons per layer group, separated by blanks; sets G and the group sizes and
  // returns H.
  int LayerGroups() const {
    // Example: "layers = 2 3;" gives G = 2, the group sizes {5, 2, 3} and the return value 5.
    const auto value = Value("layers", false);
    if (!value) throw kBlockError;
    const auto words = Words(*value);
    if (words.empty() || value->find(',') != std::string_view::npos) {
      Fault("layers", "the horizon counts of the layer groups must be separated by blanks");
    }
    record_.layerGroupCount = static_cast<int>(words.size());
    record_.horizonsPerGroup.assign(words.size() + 1, 0);
    int horizons = 0;
    for (std::size_t g = 0; g < words.size(); ++g) {
      const auto count = ToWholeInteger(words[g]);
      if (!count || *count < 1) Fault("layers", NotANumber(words[g]) + " or below 1");
      // Compared with the room left instead of adding first, so a huge count cannot overflow the
      // int sum. With 990 horizons so far, 10 more pass and 11 are refused.
      if (*count > kMaxHorizons - horizons) {
        Fault("layers", Printf("more than %d horizons", kMaxHorizons));
      }
      record_.horizonsPerGroup[g + 1] = *count;
      horizons += *count;
    }
    record_.horizonsPerGroup[0] = horizons;
    return horizons;
  }

  // A per-layer key: one number per layer group, stored for every horizon of its group;
  // element 0 := element 1. False when the key is absent.
  bool PerLayer(std::string_view key, std::vector<double>& list) const {
    // Needs layerGroupCount, horizonsPerGroup and horizonCount in the record, so LayerGroups must
    // have run and its result must be stored. With groups of 2 and 3 horizons, "0.3 0.4" becomes
    // {0.3, 0.3, 0.3, 0.4, 0.4, 0.4}.
    const auto value = Value(key, false);
    if (!value) return false;
    const auto words = Words(*value);
    const int groups = record_.layerGroupCount;
    // Too few numbers are an error; words beyond the first G are ignored.
    if (words.size() < static_cast<std::size_t>(groups)) {
      Fault(key, Printf("%zu of %d values found", words.size(), groups));
    }
    list.assign(static_cast<std::size_t>(record_.horizonCount) + 1, 0.0);
    std::size_t horizon = 1;
    for (int g = 1; g <= groups; ++g) {
      const std::string_view word = words[static_cast<std::size_t>(g - 1)];
      const auto number = ToDouble(word);
      if (!number) Fault(key, NotANumber(word));
      for (int k = 0; k < record_.horizonsPerGroup[static_cast<std::size_t>(g)]; ++k) {
        list[horizon++] = *number;
      }
    }
    // Element 1 exists, because LayerGroups accepts neither an empty list nor a group without
    // horizons.
    list[0] = list[1];
    return true;
  }

  void RequiredPerLayer(std::string_view key, std::vector<double>& list) const {
    // Throws without naming the key; the handler in ParseSoilBlock then prints the entry.
    if (!PerLayer(key, list)) throw kBlockError;
  }

  // A single number: the first of the key's value, or the fallback when the key is absent.
  double Single(std::string_view key, double fallback) const {
    const auto value = Value(key, true);
    if (!value) return fallback;
    const auto words = Words(*value);
    // The fallback is for an absent key only: a key that is present but has no value is an error.
    if (words.empty()) Fault(key, "no value found");
    const auto number = ToDouble(words[0]);
    if (!number) Fault(key, NotANumber(words[0]));
    return *number;
  }

  // `GrainSizeDist`: sand, silt, clay and stones1..4; false when absent.
  bool GrainSizes() const {
    const auto value = Value("GrainSizeDist", true);
    // Without the key the record keeps its default fractions, which sum to 1, and the caller skips
    // CheckGrainSizes.
    if (!value) return false;
    const auto words = Words(*value);
    if (words.size() < 7) Fault("GrainSizeDist", Printf("%zu of 7 values found", words.size()));
    // The order of the pointers is the order of the numbers in the entry; changing one without the
    // other would assign the fractions wrongly.
    double* const fractions[7] = {&record_.sand,    &record_.silt,    &record_.clay,
                                  &record_.stones1, &record_.stones2, &record_.stones3,
                                  &record_.stones4};
    for (std::size_t i = 0; i < 7; ++i) {
      const auto number = ToDouble(words[i]);
      if (!number) Fault("GrainSizeDist", NotANumber(words[i]));
      *fractions[i] = *number;
    }
    return true;
  }

  // Never returns, which is why callers may dereference an optional right after the test that
  // leads here.
  [[noreturn]] void Fault(std::string_view key, std::string_view reason) const {
    console_ << "parameter \"" << key << "\" of soil type " << record_.code << ": " << reason
             << "\n";
    throw kBlockError;
  }

 private:
  soilrecord& record_;
  std::ostream& console_;
  std::string_view text_;
};

void CheckGrainSizes(const soilrecord& r, std::ostream& console, std::string_view text) {
  if (r.sand <= 0) {
    console << " Grainsize distribution: fraction of sand must be > 0 \nsoil type: " << r.code
            << "\n";
    EndLine(console, text);
    throw kBlockError;
  }
  // Signs are tested before the sum, since a negative fraction could be hidden by a larger one:
  // 1.2 and -0.2 also add up to 1.
  if (r.silt < 0 || r.clay < 0 || r.stones1 < 0 || r.stones2 < 0 || r.stones3 < 0 ||
      r.stones4 < 0) {
    console << " Grainsize distribution: all grain size fractions must be >= 0 (sand must be "
               ">0)\nsoil type: "
            << r.code << "\n";
    EndLine(console, text);
    throw kBlockError;
  }
  const double sum = r.sand + r.silt + r.clay + r.stones1 + r.stones2 + r.stones3 + r.stones4;
  // The tolerance admits rounding in the input, but only little: three fractions of 0.333 sum to
  // 0.999 and are refused.
  if (std::fabs(sum - 1.0) > 0.0001) {
    console << " Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) "
               "must be 1.0\n soil type: "
            << r.code << "\n";
    EndLine(console, text);
    throw kBlockError;
  }
}

// Conductivity decreases with depth within a layer group: each horizon whose centre lies at
// most 2 m below the surface is scaled by k_recession^(depth of its centre below the top of
// its group).
void ApplyConductivityRecession(soilrecord& record) {
  const auto& thickness = record.thickness;
  double centre = 0;  // below the surface, m
  int horizon = 0;
  for (int g = 1; g <= record.layerGroupCount; ++g) {
    // Restarts for every group, whereas centre runs on through the whole profile; the first
    // decides the strength of the scaling, the second whether there is any.
    double inGroup = 0;  // below the top of the group, m
    const int count = record.horizonsPerGroup[static_cast<std::size_t>(g)];
    for (int k = 0; k < count; ++k) {
      ++horizon;
      const auto i = static_cast<std::size_t>(horizon);
      // The step from centre to centre is half of each of the two thicknesses: horizons of 0.2 m
      // and 0.4 m have their centres at 0.1 m and 0.1 + 0.3 = 0.4 m.
      centre = horizon == 1 ? thickness[1] / 2 : centre + (thickness[i - 1] + thickness[i]) / 2;
      inGroup = k == 0 ? thickness[i] / 2 : inGroup + (thickness[i - 1] + thickness[i]) / 2;
      // Leaving altogether is enough, because with thicknesses that are not negative each further
      // centre lies at least as deep.
      if (centre > kRecessionDepth) return;
      // With k_recession 0.25 and a centre 0.5 m below the top of the group, the factor is
      // 0.25^0.5 = 0.5. Element 0 is not visited and keeps the value as read.
      record.ksat[i] *= std::pow(record.k_recession[i], inGroup);
    }
  }
}

// Values no soil can have; code is that of an unreadable value of the entry's form.
void RequirePhysicalSoil(const soilrecord& record, std::ostream& console, int code) {
  const std::string row = "soil table code " + std::to_string(record.code);
  RequirePhysical(console, record.FCap, kPercent, row, "FCap", code);
  RequirePhysical(console, record.mSB, kPercent, row, "mSB", code);
  RequirePhysical(console, record.ksat_topmodel, kNotNegative, row, "ksat_topmodel", code);
  // The size is taken from each list itself, since a one-line entry arrives here with empty lists
  // and a block with H + 1 elements.
  auto check = [&](const std::vector<double>& list, PhysicalBound bound, std::string_view key) {
    RequirePhysicalList(console, list, list.size(), bound, row, key, " of horizon ", code);
  };
  check(record.ksat, kNotNegative, "ksat");
  check(record.theta_sat, kShare, "theta_sat");
  check(record.theta_res, kShare, "theta_res");
  check(record.thickness, kNotNegative, "thickness");
  RequirePhysical(console, record.MacroCapacity, kNotNegative, row, "MacroCapacity", code);
  RequirePhysical(console, record.MacroDepth, kNotNegative, row, "MacroDepth", code);
}

}  // namespace

void BuildSoilTables(soilrecord& record, int horizon) {
  // The four outer lists must already have an element h, and Par_m must be filled in;
  // ParseSoilBlock sees to both before it calls.
  const auto h = static_cast<std::size_t>(horizon);
  const std::size_t size = kSoilTableLength + 1;
  std::vector<double>& water = record.waterContentTables[h];
  std::vector<double>& conductivity = record.conductivityTables[h];
  std::vector<double>& waterForSuction = record.waterContentForSuctionTables[h];
  std::vector<double>& suction = record.suctionTables[h];
  water.assign(size, 0.0);
  conductivity.assign(size, 0.0);
  waterForSuction.assign(size, 0.0);
  suction.assign(size, 0.0);
  for (std::size_t i = 1; i < size; ++i) suction[i] = kTableSuctions[i];

  const double thetaSat = record.theta_sat[h];
  const double thetaRes = record.theta_res[h];
  water[0] = waterForSuction[0] = thetaSat;
  water[1] = thetaSat;
  // The driest entry is set to the residual water content instead of being computed at suction
  // 150, so the table ends exactly at theta_res. The loop below therefore stops one element
  // earlier.
  water[kSoilTableLength] = waterForSuction[kSoilTableLength] = thetaRes;
  for (std::size_t i = 1; i < kSoilTableLength; ++i) {
    const double saturation =
        EffectiveSaturation(record.alpha[h], record.Par_n[h], record.Par_m[h], suction[i]);
    water[i] = waterForSuction[i] = WaterContent(thetaRes, thetaSat, saturation);
    // Relative to saturation and independent of ksat, so a later change of ksat does not make the
    // tables stale.
    conductivity[i] = MualemConductivity(saturation, record.Par_m[h], record.Par_tau[h]);
  }
  conductivity[kSoilTableLength] = 0.0;
}

void ParseSoilLine(soilrecord& record, std::ostream& console, std::string_view line, int) {
  const auto words = Words(line);
  // Always ends in a throw, so the code after each call can rely on the condition tested before
  // it.
  auto fail = [&](const std::string& reason) {
    console << "soil table code " << record.code << ": " << reason << "\n";
    console << "soil table code " << record.code << ": some values couldn't be read\n";
    EndLine(console, line);
    throw kLineError;
  };
  const auto code = words.empty() ? std::nullopt : ToWholeInteger(words[0]);
  if (!code) fail(words.empty() ? "the entry is empty" : "the code " + NotANumber(words[0]));
  // Until this point the record carries the code it was constructed with, in ReadSoilTable the
  // position of the entry, and messages about an unreadable code show that number.
  record.code = *code;
  // Code, name and four numbers; whatever follows them is treated as a comment and not looked at.
  if (words.size() < 6) fail(Printf("%zu of 6 values found", words.size()));
  record.name = std::string(words[1]);
  float* const values[4] = {&record.FCap, &record.mSB, &record.ksat_topmodel, &record.suction};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto number = ToFloat(words[i + 2]);
    // Values are numbered by their place in the line, counted from 1 with code and name included:
    // FCap is value 3.
    if (!number) fail(Printf("value %zu, ", i + 3) + NotANumber(words[i + 2]));
    *values[i] = *number;
  }
  // Volume percent to a share: 35 and 25 give 0.1.
  record.drainablePorosity = (record.mSB - record.FCap) * 0.01f;
  try {
    RequirePhysicalSoil(record, console, kLineError);
  } catch (int) {
    console << "soil table code " << record.code << ": some values couldn't be read\n";
    EndLine(console, line);
    throw kLineError;
  }
}

void ParseSoilBlock(soilrecord& record, std::ostream& console, std::string_view text) {
  if (text.find("MultipleHorizons") == std::string_view::npos) {
    console << "soil table definition method unknown ";
    EndLine(console, text);
    throw kBlockError;
  }
  // Starts as the whole entry, so that the handler below has something to print if reading fails
  // before the brace is found.
  std::string_view keyText = text;
  try {
    const auto words = Words(text);
    const auto code = words.empty() ? std::nullopt : ToWholeInteger(words[0]);
    if (!code || words.size() < 2) throw kBlockError;
    record.code = *code;
    record.name = std::string(words[1]);
    const std::size_t brace = text.find('{');
    if (brace == std::string_view::npos) throw kBlockError;
    // Searching from the brace on keeps the name and the method words in front of it from being
    // taken for keys.
    keyText = text.substr(brace);
    const SoilBlock block(record, console, keyText);

    // Must come before any per-layer key: PerLayer sizes its lists by horizonCount and fills them
    // by the group sizes.
    record.horizonCount = block.LayerGroups();
    const std::size_t size = static_cast<std::size_t>(record.horizonCount) + 1;
    block.RequiredPerLayer("ksat", record.ksat);
    block.RequiredPerLayer("theta_sat", record.theta_sat);
    block.RequiredPerLayer("theta_res", record.theta_res);
    block.RequiredPerLayer("alpha", record.alpha);
    block.RequiredPerLayer("Par_n", record.Par_n);
    block.RequiredPerLayer("thickness", record.thickness);

    if (block.GrainSizes()) CheckGrainSizes(record, console, keyText);

    if (!block.PerLayer("Par_tau", record.Par_tau)) record.Par_tau.assign(size, 0.5);
    // A factor of 1 leaves ksat unchanged at every depth, as 1 to any power is 1.
    if (!block.PerLayer("k_recession", record.k_recession)) record.k_recession.assign(size, 1.0);

    // The fallback is in the unit of the entry too and is divided like a read value: 1000 mm/h
    // become about 2.78e-4 m/s.
    record.PMacroThresh = block.Single("PMacroThresh", 1000) / kMillimetresPerHour;
    record.MacroCapacity = block.Single("MacroCapacity", 0) / kMillimetresPerHour;
    record.CapacityRedu = block.Single("CapacityRedu", 1);
    record.MacroDepth = block.Single("MacroDepth", 1);
    record.maxratio = block.Single("maxratio", 1000);
    record.FCap = static_cast<float>(block.Single("FCap", 25));
    record.mSB = static_cast<float>(block.Single("mSB", 35));
    record.ksat_topmodel = static_cast<float>(block.Single("ksat_topmodel", 0.00001));
    record.suction = static_cast<float>(block.Single("suction", 300));
    record.drainablePorosity = (record.mSB - record.FCap) * 0.01f;

    RequirePhysicalSoil(record, console, kBlockError);

    // Without the key, m follows from n by the usual van Genuchten relation m = 1 - 1/n, so n =
    // 1.25 gives 0.2. For n = 0 the division is skipped and m stays 0.
    if (!block.PerLayer("Par_m", record.Par_m)) {
      record.Par_m.assign(size, 0.0);
      for (std::size_t h = 0; h < size; ++h) {
        if (record.Par_n[h] != 0) record.Par_m[h] = 1.0 - 1.0 / record.Par_n[h];
      }
    }

    record.thetaTableLength = kSoilTableLength;
    record.suctionTableLength = kSoilTableLength;
    record.waterContentTables.assign(size, {});
    record.conductivityTables.assign(size, {});
    record.waterContentForSuctionTables.assign(size, {});
    record.suctionTables.assign(size, {});
    // Starts at 0 so that element 0 gets tables as well; they equal those of horizon 1, because
    // its parameters do.
    for (int h = 0; h <= record.horizonCount; ++h) BuildSoilTables(record, h);

    // Needs thickness and k_recession for all horizons and must run only once per record, since it
    // multiplies ksat in place.
    ApplyConductivityRecession(record);
  } catch (int) {
    console << "Soil table code " << record.code << ": some values couldn't be read\n";
    EndLine(console, keyText);
    throw kBlockError;
  }
}

std::vector<soilrecord> ReadSoilTable(modelobject& reader, int modelMode) {
  std::ostream& console = reader.console();
  reader.SeekSection("[soil_table]", true);
  TextReader& file = *reader.ControlFile();
  int count = 0;
  reader.ReadValue(file, "%d", &count, "number of soil types in ");

  // The table grows entry by entry: a count the section cannot hold ends where the entries do.
  std::vector<soilrecord> table;
  // The header takes index 0, so entry i of the section is table[i].
  table.emplace_back(count);
  std::string line;
  for (int i = 1; i <= count; ++i) {
    soilrecord& record = table.emplace_back(i);
    if (!file.ReadRestOfLine(line)) {
      console << "soil table: the section ends before entry " << i << " of " << count << "\n";
      throw kBlockError;
    }
    // Any one of the marks makes it a block. An entry with "method" but another method name thus
    // reaches ParseSoilBlock, which reports the method as unknown. The marks count anywhere in the
    // line, a trailing comment included.
    const bool block = line.find("MultipleHorizons") != std::string::npos ||
                       line.find("method") != std::string::npos ||
                       line.find('{') != std::string::npos;
    if (!block) {
      ParseSoilLine(record, console, line, modelMode);
    } else {
      std::string text = line;
      // A block that closes on its first line reads nothing further; otherwise lines are appended
      // until one brings the brace.
      while (text.find('}') == std::string::npos) {
        if (!file.ReadRestOfLine(line)) {
          console << "Soil table code " << i
                  << ": the section ends before the closing \"}\" of the entry\n";
          EndLine(console, text);
          throw kBlockError;
        }
        text += line;
      }
      ParseSoilBlock(record, console, text);
    }
    // Entry 1 has only the header before it, whose count of 0 means nothing. Comparing neighbours
    // suffices to make all counts equal, and it also refuses a mix of the two forms, since a
    // one-line entry has 0 horizons.
    if (i > 1) {
      const soilrecord& previous = table[static_cast<std::size_t>(i - 1)];
      if (record.horizonCount != previous.horizonCount) {
        console << "the numbers of soil layers has to be equal for all soil types\n(here: soil "
                   "type "
                << record.code << ": " << record.horizonCount << " layers, but soil type "
                << previous.code << ": " << previous.horizonCount << " layers)\n\n";
        throw kLineError;
      }
    }
  }
  return table;
}

double SuctionFromTheta(const soilrecord& record, int horizon, double waterContent) {
  // The bounds-checked access throws std::out_of_range for a horizon without tables, as in a
  // one-line entry.
  const auto& water = record.waterContentForSuctionTables.at(static_cast<std::size_t>(horizon));
  const auto& suction = record.suctionTables.at(static_cast<std::size_t>(horizon));
  if (waterContent <= water.at(kSoilTableLength)) return suction[kSoilTableLength];
  for (std::size_t i = 1; i < kSoilTableLength; ++i) {
    // Water content falls as the index rises, hence the reversed comparison. The strict right side
    // keeps the divisor above 0 where neighbouring entries are equal.
    if (water[i] >= waterContent && waterContent > water[i + 1]) {
      // The share a belongs to the wetter entry. Between 0.4 at suction 0.1 and 0.3 at 0.15, a
      // content of 0.325 gives a = 0.25 and the suction 0.25 * 0.1 + 0.75 * 0.15 = 0.1375.
      const double a = (waterContent - water[i + 1]) / (water[i] - water[i + 1]);
      return a * suction[i] + (1 - a) * suction[i + 1];
    }
  }
  // Reached when the content exceeds the wettest entry: saturated soil has no suction.
  return 0.0;
}

double ConductivityFromTheta(const soilrecord& record, int horizon, double waterContent) {
  const auto& water = record.waterContentTables.at(static_cast<std::size_t>(horizon));
  const auto& conductivity = record.conductivityTables.at(static_cast<std::size_t>(horizon));
  // Down to the residual water content itself the conductivity is that of the last entry (0).
  if (waterContent <= water.at(kSoilTableLength)) return conductivity[kSoilTableLength];
  for (std::size_t i = 1; i < kSoilTableLength; ++i) {
    if (water[i] >= waterContent && waterContent > water[i + 1]) {
      const double a = (waterContent - water[i + 1]) / (water[i] - water[i + 1]);
      return a * conductivity[i] + (1 - a) * conductivity[i + 1];
    }
  }
  // Above the wettest entry the soil counts as saturated, with relative conductivity 1. Results of
  // this function are shares of ksat, not m/s.
  return 1.0;
}

double ThetaFromSuction(const soilrecord& record, int horizon, double suction) {
  const auto& water = record.waterContentForSuctionTables.at(static_cast<std::size_t>(horizon));
  const auto& suctions = record.suctionTables.at(static_cast<std::size_t>(horizon));
  // From the last table suction on, the result is the residual water content; this also keeps i +
  // 1 within the table for the search.
  if (suction >= suctions.at(kSoilTableLength)) return water[kSoilTableLength];
  for (std::size_t i = 1; i < kSoilTableLength; ++i) {
    if (suctions[i] <= suction && suction < suctions[i + 1]) {
      const double width = suctions[i + 1] - suctions[i];
      // Applies to the first two intervals, each 0.0005 wide, where the wetter entry is returned
      // without interpolation: suction 0.0007 gives the content at 0.0005.
      if (width < 0.001) return water[i];
      return water[i] + (suction - suctions[i]) / width * (water[i + 1] - water[i]);
    }
  }
  // Negative suctions match no interval and get the content at suction 0.
  return water[1];
}

}  // namespace quellix
