/*
 * Prepares the example catchment for run tests and compares what the runs leave behind. The
 * generator and the program work on a folder as child processes, the control and station files are
 * edited as text, and the outputs come back as maps from relative name to content, which
 * DifferingOutputs holds against each other. The functions that wait for a child process return
 * early when it fails, but this records a failure without ending the calling test.
 */
#include "tests/app/example_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "framework/text/text_format.h"
#include "tests/test_support.h"

namespace quellix::testing {

namespace fs = std::filesystem;

void GenerateExample(const fs::path& folder, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {folder.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  ChildProcess generator(QUELLIX_GENERATOR, words, folder.parent_path());
  ASSERT_EQ(generator.Wait(), 0) << generator.ReadOutput();
}

void MakeObservedDischarge(const fs::path& folder) {
  // This run must come first: the generator reads the routed discharge that it writes under
  // out_observed.
  const RunResult result = RunProgram({"catchment_observed.cntrl"}, folder);
  ASSERT_EQ(result.status, 0) << result.output;
  ChildProcess gauges(QUELLIX_GENERATOR,
                      {"--observed", "out_observed/routed_discharge.sta", "observed_discharge.dat"},
                      folder);
  ASSERT_EQ(gauges.Wait(), 0) << gauges.ReadOutput();
}

Day ExampleDay(int n) {
  constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  Day day{2000, 10, 1};
  // Takes n - 1 steps of one day: n = 1 stays on 1 October, and n = 32 takes 31 steps, the last of
  // which turns 31 October into 1 November.
  for (--n; n > 0; --n) {
    if (++day.day > kLengths[day.month - 1]) {  // no leap year in 2000-10 .. 2002-09
      day.day = 1;
      if (++day.month > 12) {
        day.month = 1;
        ++day.year;
      }
    }
  }
  return day;
}

std::string WithModelTime(const std::string& control, Day first, Day last, int lastHour) {
  const std::string section = "[model_time]\n";
  const std::size_t at = control.find(section);
  EXPECT_NE(at, std::string::npos);
  if (at == std::string::npos) return control;
  std::size_t end = at + section.size();
  // Moves end past the eight lines of the section, which the new ones replace. Each must end with
  // a newline, or end is no valid position for the substr below.
  for (int line = 0; line < 8 && end != std::string::npos; ++line) {
    end = control.find('\n', end);
    if (end != std::string::npos) ++end;
  }
  // A run of steps shorter than a day starts with the first step of its first day.
  const int firstHour = lastHour == 24 ? 24 : 1;
  // Dates go out as day, month, year. From ExampleDay(1) to ExampleDay(6) with lastHour 23 the
  // lines hold 1, 1, 10, 2000, 23, 6, 10, 2000.
  return control.substr(0, at) + section +
         Printf("%d      start hour\n%d\n%d\n%d\n%d      end hour\n%d\n%d\n%d\n", firstHour,
                first.day, first.month, first.year, lastHour, last.day, last.month, last.year) +
         control.substr(end);
}

void RewriteStationValues(
    const fs::path& file,
    const std::function<std::string(int record, int station, const std::string& value)>& change) {
  const std::vector<std::string> lines = SplitLines(ReadFile(file.string()));
  std::string text;
  int record = 0;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    std::istringstream words(lines[l]);
    std::vector<std::string> tokens;
    for (std::string token; words >> token;) tokens.push_back(token);
    // Four header lines after the title, then the records: the date and a value a station.
    if (l < 5 || tokens.size() <= 4) {
      // Lines kept as they are do not count as records.
      text += lines[l] + "\n";
      continue;
    }
    ++record;
    std::string line = tokens[0] + " " + tokens[1] + " " + tokens[2] + " " + tokens[3];
    for (std::size_t t = 4; t < tokens.size(); ++t) {
      line += ' ';
      // Tokens 0 to 3 are the date, so token 4 belongs to station 1.
      line += change(record, static_cast<int>(t) - 3, tokens[t]);
    }
    text += line + "\n";
  }
  std::ofstream(file, std::ios::binary) << text;
}

void MakeStationValuesExact(const fs::path& catchment) {
  for (const auto& entry : fs::directory_iterator(catchment / "stations")) {
    // Other files of the folder, such as the regression files (.reg), keep their values.
    if (entry.path().extension() != ".dat") continue;
    RewriteStationValues(entry.path(), [](int, int, const std::string& value) {
      return Printf("%.10g", std::round(std::stod(value) * 1024) / 1024);
    });
  }
}

std::map<std::string, std::string> ReadOutputs(const fs::path& catchment, const std::string& sub) {
  std::map<std::string, std::string> files;
  const fs::path out = catchment / sub;
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    if (entry.is_regular_file()) {
      // Names relative to the output folder let runs in different catchment folders be compared by
      // key.
      files[fs::relative(entry.path(), out).string()] = ReadFile(entry.path().string());
    }
  }
  return files;
}

