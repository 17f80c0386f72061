/*
 * Turns the section [multilayer_landuse] of the control file into a vector of records, with a
 * header at index 0 and the entries from index 1 on. ReadMultilayerTable joins the lines of one
 * entry into a single string and hands it to ParseMultilayerEntry, which takes the code and the
 * name from the front and finds the other values by their keys. Failures found here are printed
 * first and then leave as an int exception. A missing section is no failure and gives an empty
 * optional.
 */
#include "control/multilayer_table.h"

#include <ostream>
#include <string>

#include "control/control_preprocessor.h"
#include "control/table_text.h"
#include "framework/modelobject.h"
#include "framework/physical_bounds.h"

namespace quellix {

namespace {

constexpr int kEntryError = 110;
constexpr int kLayerCountError = 111;
constexpr std::string_view kLayersKey = "Landuse_Layers";

// The value of key: from the first '=' after its first occurrence to the first ';' after that
// (the end of the text without one). None when the key does not occur; 110 without the '='.
std::optional<std::string_view> ClauseValue(std::string_view text, std::string_view key) {
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t equals = text.find('=', at + key.size());
  if (equals == std::string_view::npos) throw kEntryError;
  // The value ends before the ';', so "k_extinct =0.5; LAI_scale =8" gives "0.5" for k_extinct
  // and, running to the end of the text, "8" for LAI_scale.
  const std::size_t end = text.find(';', equals + 1);
  return text.substr(equals + 1,
                     end == std::string_view::npos ? std::string_view::npos : end - equals - 1);
}

// Closes a message with the text it is about, adding a line end only if the text brings none. The
// flush gets the message out before the exception that the callers throw next.
void EndLine(std::ostream& console, std::string_view text) {
  console << text;
  if (text.empty() || text.back() != '\n') console << '\n';
  console.flush();
}

}  // namespace

std::vector<int> ParseCodeList(std::string_view text, std::string_view key) {
  const auto value = ClauseValue(text, key);
  if (!value) throw kEntryError;
  std::vector<std::string> tokens;
  SplitTokens(*value, ",;", tokens, false);
  // Slot 0 is reserved for the count, so the codes start at index 1: "Landuse_Layers =3,5;" gives
  // {2, 3, 5}. A list without integers gives {0} and no exception here; ParseMultilayerEntry
  // rejects it through its layer count.
  std::vector<int> codes(1, 0);
  for (const std::string& token : tokens) {
    if (const auto code = LeadingInteger(token)) codes.push_back(*code);
  }
  codes[0] = static_cast<int>(codes.size()) - 1;
  return codes;
}

void ParseMultilayerEntry(multilayerrecord& record, std::ostream& console, std::string_view text) {
  if (text.find(kLayersKey) == std::string_view::npos) {
    console << "multiple landuse table: parameter Landuse_Layers not found ";
    EndLine(console, text);
    throw kEntryError;
  }
  // The int exceptions of the steps below, ParseCodeList included, meet in one handler, which adds
  // the code and the full text of the entry to the output. Until the code has been read,
  // record.code still holds the number of the entry that ReadMultilayerTable gave it, so the
  // message names that instead.
  try {
    const auto words = Words(text);
    const auto code = words.empty() ? std::nullopt : ToWholeInteger(words[0]);
    if (!code || words.size() < 2) throw kEntryError;
    record.code = *code;
    record.codeAsRead = *code;
    record.name = std::string(words[1]);

    record.layerCodes = ParseCodeList(text, kLayersKey);
    record.layerCount = record.layerCodes[0];
    // A type without a layer would leave the run without vegetation grids.
    if (record.layerCount < 1) throw kEntryError;
    // The copy has to be taken while layerCodes still holds the codes of the control file, before
    // the code mapping replaces them.
    record.layerCodesAsRead = record.layerCodes;

    const auto extinction = ClauseValue(text, "k_extinct");
    record.k_extinct = extinction ? LeadingNumber(*extinction) : 0.3;
    // A negative extinction would let the canopy absorb a negative share of the radiation.
    RequirePhysical(console, record.k_extinct, kNotNegative,
                    "multilayer_landuse_table code " + std::to_string(record.code), "k_extinct",
                    kEntryError);
    const auto scale = ClauseValue(text, "LAI_scale");
    record.LAI_scale = scale ? LeadingNumber(*scale) : 10.0;
  } catch (int) {
    console << "multilayer_landuse_table code " << record.code
            << ": some parameters couldn't be read\n";
    EndLine(console, text);
    throw kEntryError;
  }
}

std::optional<std::vector<multilayerrecord>> ReadMultilayerTable(modelobject& reader) {
  if (!reader.SeekSection("[multilayer_landuse]", false)) return std::nullopt;
  std::ostream& console = reader.console();
  TextReader& file = *reader.ControlFile();
  int count = 0;
  reader.ReadValue(file, "%d", &count, "number of multilayer land-use types in ");
  if (count < 1) {
    console << "error in control file, [multilayer_landuse] must hold at least one entry (here: "
            << count << ")\n";
    throw 17;
  }

  // The table grows entry by entry: a count the section cannot hold ends where the entries do.
  std::vector<multilayerrecord> table;
  // The header must go in first: it puts entry i at index i, and its code carries the number of
  // types.
  table.emplace_back(count);
  std::string line;
  for (int i = 1; i <= count; ++i) {
    // This emplace_back can move the vector, so references to older records end here. The one to
    // the previous record is therefore taken further down, after the growth of this round.
    multilayerrecord& record = table.emplace_back(i);
    if (!file.ReadRestOfLine(line)) {
      console << "multilayer_landuse_table: the section ends before entry " << i << " of "
              << count << "\n";
      throw kEntryError;
    }
    std::string text = line;
    // Only an entry whose first line names its layers is collected up to its '}'.
    if (text.find(kLayersKey) != std::string::npos) {
      // The '}' is looked for in the joined text, so an entry may fill one line or many. A first
      // line without the key skips this loop and is rejected by ParseMultilayerEntry, without
      // using up the lines behind it.
      while (text.find('}') == std::string::npos) {
        if (!file.ReadRestOfLine(line)) {
          console << "multilayer_landuse_table code " << i
                  << ": the section ends before the closing \"}\" of the entry\n";
          EndLine(console, text);
          throw kEntryError;
        }
        text += line;
      }
    }
    ParseMultilayerEntry(record, console, text);
    // Entry 1 has just the header before it, whose layerCount is a default and not a value read.
    // Comparing neighbours is enough to make all entries equal: with layer counts 2, 2, 3 the
    // third entry throws 111.
    if (i > 1) {
      const multilayerrecord& previous = table[static_cast<std::size_t>(i - 1)];
      if (record.layerCount != previous.layerCount) {
        console << "ERROR: \nThe numbers of landuse layers has to be equal for all "
                   "multilayer-landuse types\n(here: multilayer-landuse type "
                << record.code << ": " << record.layerCount
                << " layers, but multilayer-landuse type " << previous.code << ": "
                << previous.layerCount << " layers)\n\n";
        throw kLayerCountError;
      }
    }
  }
  return table;
}

}  // namespace quellix
