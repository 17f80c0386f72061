// The Penman-Monteith row on lanes against the cell kernel, bit for bit, in every build of the
// lanes this processor runs (baseline SSE2, and AVX2 where it was built and the processor has
// it): every radiation input, night and day steps, daily steps with their day/night split and a
// part left out, runs of 1 to many cells (shorter than the lanes and not multiples of them), and
// neighbouring cells of different kinds: full stacks, missing layers (the top one, a middle one,
// all of them), lake cells with and without ponded water, glacier cells. The same for the canopy
// the cells keep from their layers' grids.
#include "modules/energy/potential_lanes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace quellix {
namespace {

std::vector<const PotentialLanes*> Builds() {
  std::vector<const PotentialLanes*> builds{&BaselinePotentialLanes()};
  if (Avx2PotentialLanes() != nullptr) builds.push_back(Avx2PotentialLanes());
  return builds;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

constexpr int kColumns = 24;  // columns 1..kColumns of the row
constexpr int kLayers = 3;
// The catchment's number of the cell at column c is c + kCellOffset: grids and kept arrays are
// indexed apart.
constexpr std::size_t kCellOffset = 5;
constexpr float kNodata = -9999;

// The kinds of cell along the row: neighbours of the same stack (full lane groups) and of mixed
// ones.
enum Kind {
  kFull,        // layers 1..3
  kNoTop,       // layer 1 missing: layer 2 sets ra
  kNoMiddle,    // layer 2 missing
  kLowestOnly,  // layer 3 alone
  kTopOnly,     // layer 1 alone: soil evaporation below it
  kNoLayer,     // no layer at all
  kPondedLake,  // open water in the step: the cell kernel
  kDryLake,     // a lake cell without ponded water: land
  kGlacier,
};
constexpr Kind kRowKinds[kColumns + 1] = {
    kFull,    kFull,     kFull,  kFull,       kFull,       kFull,     kFull,       kFull, kFull,
    kNoTop,   kNoMiddle, kFull,  kLowestOnly, kNoLayer,    kFull,     kPondedLake, kFull, kDryLake,
    kGlacier, kTopOnly,  kNoTop, kNoTop,      kPondedLake, kNoMiddle, kFull};

bool Present(Kind kind, int layer) {
  switch (kind) {
    case kNoTop:
      return layer != 1;
    case kNoMiddle:
      return layer != 2;
    case kLowestOnly:
      return layer == 3;
    case kTopOnly:
      return layer == 1;
    case kNoLayer:
      return false;
    default:
      return true;
  }
}

// Every grid row the step reads or writes, columns 0..kColumns, and what the cells keep.
enum Field {
  kSunshine,
  kFactor,
  kAlbedo,
  kPonding,
  kElevation,
  kPressure,
  kVaporPressure,
  kHumidity,
  kWind,
  kRadiation,
  kTemperature,
  kNightTemperature,
  kCorrected,
  kSunshineOfStep,
  kPotEvaporation,
  kRealEvaporation,
  kSnowEvaporation,
  kFieldCount
};
const char* const kFieldNames[kFieldCount] = {"sunshine",
                                              "factor",
                                              "albedo",
                                              "ponding",
                                              "elevation",
                                              "pressure",
                                              "vapour pressure",
                                              "humidity",
                                              "wind",
                                              "radiation",
                                              "temperature",
                                              "night temperature",
                                              "corrected radiation",
                                              "sunshine of step",
                                              "potential evaporation",
                                              "real evaporation",
                                              "snow evaporation"};
const char* const kLayerFieldNames[kLayerRowCount] = {"ETP", "ETR", "EIP"};

// What a step gives: which inputs exist.
struct Given {
  bool factor = true;
  bool pressure = false;
  bool vaporPressure = false;
};

// Where a row's canopy terms are kept, each value at first one the take must overwrite.
struct KeptStore {
  explicit KeptStore(std::size_t cells, double stale = 77)
      : absorbed(cells * kLayers, stale),
        day(cells * kLayers, stale),
        calm(cells, stale),
        cellCount(cells) {}
  KeptCanopyTerms Terms() {
    return KeptCanopyTerms{absorbed.data(), day.data(), calm.data(), cellCount};
  }
  std::vector<double> absorbed, day, calm;
  std::size_t cellCount;
};

struct RowData {
  RowData() {
    for (int f = 0; f < kFieldCount; ++f) {
      std::vector<float>& v = fields[f];
      v.resize(kColumns + 1);
      for (int c = 0; c <= kColumns; ++c) v[c] = Value(f, c);
    }
    for (auto& layer : layerFields) {
      for (std::size_t g = 0; g < kLayerRowCount; ++g) {
        // Written only where the layer is present (ETR) or always: a value to see either.
        layer[g].assign(kColumns + 1, 7.25f + static_cast<float>(g));
      }
    }
    cells.resize(kColumns + 1 + kCellOffset);
    kept = KeptStore(cells.size());
    // Multilayer types of their own extinction and leaf-area scale; code 0 the defaults.
    types.resize(4);
    types[1].k_extinct = 0.5;
    types[2].LAI_scale = 6;
    types[3].k_extinct = 0.5;
    types[3].LAI_scale = 6;
    for (auto& layer : vegetation) {
      for (auto& grid : layer) grid.assign(kColumns + 1, 0);
    }
    evaporation.assign(kColumns + 1, 0);
    codes.assign(kColumns + 1, 0);
    for (int c = 1; c <= kColumns; ++c) {
      const Kind kind = kRowKinds[c];
      EvapotranspirationCell& cell = cells[c + kCellOffset];
      cell.zone = static_cast<std::uint32_t>(c % 5);  // zones 1..3 known, 0 and 4 not
      cell.lake = kind == kPondedLake || kind == kDryLake;
      cell.glacier = kind == kGlacier;
      cell.amplitudeDecay = AmplitudeDecay(fields[kElevation][c], 1500);
      fields[kPonding][c] =
          kind == kPondedLake ? 12.5f : (kind == kDryLake ? 0 : fields[kPonding][c]);
      codes[c] = static_cast<float>((c % 3 == 0 ? 1 : 0) + (c % 4 == 0 ? 2 : 0));
      evaporation[c] = static_cast<float>(100 + 7 * c);
      for (int k = 1; k <= kLayers; ++k) {
        std::array<std::vector<float>, 6>& g = vegetation[k - 1];
        const double w = c * 0.37 + k * 1.9;
        g[0][c] = Present(kind, k) ? static_cast<float>(k) : kNodata;
        g[1][c] = static_cast<float>(0.5 + 0.5 * std::sin(w));
        // Some layers without leaves or without canopy resistance (the bare forms).
        g[2][c] = (c + k) % 7 == 0 ? 0 : static_cast<float>(1 + 4 * std::fabs(std::cos(w)));
        g[3][c] = (c + k) % 9 == 0 ? 0 : static_cast<float>(40 + 30 * k + c);
        // Tall and short roughness.
        g[4][c] = static_cast<float>(k == 1 && c % 5 == 0 ? 2.5 : 0.02 + 0.1 * k + 0.01 * c);
        g[5][c] = static_cast<float>(c % 6 == 0 ? 0 : 5 + c);
      }
    }
    const CanopyRow& row = Canopy();
    std::vector<StackLayer> layers(kLayers);
    std::vector<LayerCanopy> canopy(kLayers);
    for (int c = 1; c <= kColumns; ++c) {
      const std::size_t cell = c + kCellOffset;
      LayerCanopy water;
      CanopyOfCell(row, c, cell, cells[cell].lake ? &water : nullptr, layers, canopy);
      if (cells[cell].lake) {
        openWater.push_back(water);
        lakeOrdinal[c] = static_cast<int>(openWater.size()) - 1;
      }
    }
  }

  // The canopy's rows and kept terms, pointing into this copy.
  const CanopyRow& Canopy() {
    for (int k = 0; k < kLayers; ++k) {
      std::array<std::vector<float>, 6>& g = vegetation[k];
      vegetationRows[k] = LayerGridRows{g[0].data(), g[1].data(), g[2].data(),
                                        g[3].data(), g[4].data(), g[5].data()};
    }
    canopyRow.layerCount = kLayers;
    canopyRow.layers = vegetationRows.data();
    canopyRow.evaporationResistance = evaporation.data();
    canopyRow.multilayerCode = codes.data();
    canopyRow.types = types;
    canopyRow.nodata = kNodata;
    canopyRow.lakeCover = 0.2f;
    canopyRow.lakeLeafAreaIndex = 0.5f;
    canopyRow.lakeCanopyResistance = 0;
    canopyRow.lakeRoughnessLength = 0.001f;
    canopyRow.kept = formed ? KeptCanopyTerms{} : kept.Terms();
    return canopyRow;
  }

  // A value of the field at column c: smooth, with the edges the formulas branch on.
  static float Value(int field, int c) {
    const double w = std::sin(c * 1.7 + field * 0.9);
    switch (field) {
      case kSunshine:
        return c % 8 == 0 ? 0 : (c % 8 == 1 ? 1 : static_cast<float>(0.5 + 0.5 * w));
      case kFactor:
        return static_cast<float>(1 + 0.45 * w);
      case kAlbedo:
        return static_cast<float>(0.2 + 0.1 * w);
      case kPonding:
        return c % 4 == 0 ? 3 : 0;
      case kElevation:
        return static_cast<float>(400 + 1300 * (1 + w));
      case kPressure:
        return static_cast<float>(900 + 80 * w);
      case kVaporPressure:
        return c % 10 == 3 ? -1 : static_cast<float>(9 + 5 * w);
      case kHumidity:
        return static_cast<float>(0.7 + 0.35 * w);  // above 1 at places
      case kWind:
        return c % 6 == 2 ? -1.5f : static_cast<float>(2.5 + 2 * w);  // below 0: calm
      case kRadiation:
        return static_cast<float>(c % 7 == 4 ? 1400 : 450 + 400 * w);  // some capped
      case kTemperature:
        return static_cast<float>(8 + 17 * w);
      case kNightTemperature:
        return static_cast<float>(2 + 12 * w);
      default:
        return 3.5f + static_cast<float>(field);  // the outputs before the step
    }
  }

  PotentialRow View(const Given& given, bool radiation, bool sunshine) {
    PotentialRow row;
    auto at = [&](Field f) { return fields[f].data(); };
    row.sunshine = sunshine ? at(kSunshine) : nullptr;
    row.factor = given.factor ? at(kFactor) : nullptr;
    row.albedo = at(kAlbedo);
    row.ponding = at(kPonding);
    row.elevation = at(kElevation);
    row.pressure = given.pressure ? at(kPressure) : nullptr;
    row.vaporPressure = given.vaporPressure ? at(kVaporPressure) : nullptr;
    row.humidity = at(kHumidity);
    row.windSpeed = at(kWind);
    row.radiation = radiation ? at(kRadiation) : nullptr;
    row.temperature = at(kTemperature);
    row.nightTemperature = at(kNightTemperature);
    row.corrected = at(kCorrected);
    row.sunshineOfStep = at(kSunshineOfStep);
    row.potEvaporation = at(kPotEvaporation);
    row.realEvaporation = at(kRealEvaporation);
    row.snowEvaporation = at(kSnowEvaporation);
    for (std::size_t k = 0; k <= kLayers; ++k) {
      for (std::size_t g = 0; g < kLayerRowCount; ++g) layerRows[k][g] = layerFields[k][g].data();
    }
    row.layers = layerRows.data();
    row.cells = cells.data();
    row.canopy = &Canopy();
    return row;
  }

  std::array<std::vector<float>, kFieldCount> fields;
  std::array<std::array<std::vector<float>, kLayerRowCount>, kLayers + 1> layerFields;
  std::array<WritableRowsOf<kLayerRowCount>, kLayers + 1> layerRows{};
  std::vector<EvapotranspirationCell> cells;
  // Layers 1..n: land use, cover, leaf area index, canopy, roughness, interception resistance.
  std::array<std::array<std::vector<float>, 6>, kLayers> vegetation;
  std::array<LayerGridRows, kLayers> vegetationRows{};
  std::vector<float> evaporation, codes;
  std::vector<multilayerrecord> types;
  KeptStore kept{0};
  bool formed = false;  // the step forms the canopy from the rows, nothing kept
  CanopyRow canopyRow;
  std::vector<LayerCanopy> openWater;
  std::array<int, kColumns + 1> lakeOrdinal{};
};

// The entry of the first lake cell at or after column first.
std::size_t FirstWaterFrom(const RowData& data, int first) {
  for (int c = first; c <= kColumns; ++c) {
    if (data.cells[c + kCellOffset].lake) return static_cast<std::size_t>(data.lakeOrdinal[c]);
  }
  return data.openWater.size();
}

// Every value of both rows has the same bits, naming the first that does not.
void ExpectSameRows(const std::string& what, const RowData& lanes, const RowData& cells) {
  for (int f = 0; f < kFieldCount; ++f) {
    for (int c = 0; c <= kColumns; ++c) {
      if (!SameBits(lanes.fields[f][c], cells.fields[f][c])) {
        ADD_FAILURE() << what << ": " << kFieldNames[f] << " of column " << c << " is "
                      << lanes.fields[f][c] << " in lanes, " << cells.fields[f][c]
                      << " by the cell kernel";
        return;
      }
    }
  }
  for (int k = 0; k <= kLayers; ++k) {
    for (std::size_t g = 0; g < kLayerRowCount; ++g) {
      for (int c = 0; c <= kColumns; ++c) {
        if (!SameBits(lanes.layerFields[k][g][c], cells.layerFields[k][g][c])) {
          ADD_FAILURE() << what << ": " << kLayerFieldNames[g] << " of layer " << k << ", column "
                        << c << " is " << lanes.layerFields[k][g][c] << " in lanes, "
                        << cells.layerFields[k][g][c] << " by the cell kernel";
          return;
        }
      }
    }
  }
}

struct StepCase {
  const char* name;
  bool radiationGiven, sunshineGiven, netRadiation, night, daily;
  float clearSky, dayShare, nightShare;
  Given given;
};

PotentialStep StepOf(const StepCase& k, const std::vector<ZoneSunshineDay>& sunshineDays) {
  PotentialStep step;
  StepRadiation& r = step.radiation;
  r.radiationGiven = k.radiationGiven;
  r.sunshineGiven = k.sunshineGiven;
  r.night = k.night;
  const float cg[4] = {0.22f, 0.45f, 0.2f, 0.08f};
  const float cs[4] = {-0.12f, 1.1f, 0.35f, -0.3f};
  std::copy(std::begin(cg), std::end(cg), std::begin(r.cg));
  std::copy(std::begin(cs), std::end(cs), std::begin(r.cs));
  r.threshold = 0.2f;
  r.clearSky = k.clearSky;
  const double hours = k.daily ? 24 : 1;
  r.cap = kRadiationCap * hours * k.dayShare;
  step.amplitude = DailyAmplitude{4.5f, 0.05f, 1500, 0.6f, 0.4f};
  step.dayShare = k.dayShare;
  step.nightShare = k.nightShare;
  step.longwaveFactor = penman::kStefanBoltzmann * hours;
  step.intervalMinutes = static_cast<float>(hours * 60);
  step.daily = k.daily;
  step.netRadiationGiven = k.netRadiation;
  step.albedoOpenWater = 0.08f;
  step.nodata = kNodata;
  step.sunshineDays = sunshineDays;
  step.layerCount = kLayers;
  return step;
}

TEST(PotentialLanes, EveryCellAsTheCellKernelGivesIt) {
  // radiation, sunshine, net, night, daily; clear sky, day share, night share; factor, pressure,
  // vapour pressure.
  const StepCase cases[] = {
      {"sunshine measured", false, true, false, false, false, 620, 1, 0, {true, false, false}},
      {"sunshine measured, no terrain factor",
       false,
       true,
       false,
       false,
       false,
       620,
       1,
       0,
       {false, true, true}},
      {"global radiation measured",
       true,
       false,
       false,
       false,
       false,
       900,
       0.8f,
       0.2f,
       {true, false, true}},
      {"global radiation measured, no terrain factor",
       true,
       false,
       false,
       false,
       false,
       900,
       0.8f,
       0.2f,
       {false, true, false}},
      {"global radiation, no clear-sky radiation",
       true,
       false,
       false,
       false,
       false,
       0,
       1,
       0,
       {true, false, false}},
      {"both measured", true, true, false, false, false, 700, 1, 0, {true, true, false}},
      {"net radiation measured", true, false, true, false, false, 800, 1, 0, {true, false, false}},
      {"night", false, true, false, true, false, 0, 0, 1, {true, false, false}},
      {"night, net radiation", true, false, true, true, false, 0, 0, 1, {false, true, true}},
      {"daily, sunshine measured",
       false,
       true,
       false,
       false,
       true,
       7000,
       0.55f,
       0.45f,
       {true, false, false}},
      {"daily, global radiation",
       true,
       false,
       false,
       false,
       true,
       7000,
       0.6f,
       0.4f,
       {true, true, true}},
      {"daily, night part left out",
       false,
       true,
       false,
       false,
       true,
       7000,
       0.995f,
       0.005f,
       {true, false, false}},
      {"daily, day part left out",
       true,
       false,
       false,
       false,
       true,
       9000,
       0.005f,
       0.995f,
       {false, false, false}},
  };
  const std::vector<ZoneSunshineDay> sunshineDays = {
      {}, {3, 1.2, 0.4, 0, 3}, {2, 1.5, 0.75, 0, 2}, {5, 0.2, 0.04, 0, 5}};
  const RowData start;
  ASSERT_EQ(start.openWater.size(), 3u);
  for (const PotentialLanes* lanes : Builds()) {
    for (const StepCase& k : cases) {
      const PotentialStep step = StepOf(k, sunshineDays);
      bool anyTranspiration = false;
      for (int length : {1, 2, 3, 4, 5, 7, 8, 9, 13, kColumns}) {
        for (int first : {1, 2, 3, 10, 16}) {
          if (first + length - 1 > kColumns) continue;
          const std::string what = std::string(lanes->instructionSet) + ", " + k.name + ", " +
                                   std::to_string(length) + " cells from column " +
                                   std::to_string(first);
          std::vector<StackLayer> layers(kLayers);
          std::vector<LayerCanopy> canopy(kLayers);
          std::vector<StackLayerResult> results(kLayers);
          const CellScratch scratch{layers, canopy, results};
          RowData keptByCells;
          RowData byCells;
          // The canopy kept, then formed at the step: the same bits either way.
          for (const bool formed : {false, true}) {
            const std::string how = what + (formed ? ", formed at the step" : ", kept");
            byCells = start;
            byCells.formed = formed;
            const PotentialRow cellRow = byCells.View(k.given, k.radiationGiven, k.sunshineGiven);
            for (int c = first; c < first + length; ++c) {
              const std::size_t cell = c + kCellOffset;
              const LayerCanopy* water = !formed && byCells.cells[cell].lake
                                             ? &byCells.openWater[byCells.lakeOrdinal[c]]
                                             : nullptr;
              PenmanMonteithCell(step, cellRow, c, cell, water, scratch);
            }
            RowData inLanes = start;
            inLanes.formed = formed;
            const PotentialRow laneRow = inLanes.View(k.given, k.radiationGiven, k.sunshineGiven);
            std::size_t water = FirstWaterFrom(inLanes, first);
            PenmanMonteithRun(*lanes, step, laneRow, first, first + kCellOffset, length,
                              formed ? nullptr : inLanes.openWater.data(), water, scratch);
            EXPECT_EQ(water, FirstWaterFrom(inLanes, first + length)) << how;
            ExpectSameRows(how, inLanes, byCells);
            if (formed) {
              ExpectSameRows(how + ", against the kept canopy", byCells, keptByCells);
            } else {
              keptByCells = byCells;
            }
          }
          for (int c = first; c < first + length; ++c) {
            anyTranspiration =
                anyTranspiration || byCells.layerFields[0][kPotTranspirationRow][c] != 0;
          }
        }
      }
      // Not a comparison of zeros.
      EXPECT_TRUE(anyTranspiration) << lanes->instructionSet << ", " << k.name;
    }
  }
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every field of two kept layers has the same bits, naming the first that does not.
std::string DifferenceOf(const LayerCanopy& a, const LayerCanopy& b) {
  if (a.present != b.present) return "present";
  if (a.topLayer != b.topLayer) return "top layer";
  if (a.setsResistance != b.setsResistance) return "sets ra";
  if (a.lowestLayer != b.lowestLayer) return "lowest layer";
  if (a.openWater != b.openWater) return "open water";
  if (!SameBits(a.cover, b.cover)) return "cover";
  if (!SameBits(a.interceptionResistance, b.interceptionResistance)) return "interception rs";
  if (!SameBits(a.evaporationResistance, b.evaporationResistance)) return "evaporation rs";
  if (!SameBits(a.absorbed, b.absorbed)) return "absorbed";
  if (!SameBits(a.daySurfaceResistance, b.daySurfaceResistance)) return "day rs";
  if (!SameBits(a.nightSurfaceResistance, b.nightSurfaceResistance)) return "night rs";
  if (!SameBits(a.resistance, b.resistance)) return "resistance";
  return "";
}

// The layers' grid rows of the row of kinds: leafless layers, layers without canopy resistance
// or cover, tall and short roughness, multilayer codes of both types, of none and out of range.
struct CanopyGrids {
  CanopyGrids() {
    for (int k = 1; k <= kLayers; ++k) {
      std::array<std::vector<float>, 6>& g = layers[k - 1];
      for (auto& v : g) v.assign(kColumns + 1, 0);
      for (int c = 1; c <= kColumns; ++c) {
        const double w = std::sin(c * 0.91 + k * 2.3);
        g[0][c] = Present(kRowKinds[c], k) ? static_cast<float>(k + c % 4) : kNodata;
        g[1][c] = (c + 2 * k) % 11 == 0 ? 0 : static_cast<float>(0.55 + 0.45 * w);  // cover
        g[2][c] = (c + k) % 7 == 0 ? 0 : static_cast<float>(2.5 + 2.4 * w);         // LAI
        g[3][c] = (c + k) % 9 == 0 ? 0 : static_cast<float>(50 + 20 * k + c);       // rs
        g[4][c] = k == 1 && c % 5 == 0 ? 2.5f : static_cast<float>(0.05 + 0.3 * (1 + w));
        g[5][c] = static_cast<float>(c % 6 == 0 ? 0 : 4 + c * 0.5);
      }
      rows[k - 1] = LayerGridRows{g[0].data(), g[1].data(), g[2].data(),
                                  g[3].data(), g[4].data(), g[5].data()};
    }
    evaporation.assign(kColumns + 1, 0);
    codes.assign(kColumns + 1, 0);
    for (int c = 1; c <= kColumns; ++c) {
      evaporation[c] = static_cast<float>(90 + 3 * c);
      const float code[] = {1, 2, 2, 1, 0, 9, 1};
      codes[c] = code[c % 7];
    }
    types.resize(3);
    types[1].k_extinct = 0.45;
    types[1].LAI_scale = 7.5;
    types[2].k_extinct = 0.62;
    types[2].LAI_scale = 12;
  }

  CanopyRow Row(KeptStore& kept) const {
    CanopyRow row;
    row.layerCount = kLayers;
    row.layers = rows.data();
    row.evaporationResistance = evaporation.data();
    row.multilayerCode = codes.data();
    row.types = types;
    row.nodata = kNodata;
    row.lakeCover = 0.3f;
    row.lakeLeafAreaIndex = 0.7f;
    row.lakeCanopyResistance = 0;
    row.lakeRoughnessLength = 0.002f;
    row.kept = kept.Terms();
    return row;
  }

  std::array<std::array<std::vector<float>, 6>, kLayers> layers;
  std::array<LayerGridRows, kLayers> rows;
  std::vector<float> evaporation, codes;
  std::vector<multilayerrecord> types;
};

// The first value of the kept terms whose bits differ, "" where none does.
std::string DifferenceOf(const KeptStore& a, const KeptStore& b) {
  for (std::size_t i = 0; i < a.absorbed.size(); ++i) {
    const std::string at = "cell " + std::to_string(i % a.cellCount) + ", layer " +
                           std::to_string(i / a.cellCount + 1);
    if (!SameBits(a.absorbed[i], b.absorbed[i])) return "absorbed of " + at;
    if (!SameBits(a.day[i], b.day[i])) return "day rs of " + at;
  }
  for (std::size_t i = 0; i < a.calm.size(); ++i) {
    if (!SameBits(a.calm[i], b.calm[i])) return "calm resistance of cell " + std::to_string(i);
  }
  return "";
}

TEST(PotentialLanes, KeptCanopyAsTheCellKernelTakesIt) {
  const CanopyGrids grids;
  const RowData kinds;  // the cells' kinds along the row
  const std::size_t cellCount = kColumns + 1 + kCellOffset;
  for (const PotentialLanes* lanes : Builds()) {
    for (int length : {1, 2, 3, 4, 5, 7, 8, 9, 13, kColumns}) {
      for (int first : {1, 2, 3, 10, 16}) {
        if (first + length - 1 > kColumns) continue;
        const std::string what = std::string(lanes->instructionSet) + ", " +
                                 std::to_string(length) + " cells from column " +
                                 std::to_string(first);
        std::vector<StackLayer> scratch(kLayers);
        std::vector<LayerCanopy> canopy(kLayers);
        // Kept terms and open water with a value the take must overwrite.
        LayerCanopy stale;
        stale.present = true;
        stale.cover = 0.5f;
        stale.resistance = 77;
        KeptStore byCells(cellCount);
        std::vector<LayerCanopy> cellWater(kinds.openWater.size(), stale);
        const CanopyRow cellRow = grids.Row(byCells);
        for (int c = first; c < first + length; ++c) {
          const std::size_t cell = c + kCellOffset;
          LayerCanopy* water = kinds.cells[cell].lake ? &cellWater[kinds.lakeOrdinal[c]] : nullptr;
          CanopyOfCell(cellRow, c, cell, water, scratch, canopy);
        }
        KeptStore inLanes(cellCount);
        std::vector<LayerCanopy> laneWater(kinds.openWater.size(), stale);
        std::size_t water = FirstWaterFrom(kinds, first);
        CanopyRun(*lanes, grids.Row(inLanes), kinds.cells.data(), first, first + kCellOffset,
                  length, laneWater.data(), water, scratch, canopy);
        EXPECT_EQ(water, FirstWaterFrom(kinds, first + length)) << what;
        EXPECT_EQ(DifferenceOf(inLanes, byCells), "") << what;
        for (std::size_t i = 0; i < laneWater.size(); ++i) {
          EXPECT_EQ(DifferenceOf(laneWater[i], cellWater[i]), "") << what << ": open water " << i;
        }
      }
    }
  }
  // Not a comparison of defaults: layer 2 of a cell without layer 1 sets ra.
  KeptStore kept(kColumns + 1 + kCellOffset, 0);
  std::vector<StackLayer> scratch(kLayers);
  std::vector<LayerCanopy> canopy(kLayers);
  const CanopyRow row = grids.Row(kept);
  CanopyOfCell(row, 9, 9 + kCellOffset, nullptr, scratch, canopy);
  EXPECT_FALSE(canopy[0].present);
  EXPECT_TRUE(canopy[1].setsResistance);
  EXPECT_GT(canopy[1].absorbed, 0);
  EXPECT_EQ(kept.absorbed[9 + kCellOffset], 0);
  EXPECT_EQ(kept.absorbed[cellCount + 9 + kCellOffset], canopy[1].absorbed);
  EXPECT_EQ(kept.calm[9 + kCellOffset], canopy[1].resistance);
}

// The canopy a step forms from the kept terms and the grids' rows is the canopy of the layers
// as CanopyOfLayers takes it on the same grids, field by field: the place of each layer in the
// stack, its surface, both surface resistances and the resistance it sets ra with or adds to it.
TEST(PotentialLanes, CanopyOfTheKeptTermsAsTheLayersGiveIt) {
  const CanopyGrids grids;
  const RowData kinds;
  const std::size_t cellCount = kColumns + 1 + kCellOffset;
  KeptStore kept(cellCount);
  const CanopyRow row = grids.Row(kept);
  std::vector<StackLayer> layers(kLayers);
  std::vector<LayerCanopy> taken(kLayers);
  std::vector<LayerCanopy> formed(kLayers);
  int belowTheTop = 0;
  for (int c = 1; c <= kColumns; ++c) {
    const std::size_t cell = c + kCellOffset;
    LayerCanopy water;
    CanopyOfCell(row, c, cell, kinds.cells[cell].lake ? &water : nullptr, layers, taken);
    std::fill(formed.begin(), formed.end(), LayerCanopy{});
    formed[0].cover = 3;  // a value to be overwritten
    CanopyOfKept(row, c, cell, formed);
    for (int k = 0; k < kLayers; ++k) {
      EXPECT_EQ(DifferenceOf(formed[k], taken[k]), "") << "column " << c << ", layer " << k + 1;
      if (taken[k].present && !taken[k].setsResistance && taken[k].resistance > 0) ++belowTheTop;
    }
  }
  // Layers that add LAI_scale times the leaf area above to ra.
  EXPECT_GT(belowTheTop, 5);
}

}  // namespace
}  // namespace quellix
