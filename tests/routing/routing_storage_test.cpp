// The routing section of the storage content file on routing descriptions built as the module
// builds them: save, load into fresh descriptions and save again; the lines of the layout; the
// fill marks; damaged and foreign files with their codes and messages.
#include "routing/routing_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/run_files/file_handle.h"
#include "framework/run_files/output_files.h"
#include "framework/text/text_format.h"
#include "framework/text/text_reader.h"
#include "tests/routing/routing_fixture.h"
#include "tests/routing/storage_fixture.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::Descriptions;
using testing::kD;
using testing::RoutingFixture;
using testing::State;

std::string Save(const std::string& name, std::vector<routingclass*> list) {
  FileHandle file = OpenFile(name, "w");
  WriteRoutingSection(file.get(), list);
  CloseFile(file);
  return testing::ReadFile(name);
}

void ExpectSameState(const routingclass& a, const routingclass& b, const RoutingFixture& fa,
                     const RoutingFixture& fb) {
  ASSERT_EQ(a.channelcount(), b.channelcount());
  for (int i = 1; i <= a.channelcount(); ++i) {
    SCOPED_TRACE(i);
    const std::size_t x = static_cast<std::size_t>(a.FlowIndex(i));
    for (int m = 1; m <= kD + a.table(i).elements; ++m) {
      EXPECT_EQ(fa.bufferTable[x][m], fb.bufferTable[x][m]) << m;
    }
    const wqtab& ta = a.table(i);
    const wqtab& tb = b.table(i);
    for (int k = 1; k <= static_cast<int>(ta.subchannels); ++k) {
      for (int s = 1; s <= kD; ++s) EXPECT_EQ(ta.Qaus[k][s], tb.Qaus[k][s]);
      EXPECT_EQ(ta.qvzuq[k], tb.qvzuq[k]);
      EXPECT_EQ(ta.fillpos[k], tb.fillpos[k]);
    }
  }
}

class RoutingStorage : public ::testing::Test {
 protected:
  RoutingStorage() {
    dir.Write("inflow.txt", testing::kStoredInflowTable);
  }
  std::string Name() const { return dir.File("state.ftz"); }

  testing::TempDir dir;
  testing::WorkingDirectory here{dir.path()};
};

TEST_F(RoutingStorage, SaveLoadSaveIsByteIdentical) {
  Descriptions saved;
  saved.Vary();
  const std::string first = Save(Name(), saved.List());

  Descriptions loaded;
  std::unique_ptr<TextReader> file = TextReader::Open(Name());
  ReadRoutingSection(loaded.fixture.console, *file, Name(), loaded.List());
  EXPECT_EQ(loaded.fixture.TakeConsole().find("error"), std::string::npos);
  ExpectSameState(*saved.tg50, *loaded.tg50, saved.fixture, loaded.fixture);
  EXPECT_EQ(loaded.tg50->reservoirAt(1).content[0], 12345.678901234567);
  EXPECT_EQ(loaded.tg50->reservoirAt(2).content[0], 2.0 / 3);
  EXPECT_EQ(Save(dir.File("again.ftz"), loaded.List()), first);
}