std::vector<std::string> LinesFrom(const std::string& text, Day day) {
  std::vector<std::string> lines;
  // Year, month and day become one number that sorts like the date: 5 January 2001 gives 20010105.
  // Lines that do not begin with four integers, such as headings, are dropped.
  const long from = (day.year * 100L + day.month) * 100L + day.day;
  for (const std::string& line : SplitLines(text)) {
    int year = 0, month = 0, dayOfMonth = 0, hour = 0;
    if (std::sscanf(line.c_str(), "%d %d %d %d", &year, &month, &dayOfMonth, &hour) == 4 &&
        (year * 100L + month) * 100L + dayOfMonth >= from) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The anchor is searched after a newline, so it is not found on the very first line of the text.
// Offset 0 replaces the anchor's own line. The text must hold offset further lines, and the
// replaced one must end with a newline, which is kept.
std::string SetLine(const std::string& text, const std::string& anchor, int offset,
                    const std::string& value) {
  std::size_t at = text.find("\n" + anchor);
  EXPECT_NE(at, std::string::npos) << anchor;
  if (at == std::string::npos) return text;
  ++at;
  for (int line = 0; line < offset; ++line) at = text.find('\n', at) + 1;
  const std::size_t end = text.find('\n', at);
  return text.substr(0, at) + value + text.substr(end);
}

std::string WithoutUnheldStores(std::string control) {
  control = SetLine(control, "[soil_model]", 3, "1       base-flow method: no delayed base flow");
  // Each call swaps one line for one line, so the offsets of the others stay valid.
  return SetLine(SetLine(SetLine(control, "[ice_firn]", 10, "1e-6    kice_els, steps"),
                         "[ice_firn]", 11, "1e-6    kfirn_els"),
                 "[ice_firn]", 12, "1e-6    ksnow_els");
}

std::set<std::string> DifferingOutputs(const std::map<std::string, std::string>& whole,
                                       const std::map<std::string, std::string>& restarted,
                                       Day second, std::size_t* compared,
                                       const std::map<std::string, std::string>& first) {
  std::set<std::string> differing;
  *compared = 0;
  for (const auto& [name, content] : whole) {
    auto other = restarted.find(name);
    if (other == restarted.end()) {
      // Only files compared as a whole may come from the first run; a .sta or .txt file must be
      // written by the restarted run itself, or it counts as missing and is not added to
      // *compared.
      other = first.find(name);
      if (other == first.end() || fs::path(name).extension() == ".sta" ||
          fs::path(name).extension() == ".txt") {
        differing.insert(name + " (missing)");
        continue;
      }
    }
    const fs::path path(name);
    if (path.extension() == ".sta" || path.extension() == ".txt") {
      const auto expected = LinesFrom(content, second);
      // Without this check two texts with no line from that day on would pass as equal.
      EXPECT_FALSE(expected.empty()) << name;
      if (LinesFrom(other->second, second) != expected) differing.insert(name);
    } else if (other->second != content) {
      differing.insert(name);
    }
    ++*compared;
  }
  // The reverse direction finds files that only the restarted run wrote.
  for (const auto& [name, content] : restarted) {
    if (whole.count(name) == 0) differing.insert(name + " (new)");
  }
  return differing;
}

void ExpectMessagesInOrder(const std::string& output, const std::vector<std::string>& messages) {
  std::size_t from = 0;
  for (const std::string& message : messages) {
    const std::size_t at = output.find(message, from);
    EXPECT_NE(at, std::string::npos) << message << "\n" << output;
    // Searching on behind the match makes a message listed twice need two occurrences. After a
    // missing message the position stays, so the later ones are still looked for.
    if (at != std::string::npos) from = at + message.size();
  }
}

}  // namespace quellix::testing
