#include "tests/app/example_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "framework/text_format.h"
#include "tests/test_support.h"

namespace quellix::testing {

namespace fs = std::filesystem;

void GenerateExample(const fs::path& folder, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {folder.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  ChildProcess generator(QUELLIX_GENERATOR, words, folder.parent_path());
  ASSERT_EQ(generator.Wait(), 0) << generator.ReadOutput();
}

Day ExampleDay(int n) {
  constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  Day day{2000, 10, 1};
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
  for (int line = 0; line < 8 && end != std::string::npos; ++line) {
    end = control.find('\n', end);
    if (end != std::string::npos) ++end;
  }
  // A run of steps shorter than a day starts with the first step of its first day.
  const int firstHour = lastHour == 24 ? 24 : 1;
  return control.substr(0, at) + section +
         Printf("%d      start hour\n%d\n%d\n%d\n%d      end hour\n%d\n%d\n%d\n", firstHour,
                first.day, first.month, first.year, lastHour, last.day, last.month, last.year) +
         control.substr(end);
}

void MakeStationValuesExact(const fs::path& catchment) {
  for (const auto& entry : fs::directory_iterator(catchment / "stations")) {
    if (entry.path().extension() != ".dat") continue;
    const std::vector<std::string> lines = SplitLines(ReadFile(entry.path().string()));
    std::string text;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      std::istringstream words(lines[l]);
      std::vector<std::string> tokens;
      for (std::string token; words >> token;) tokens.push_back(token);
      // Four header lines after the title, then the records: the date and a value a station.
      if (l < 5 || tokens.size() <= 4) {
        text += lines[l] + "\n";
        continue;
      }
      std::string line = tokens[0] + " " + tokens[1] + " " + tokens[2] + " " + tokens[3];
      for (std::size_t t = 4; t < tokens.size(); ++t) {
        line += Printf(" %.10g", std::round(std::stod(tokens[t]) * 1024) / 1024);
      }
      text += line + "\n";
    }
    std::ofstream(entry.path(), std::ios::binary) << text;
  }
}

std::map<std::string, std::string> ReadOutputs(const fs::path& catchment, const std::string& sub) {
  std::map<std::string, std::string> files;
  const fs::path out = catchment / sub;
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), out).string()] = ReadFile(entry.path().string());
    }
  }
  return files;
}

std::vector<std::string> LinesFrom(const std::string& text, Day day) {
  std::vector<std::string> lines;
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

void ExpectMessagesInOrder(const std::string& output, const std::vector<std::string>& messages) {
  std::size_t from = 0;
  for (const std::string& message : messages) {
    const std::size_t at = output.find(message, from);
    EXPECT_NE(at, std::string::npos) << message << "\n" << output;
    if (at != std::string::npos) from = at + message.size();
  }
}

}  // namespace quellix::testing