TEST_F(RoutingStorage, LinesOfTheLayout) {
  Descriptions d;
  const std::string text = Save(Name(), d.List());
  // The description without elements: head line, no reservoirs, two line ends; then the
  // section's empty line.
  const std::string tail = "60 (routing subbasin with tributaries\n0 (number of reservoirs)\n\n\n\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(text.rfind("[routing_model]\n50 (routing subbasin with tributaries 10\n", 0), 0u);

  // Block headers in order: OL 10; the SUMTRIB's "&" codes 30, 40, then its own 20; the inflows
  // at 6 + 1 and 6 + 2. Each block is followed by the sub-channels of its own channel.
  const std::vector<std::string> lines = testing::SplitLines(text);
  std::vector<std::string> headers;
  std::vector<int> subchannelsBehind;
  for (const std::string& line : lines) {
    if (line.find("(tracer/flow index") != std::string::npos) {
      headers.push_back(line);
      subchannelsBehind.push_back(0);
    }
    if (line.find(".qvzuq[") != std::string::npos) {
      const int channel = std::stoi(line.substr(line.find("tributary ") + 10));
      const int owner[] = {1, 2, 2, 2, 3, 4};
      EXPECT_EQ(channel, owner[headers.size() - 1]) << line;
      ++subchannelsBehind.back();
      // The fill mark behind the flood-plain share.
      int fill = 0;
      EXPECT_EQ(std::sscanf(line.c_str(), "%*f %d (wqtab", &fill), 1) << line;
    }
  }
  EXPECT_EQ(headers, (std::vector<std::string>{
                         "0 1 (tracer/flow index and tributary subbasin)",
                         "0 3 (tracer/flow index and tributary subbasin)",
                         "0 4 (tracer/flow index and tributary subbasin)",
                         "0 2 (tracer/flow index and tributary subbasin)",
                         "0 7 (tracer/flow index and external inflow)",
                         "0 8 (tracer/flow index and external inflow)",
                     }));
  const int subchannels[] = {1, 2, 2, 2, 3, 4};
  for (std::size_t b = 0; b < headers.size(); ++b) {
    EXPECT_EQ(subchannelsBehind[b], static_cast<int>(d.tg50->table(subchannels[b]).subchannels));
  }
  EXPECT_NE(text.find("2 (number of reservoirs)\n1000  (reservoir 1)\n2000  (reservoir 2)\n\n\n"),
            std::string::npos);
  // Ten buffer values to a line.
  const std::size_t valuesStart = text.find('\n', text.find("0 1 (tracer")) + 1;
  const std::string values = text.substr(valuesStart, text.find('\n', valuesStart) - valuesStart);
  const int length = kD + d.tg50->table(1).elements;
  EXPECT_EQ(std::count(values.begin(), values.end(), ' '), std::min(length, 10)) << values;
  EXPECT_NE(text.find(" (wqtab[local tributary 4].Qaus[subchannel 1][1..2])\n"),
            std::string::npos);
}

// A file whose sub-channel lines hold no fill mark keeps the marks of the warm-up.
TEST_F(RoutingStorage, FillMarkReadOnlyWhenPresent) {
  Descriptions saved;
  saved.Vary();
  std::string text = Save(Name(), saved.List());
  std::string without;
  for (const std::string& line : testing::SplitLines(text)) {
    std::string kept = line;
    const std::size_t label = line.find(" (wqtab[");
    if (line.find(".qvzuq[") != std::string::npos) {
      const std::size_t gap = line.find(' ');
      kept = line.substr(0, gap) + line.substr(label);
    }
    without += kept + "\n";
  }
  dir.Write("part.ftz", without);

  Descriptions warm;
  Descriptions loaded;
  std::unique_ptr<TextReader> file = TextReader::Open(dir.File("part.ftz"));
  ReadRoutingSection(loaded.fixture.console, *file, "part.ftz", loaded.List());
  for (int i = 1; i <= saved.tg50->channelcount(); ++i) {
    const wqtab& tab = loaded.tg50->table(i);
    for (int k = 1; k <= static_cast<int>(tab.subchannels); ++k) {
      EXPECT_EQ(tab.fillpos[k], warm.tg50->table(i).fillpos[k]);
      EXPECT_EQ(tab.qvzuq[k], saved.tg50->table(i).qvzuq[k]);
    }
  }
}

// Damaged and foreign files: one table with the code and the message of each.
TEST_F(RoutingStorage, FilesThatDoNotMatchOrAreDamaged) {
  Descriptions saved;
  saved.Vary();
  const std::string good = Save(Name(), saved.List());
  auto n = [&](int i) { return static_cast<int>(saved.tg50->table(i).subchannels); };
  // Positions: head line 1; every block header 1, every sub-channel 2.
  const int sumtribHeader = 1 + (1 + 2 * n(1)) + 1;
  const int firstInflowHeader = 1 + (1 + 2 * n(1)) + 3 * (1 + 2 * n(2)) + 1;
  const int afterBlocks = firstInflowHeader + 2 * n(3) + (1 + 2 * n(4));

  auto lineStart = [&](const std::string& marker) { return good.rfind('\n', good.find(marker)) + 1; };
  auto lineEnd = [&](const std::string& marker) { return good.find('\n', good.find(marker)) + 1; };
  auto replaceLine = [&](const std::string& marker, const std::string& line) {
    std::string text = good;
    return text.replace(lineStart(marker), lineEnd(marker) - lineStart(marker), line);
  };
  auto cutAt = [&](const std::string& marker) { return good.substr(0, good.find(marker)); };
  auto cutAtLine = [&](const std::string& marker) { return good.substr(0, lineStart(marker)); };
  // Up to the end of marker's line.
  auto cutBehind = [&](const std::string& marker) { return good.substr(0, lineEnd(marker)); };
  const std::string name = Name();
  auto fault = [&](const std::string& what, int position) {
    return "error reading " + what + " in file " + name + " (position " + std::to_string(position) +
           ")";
  };
  struct Case {
    const char* what;
    std::string text;  // "-": no file
    int code;
    std::string message;
  };
  const std::size_t qaus = lineStart(" (wqtab[local tributary 2].Qaus[subchannel 1]");
  const std::string cutInQaus = good.substr(0, good.find(' ', qaus));
  const std::string fillLine =
      "0.5 999 (wqtab[local tributary 1].qvzuq[subchannel 1])\n";
  const Case cases[] = {
      {"no file", "-", 61, "error opening storage content file " + name + "\n"},
      {"no section", "[soil_model]\n1 (number of subasins)\n", 71,
       "error locking for the section routing_model in " + name + "\n"},
      {"TG code", replaceLine("50 (routing", "51 (routing subbasin with tributaries 10\n"), 71,
       fault("subbasin code", 1)},
      {"tracer index", replaceLine("0 3 (tracer", "1 3 (tracer/flow index and tributary subbasin)\n"),
       71, fault("tracer code", sumtribHeader)},
      {"flow index", replaceLine("0 3 (tracer", "0 2 (tracer/flow index and tributary subbasin)\n"),
       71, fault("tributary index", sumtribHeader)},
      {"inflow flow index", replaceLine("0 7 (tracer", "0 6 (tracer/flow index and external inflow)\n"),
       71, fault("tributary index", firstInflowHeader)},
      {"reservoir count", replaceLine("(number of reservoirs)", "3 (number of reservoirs)\n"), 71,
       fault("reservoir code", afterBlocks + 1)},
      {"fill mark outside its block", replaceLine("tributary 1].qvzuq[subchannel 1]", fillLine), 71,
       "error in storage content file " + name + ", line " +
           std::to_string(std::count(good.begin(),
                                     good.begin() + static_cast<std::ptrdiff_t>(
                                                        lineStart("tributary 1].qvzuq[subchannel 1]")),
                                     '\n') +
                          1) +
           ": 999 is not a possible value\n"},
      {"cut in the head line", "[routing_model]\n", 71, fault("a value", 1)},
      {"cut in a channel's buffer", cutBehind("0 1 (tracer"), 71, fault("a value", 2)},
      {"cut in a Qaus line", cutInQaus, 71, fault("a value", sumtribHeader + 1)},
      {"cut behind the Qaus values", cutAt(" (wqtab[local tributary 2].Qaus[subchannel 1]"), 71,
       fault("a value", sumtribHeader + 2)},
      {"cut before a qvzuq line", cutAtLine("tributary 1].qvzuq[subchannel 1]"), 71,
       fault("a value", 4)},
      {"cut in an inflow's buffer", cutBehind("0 8 (tracer"), 71,
       fault("a value", firstInflowHeader + 2 * n(3) + 1)},
      {"cut before a header", cutAtLine("0 7 (tracer"), 71, fault("a value", firstInflowHeader)},
      {"cut before the reservoirs", cutAtLine("(number of reservoirs)"), 71,
       fault("a value", afterBlocks + 1)},
      {"cut in a reservoir", cutAtLine("(reservoir 2)"), 71, fault("a value", afterBlocks + 1)},
      {"cut before the next description", cutAtLine("60 (routing"), 71, fault("a value", 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(name);
    if (c.text != "-") dir.Write("state.ftz", c.text);
    Descriptions loaded;
    loaded.fixture.TakeConsole();
    int code = 0;
    try {
      LoadRoutingStorage(loaded.fixture.console, name, loaded.List());
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(loaded.fixture.TakeConsole(), c.message);
  }
}

// A route step leaves the fill mark of sub-channel k at the block's start (k - 1) L plus D plus
// the delay of its input, 0 up to the largest delay (L = D + the largest delay): from
// (k - 1) L + D to k L. A mark outside is refused with its line, as every number no state
// holds; the edges are read back as written.
TEST_F(RoutingStorage, FillMarksThatNoRouteStepLeavesAreRefused) {
  Descriptions saved;
  saved.Vary();
  const std::string good = Save(Name(), saved.List());
  const std::string name = Name();
  // The channel with the most sub-channels, so that a block after the first is tried too.
  int channel = 1;
  for (int i = 2; i <= saved.tg50->channelcount(); ++i) {
    if (saved.tg50->table(i).subchannels > saved.tg50->table(channel).subchannels) channel = i;
  }
  const int n = static_cast<int>(saved.tg50->table(channel).subchannels);
  ASSERT_GE(n, 2);
  const int L = saved.tg50->BlockStride(channel);
  ASSERT_GT(L, kD);
  struct Case {
    int subchannel;
    int mark;
    bool taken;
  };
  std::vector<Case> cases;
  std::vector<int> subchannels = {1, 2};
  if (n > 2) subchannels.push_back(n);
  for (const int k : subchannels) {
    const int start = (k - 1) * L;
    cases.push_back({k, start + kD, true});          // delay 0
    cases.push_back({k, start + L, true});           // the largest delay
    cases.push_back({k, start + kD - 1, false});     // below: water still to come lost
    cases.push_back({k, start + 1, false});
    cases.push_back({k, start + L + 1, false});      // in the next block, or behind the buffer
    cases.push_back({k, start + L + kD, false});
  }
  cases.push_back({1, 0, false});
  cases.push_back({1, -3, false});
  for (const Case& c : cases) {
    const std::string marker = Printf("tributary %d].qvzuq[subchannel %d])", channel, c.subchannel);
    SCOPED_TRACE(marker + " " + std::to_string(c.mark));
    const std::size_t at = good.find(marker);
    ASSERT_NE(at, std::string::npos);
    const std::size_t start = good.rfind('\n', at) + 1;
    // The line is "<share> <mark> (wqtab[...": the mark is its second word.
    const std::size_t markStart = good.find(' ', start) + 1;
    const std::size_t markEnd = good.find(' ', markStart);
    std::string text = good;
    text.replace(markStart, markEnd - markStart, std::to_string(c.mark));
    dir.Write("state.ftz", text);
    const int line =
        static_cast<int>(std::count(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(start),
                                    '\n')) +
        1;

    Descriptions loaded;
    loaded.fixture.TakeConsole();
    int code = 0;
    try {
      LoadRoutingStorage(loaded.fixture.console, name, loaded.List());
    } catch (int thrown) {
      code = thrown;
    }
    if (c.taken) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(loaded.fixture.TakeConsole(), "");
      EXPECT_EQ(loaded.tg50->table(channel).fillpos[c.subchannel], c.mark);
    } else {
      EXPECT_EQ(code, 71);
      EXPECT_EQ(loaded.fixture.TakeConsole(),
                "error in storage content file " + name + ", line " + std::to_string(line) +
                    ": " + std::to_string(c.mark) + " is not a possible value\n");
    }
  }
}

// Every number of the section in turn replaced by one that no state holds (not finite, beyond
// any catchment in either direction, no whole number where a count stands): 71 with the line and
// the number as written.
TEST_F(RoutingStorage, ImpossibleNumbersOnEveryLineAreNamed) {
  Descriptions saved;
  saved.Vary();
  const std::vector<std::string> lines = testing::SplitLines(Save(Name(), saved.List()));
  const std::string name = Name();
  int numbered = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    if (line.empty() || !(std::isdigit(static_cast<unsigned char>(line[0])) != 0)) continue;
    ++numbered;
    for (const std::string word : {"nan", "inf", "-inf", "1e30", "-1e30"}) {
      SCOPED_TRACE(std::to_string(k + 1) + ": " + word + " in " + line);
      std::string text;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        text += (i == k ? word + lines[i].substr(lines[i].find(' ')) : lines[i]) + "\n";
      }
      dir.Write("state.ftz", text);
      Descriptions loaded;
      loaded.fixture.TakeConsole();
      int code = 0;
      try {
        LoadRoutingStorage(loaded.fixture.console, name, loaded.List());
      } catch (int thrown) {
        code = thrown;
      }
      EXPECT_EQ(code, 71);
      EXPECT_EQ(loaded.fixture.TakeConsole(),
                "error in storage content file " + name + ", line " + std::to_string(k + 1) +
                    ": " + word + " is not a possible value\n");
    }
  }
  EXPECT_GT(numbered, 20);
}

// The bounds of the numbers: buffers, outflows and flood-plain shares of either sign up to 1e12
// (an inflow below 0 drives them below 0), a volume from 0 up to 1e14 m3.
TEST_F(RoutingStorage, LargestNumbersOfAState) {
  Descriptions saved;
  saved.Vary();
  const std::string good = Save(Name(), saved.List());
  auto firstWordOf = [&](const std::string& marker, const std::string& word) {
    std::string text = good;
    const std::size_t start = text.rfind('\n', text.find(marker)) + 1;
    return text.replace(start, text.find(' ', start) - start, word);
  };
  struct Case {
    std::string marker;  // a line holding it
    std::string word;
    int code;
  };
  const Case cases[] = {
      {"(tracer/flow index and tributary subbasin)\n", "1e12", 0},
      {"(tracer/flow index and tributary subbasin)\n", "-1e12", 0},
      {"(tracer/flow index and tributary subbasin)\n", "-1.1e12", 71},
      {"Qaus[subchannel 1]", "1e12", 0},
      {"Qaus[subchannel 1]", "-0.5", 0},
      {"Qaus[subchannel 1]", "1.1e12", 71},
      {".qvzuq[subchannel 1]", "1", 0},
      {".qvzuq[subchannel 1]", "1.001", 0},
      {".qvzuq[subchannel 1]", "-3", 0},
      {".qvzuq[subchannel 1]", "-1.1e12", 71},
      {"(reservoir 1)", "1e14", 0},
      {"(reservoir 1)", "2e14", 71},
      {"(reservoir 1)", "-1", 71},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker + " " + c.word);
    std::string text = firstWordOf(c.marker, c.word);
    if (c.marker.rfind("(tracer", 0) == 0) {
      // The first buffer value stands on the line behind the header.
      const std::size_t start = good.find('\n', good.find(c.marker)) + 1;
      text = good;
      text.replace(start, good.find(' ', start) - start, c.word);
    }
    dir.Write("state.ftz", text);
    Descriptions loaded;
    int code = 0;
    try {
      LoadRoutingStorage(loaded.fixture.console, Name(), loaded.List());
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.code) << loaded.fixture.TakeConsole();
  }
}

// The file is created (or truncated); one that cannot be created is reported and left out.
TEST_F(RoutingStorage, SaveCreatesTruncatesOrReports) {
  Descriptions d;
  dir.Write("state.ftz", std::string(5000, 'x'));
  std::string name = Name();
  SaveRoutingStorage(d.fixture.console, &name, d.List());
  EXPECT_EQ(testing::ReadFile(name), Save(dir.File("direct.ftz"), d.List()));
  SaveRoutingStorage(d.fixture.console, nullptr, d.List());
  EXPECT_EQ(testing::ReadFile(dir.File("storage.ftz")), testing::ReadFile(name));
  EXPECT_EQ(d.fixture.TakeConsole(), "");

  std::string missing = dir.File("no/such/state.ftz");
  SaveRoutingStorage(d.fixture.console, &missing, d.List());
  EXPECT_EQ(d.fixture.TakeConsole(),
            "couldn\xB4t open file \"" + missing +
                "\" \n(model version doesn\xB4t support this feature or write access error)\n"
                "No such file or directory\n");
  std::filesystem::remove(dir.File("storage.ftz"));
  std::filesystem::create_directory(dir.File("storage.ftz"));
  SaveRoutingStorage(d.fixture.console, nullptr, d.List());
  EXPECT_EQ(d.fixture.TakeConsole(),
            "couldn\xB4t open file \"storage.ftz\" \n(no filename was given or model version "
            "\ndoesn\xB4t support this feature or the current user has no write access)\n"
            "Is a directory\n");
}

}  // namespace
}  // namespace quellix
