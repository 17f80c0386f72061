/*
 * Turns the list of routing descriptions into routing elements in two passes over the same lines.
 * CountDescriptionList adds up the keywords of the whole list, and DescriptionReader later hands
 * BuildDescriptions one joined text per description. From each text a routingclass is sized by its
 * keyword counts and then filled with channels, inflows, abstractions and reservoirs, in that
 * order, under one running element number. Tables indexed by subbasin or inflow number, where 0
 * means not yet used, reveal conflicts between descriptions, and the downstream links collected on
 * the way are searched for cycles at the end. Errors go to the console and are thrown as plain
 * integers.
 */
#include "routing/description_list.h"

#include <ostream>
#include <vector>

#include "routing/abflussmodellklasse.h"
#include "routing/element_text.h"

namespace quellix {

namespace {

// Printed at both places where the first pass runs out of lines; only the thrown number, 35 or 38,
// tells them apart.
constexpr std::string_view kEndOfList =
    "error reading a routing description from control file! (eof reached).\n";

bool Holds(std::string_view text, std::string_view key) {
  return text.find(key) != std::string_view::npos;
}

}  // namespace

int CountOccurrences(std::string_view text, std::string_view pattern) {
  // An empty pattern would match at every position, the end included, so it is counted as 0.
  if (pattern.empty()) return 0;
  int count = 0;
  // A match at the last character makes at + 1 the length of the text, where find simply returns
  // npos and ends the loop.
  for (std::size_t at = text.find(pattern); at != std::string_view::npos;
       at = text.find(pattern, at + 1)) {
    ++count;
  }
  return count;
}

// A "&" alone does not continue a description: a line that holds nothing but further joined codes
// ends the list.
bool ContinuesDescription(std::string_view line) {
  return !Holds(line, "TG") && (Holds(line, "SUMTRIB") || Holds(line, "OL") || Holds(line, "AL") ||
                                Holds(line, "ZL") || Holds(line, "SP"));
}

bool HoldsDescriptionKeyword(std::string_view line) {
  return Holds(line, "TG") || ContinuesDescription(line);
}

// Leaves descriptions at 0, which the caller counts itself. None of the other keywords is
// contained in "SUMTRIB", so a joined channel is not counted twice: "OL 3 SUMTRIB 4 & 5" gives ol
// 1, sumtrib 1, amp 1 and thus three tributaries.
DescriptionTotals CountKeywords(std::string_view text) {
  DescriptionTotals counts;
  counts.ol = CountOccurrences(text, "OL");
  counts.amp = CountOccurrences(text, "&");
  counts.sumtrib = CountOccurrences(text, "SUMTRIB");
  counts.zl = CountOccurrences(text, "ZL");
  counts.al = CountOccurrences(text, "AL");
  counts.sp = CountOccurrences(text, "SP");
  return counts;
}

DescriptionTotals CountDescriptionList(TextReader& file, std::ostream& console) {
  DescriptionTotals totals;
  std::string line;
  if (file.AtEnd() || !file.ReadRestOfLine(line)) {
    console << kEndOfList;
    throw 35;
  }
  // The line that ends the list has to exist, because the file ending behind the last description
  // is an error too. A first line without keywords leaves all totals at 0.
  while (HoldsDescriptionKeyword(line)) {
    // Counted once per line, unlike the element keywords: a line holding "TG" twice still begins
    // one description.
    if (Holds(line, "TG")) ++totals.descriptions;
    const DescriptionTotals counts = CountKeywords(line);
    totals.ol += counts.ol;
    totals.amp += counts.amp;
    totals.sumtrib += counts.sumtrib;
    totals.zl += counts.zl;
    totals.al += counts.al;
    totals.sp += counts.sp;
    if (file.AtEnd() || !file.ReadRestOfLine(line)) {
      console << kEndOfList;
      throw 38;
    }
  }
  // Subbasins joined by "&" share the channel of their SUMTRIB, so they count as tributaries but
  // not as channels: one OL and one SUMTRIB with one "&" make three tributaries and two channels.
  console << "number inbetween areas (routings)    : " << totals.descriptions << "\n"
          << "number tributaries  total      (OL)  : " << totals.tributaries() << "\n"
          << " - flowing into another at the end   : " << totals.ol << "\n"
          << " - flowing into another at the start : " << totals.sumtrib + totals.amp << "\n"
          << "so the total of routingchannels is   : " << totals.sumtrib + totals.ol << "\n"
          << "number of inflows              (ZL)  : " << totals.zl << "\n"
          << "number of abstractions         (AL)  : " << totals.al << "\n"
          << "number reservoirs              (SP)  : " << totals.sp << "\n";
  return totals;
}

// Reads one line ahead. From here on line_ holds the next line not yet handed out, which lets Next
// decide by its keywords before taking it.
DescriptionReader::DescriptionReader(TextReader& file, std::ostream& console)
    : file_(file), console_(console) {
  if (file_.AtEnd() || !ReadLine()) {
    console_ << "rerror reading routing description \n2nd run, (1st run: o.k.)\n";
    throw 38;
  }
}

bool DescriptionReader::ReadLine() { return file_.ReadRestOfLine(line_); }

// Hands out the line held in line_ and replaces it by the following one, so the list must go on
// with at least one more line even behind its last description.
std::string DescriptionReader::JoinLine() {
  // At most 1198 characters and the line end fit the buffer with its terminating zero.
  if (line_.empty() || line_.back() != '\n' || line_.size() > kDescriptionLineBuffer - 1) {
    console_ << "string is too long (max. " << kDescriptionLineBuffer << " chars):\n"
             << line_.substr(0, kDescriptionLineBuffer - 1) << "\n";
    throw 40;
  }
  // The blank keeps the end of one line and the start of the next apart, so that neither a number
  // nor a keyword can arise across the seam and the joined text has the same keyword counts as its
  // single lines.
  std::string piece(1, ' ');
  piece.append(line_, 0, line_.size() - 1);
  if (file_.AtEnd() || !ReadLine()) {
    console_ << "unexpected end of control file reached reading routing descriptions\n";
    throw 38;
  }
  return piece;
}

bool DescriptionReader::Next(std::string& text) {
  text.clear();
  // The line stays in line_, so further calls return false as well.
  if (!Holds(line_, "TG")) return false;
  // The "TG" line is taken without a further test. The loop behind it stops at the next "TG" line,
  // which remains in line_ as the start of the following description.
  text += JoinLine();
  while (ContinuesDescription(line_)) text += JoinLine();
  return true;
}

// Leaves text as it was when key is missing. The result is still a view into the caller's string,
// which has to outlive it.
bool CutBehind(std::string_view& text, std::string_view key) {
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return false;
  text = text.substr(at + key.size());
  return true;
}

bool ReadCode(std::string_view& text, int& code) { return ReadIntOf(text, code); }

// Consecutive calls walk from one "=" to the next. From "a=1.5, b=x, c=2" they give 1.5, then 0
// because "x" is no number, then 2, and 0 from there on.
double ReadValueBehindEquals(std::string_view& text) {
  if (!CutBehind(text, "=")) {
    // With the text emptied, later calls on the same view give 0 too.
    text = text.substr(text.size());
    return 0;
  }
  double value = 0;
  if (!ReadDoubleOf(text, value)) return 0;
  return value;
}

// ---------------------------------------------------------------------------------------------
// Second pass of the routing module.

int abflussmodellklasse::SubbasinOf(int code) const {
  // 0 stands for no subbasin. The range is tested before the table is touched, so callers may pass
  // codes straight from the control file.
  if (code < 0 || code > largestZoneCode || zoneIndex == nullptr ||
      code >= static_cast<int>(zoneIndex->size())) {
    return 0;
  }
  const int index = (*zoneIndex)[static_cast<std::size_t>(code)];
  // An entry outside 1..zoneCount also counts as no subbasin; with 5 zones an entry of 7 gives 0.
  // A nonzero result can therefore index tables that run from 1 to zoneCount.
  return index >= 1 && index <= zoneCount ? index : 0;
}

// Values are assigned by position and not by name: the n-th "=" in rest fills the n-th entry,
// whatever stands before it.
void abflussmodellklasse::ReadChannelValues(std::string_view& rest, channelvalues& values) const {
  for (float& value : values) value = static_cast<float>(ReadValueBehindEquals(rest));
}

// Has to run before AddTributary, which uses the subbasin index without testing it for 0.
void abflussmodellklasse::CheckTributary(int code, int tgcode, int element) {
  if (SubbasinOf(code) == 0) {
    console() << "there cant be a tributary with code " << code
              << " for no subbasin (according to zones)\n";
    throw 41;
  }
  if (code == tgcode) {
    console() << "subbasin " << code << ": code of tributary " << element << " (" << code
              << ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a "
                 "subbasin back into \nthe same subbasin. Use a reservoir instead.\n";
    throw 41;
  }
}

// Enters the subbasin as feeding description number and links it to the subbasin tgIndex it flows
// to. The code must have passed CheckTributary.
void abflussmodellklasse::AddTributary(int code, int tgIndex, int number) {
  const int index = SubbasinOf(code);
  const int earlier = feedsDescription[static_cast<std::size_t>(index)];
  if (earlier != 0) {
    // Two channels would share the subbasin's buffer and carry its water twice.
    console() << "subbasin " << code << " flows into more than one channel (routing descriptions "
              << earlier << " and " << number << ")\n";
    throw 41;
  }
  feedsDescription[static_cast<std::size_t>(index)] = number;
  const std::size_t place = static_cast<std::size_t>(++tributaryCount);
  // Grows the list so that one slot behind the new last entry exists: place 3 in a list of 4 makes
  // it 5 long, the added slot being 0.
  if (place + 1 >= tributaries.size()) tributaries.resize(place + 2, 0);
  tributaries[place] = index;
  // This link is what CheckRoutingCycles follows; 0 means that no channel takes the subbasin's
  // water.
  downstream[static_cast<std::size_t>(index)] = tgIndex;
}

// Needs the file at the first line of the list again and totals from the first pass. Subbasin,
// inflow and element tables are filled as a side effect while the descriptions are built.
void abflussmodellklasse::BuildDescriptions() {
  TextReader& file = *controlFile;
  DescriptionReader reader(file, console());
  const StepDate& start = startDate;
  std::string text;
  int number = 0;
  while (reader.Next(text)) {
    console() << "routing description " << number + 1 << "\n";
    ++number;
    const DescriptionTotals counts = CountKeywords(text);

    std::string_view rest = text;
    CutBehind(rest, "TG");
    int tgcode = 0;
    ReadCode(rest, tgcode);
    const int tg = SubbasinOf(tgcode);
    if (tg == 0) {
      console() << "there is no subbasin with code " << tgcode << "\n";
      throw 41;
    }
    if (tgdescription[static_cast<std::size_t>(tg)] != 0) {
      // The second would overwrite the first one's routed flow.
      console() << "subbasin " << tgcode << " is the TG of routing descriptions "
                << tgdescription[static_cast<std::size_t>(tg)] << " and " << number
                << ": a subbasin is routed by one description only\n";
      throw 41;
    }
    // Area and factor are the first two values behind the "TG" code, in this order, since each
    // call moves rest on.
    const double area = ReadValueBehindEquals(rest);
    const double factor = ReadValueBehindEquals(rest);

    int code = 0;
    auto description = std::make_unique<routingclass>(
        code, console(), controlFileName, 0, timeInterval, zoneCount, counts.ol, counts.sumtrib,
        counts.amp, counts.zl, counts.al, counts.sp, tgcode, area, factor, areaRows, zoneIndex,
        tracerCount, tracerRecords, gridTable, zoneRecords, rowExtents, largestZoneCode, ncols,
        nrows, xll, yll, cellsize, nodata, lakemodel, readgrids);
    // A failure reported through code is thrown before the description is listed, so the
    // unfinished object is released here.
    if (code != 0) throw code;
    // The reference is taken before the move and stays valid, since moving a unique_ptr does not
    // move the object it owns.
    routingclass& d = *description;
    descriptions.push_back(std::move(description));
    // Entry 0 is a filler, so that counts are indexed by description number from 1, while
    // descriptions itself begins at 0.
    if (elementCounts.empty()) elementCounts.emplace_back();
    elementCounts.push_back(counts);
    tgdescription[static_cast<std::size_t>(tg)] = number;

    // Runs through all kinds of elements without restarting: with two OL, one SUMTRIB and one ZL,
    // the first AL is element 5. The order of the blocks below therefore fixes the numbers.
    int element = 0;
    AddOverlandChannels(d, number, text, element);
    AddSumChannels(d, number, text, element);
    AddInflows(d, number, text, element);
    std::string elements = text;
    // The loop ends only because SetAblaufModus takes the keyword it has dealt with out of
    // elements, hence the copy of text.
    while (Holds(elements, "AL")) {
      ++element;
      d.SetAblaufModus(file, element, elements, subintervals, start.year, start.month, start.day,
                       start.hour);
    }
    // Starts again from the full text, as the loop above has used up its copy.
    elements = text;
    while (Holds(elements, "SP")) {
      ++element;
      d.SetSpeicherParams(file, element, elements, subintervals);
    }
  }
  if (number != totals.descriptions) {
    // Lines of elements before the first TG line: the list ends before its descriptions.
    console() << "the routing descriptions do not begin with a \"TG\" line (" << number << " of "
              << totals.descriptions << " descriptions read)\n";
    throw 38;
  }
  // Possible only now, because a circle may be closed by the last description.
  CheckRoutingCycles();
}

// Walks downstream from each subbasin and marks what it passes: kOnPath for the current walk,
// kDone for earlier ones. As a walk stops at any marked subbasin, the effort grows only linearly
// with their number.
void abflussmodellklasse::CheckRoutingCycles() {
  // Each subbasin feeds one channel at most, so following the channels downstream from any
  // subbasin either ends at a subbasin no channel takes or comes back round.
  std::vector<int> codeOf(downstream.size(), 0);
  // Turns the code table round, since the message names codes while the links hold indices.
  for (int code = 0; code <= largestZoneCode; ++code) {
    const int index = SubbasinOf(code);
    if (index != 0) codeOf[static_cast<std::size_t>(index)] = code;
  }
  enum Mark { kUnvisited, kOnPath, kDone };
  std::vector<Mark> mark(downstream.size(), kUnvisited);
  for (std::size_t start = 1; start < downstream.size(); ++start) {
    std::size_t x = start;
    while (x != 0 && mark[x] == kUnvisited) {
      mark[x] = kOnPath;
      x = static_cast<std::size_t>(downstream[x]);
    }
    // Meeting its own mark means the walk has come back round; meeting kDone means that an earlier
    // walk already got to an end from there.
    if (x != 0 && mark[x] == kOnPath) {
      // Routed in a circle, the water of these subbasins would never reach the outlet.
      console() << "the routing channels form a cycle: subbasin " << codeOf[x];
      // x lies on the circle, while start may merely lead into it: with 4 into 2, 2 into 3 and 3
      // into 2, a walk from 4 reports 2 into 3 into 2.
      std::size_t y = x;
      do {
        y = static_cast<std::size_t>(downstream[y]);
        console() << " into " << codeOf[y];
      } while (y != x);
      console() << "\n";
      throw 41;
    }
    // Goes over the same path once more, so that no kOnPath mark is left to be mistaken for a
    // circle by the next walk.
    for (x = start; x != 0 && mark[x] == kOnPath; x = static_cast<std::size_t>(downstream[x])) {
      mark[x] = kDone;
    }
  }
}

void abflussmodellklasse::AddOverlandChannels(routingclass& description, int number,
                                              const std::string& text, int& element) {
  const int tgcode = description.tgCode();
  const int tg = SubbasinOf(tgcode);
  // Each element is read from behind its keyword, so that the element count stays the keyword
  // count the description was sized by.
  std::string_view keywords = text;
  while (CutBehind(keywords, "OL")) {
    ++element;
    std::string_view rest = keywords;
    int code = 0;
    ReadCode(rest, code);
    // Rejects unknown codes and the description's own subbasin before the table is built or the
    // link entered.
    CheckTributary(code, tgcode, element);
    channelvalues values{};
    ReadChannelValues(rest, values);
    description.BuildWqTable(element, code, {}, values, qmin, qmax, intervals, subintervals,
                             useobserved);
    AddTributary(code, tg, number);
  }
}

// Builds one channel for several subbasins, written as a first code, further codes each behind a
// "&", and then a "(" that closes the list of codes.
void abflussmodellklasse::AddSumChannels(routingclass& description, int number,
                                         const std::string& text, int& element) {
  const int tgcode = description.tgCode();
  const int tg = SubbasinOf(tgcode);
  constexpr std::size_t kLargestJoined = 9;
  std::string_view keywords = text;
  while (CutBehind(keywords, "SUMTRIB")) {
    ++element;
    std::string_view rest = keywords;
    std::vector<int> codes(1, 0);
    ReadCode(rest, codes[0]);
    const std::size_t bracket = rest.find('(');
    if (bracket == std::string_view::npos) {
      console() << "SUMTRIB " << codes[0] << " in the routing description of subbasin " << tgcode
                << ": no \"(\" behind its codes\n";
      throw 41;
    }
    // Only the part before the bracket is searched, so a "&" of a later element is not taken for
    // this one.
    std::string_view joined = rest.substr(0, bracket);
    while (CutBehind(joined, "&")) {
      int code = 0;
      // A "&" without a number behind it enters code 0, which then goes through CheckTributary
      // like the others.
      if (!ReadCode(joined, code)) code = 0;
      // codes already holds the first code, so nine joined ones are accepted, ten subbasins in
      // all, and the tenth "&" is refused.
      if (codes.size() > kLargestJoined) {
        console() << "SUMTRIB " << codes[0] << " in the routing description of subbasin " << tgcode
                  << ": more than " << kLargestJoined << " subbasins joined by \"&\"\n";
        throw 41;
      }
      codes.push_back(code);
    }
    // All codes are checked before the first is entered. A code repeated within the list passes
    // this check but is stopped by AddTributary, which finds it already feeding this same
    // description.
    for (int code : codes) CheckTributary(code, tgcode, element);
    for (int code : codes) AddTributary(code, tg, number);
    channelvalues values{};
    ReadChannelValues(rest, values);
    description.BuildWqTable(element, codes[0], std::vector<int>(codes.begin() + 1, codes.end()),
                             values, qmin, qmax, intervals, subintervals, useobserved);
  }
}

void abflussmodellklasse::AddInflows(routingclass& description, int number, const std::string& text,
                                     int& element) {
  const StepDate& start = startDate;
  std::string_view keywords = text;
  while (CutBehind(keywords, "ZL")) {
    ++element;
    std::string_view rest = keywords;
    int z = 0;
    ReadCode(rest, z);
    // totals.zl counts the inflows of all descriptions, so the numbers are shared by the whole
    // list. Both range tests must come before z is used as an index.
    if (z > totals.zl) {
      console() << "there is/are only " << totals.zl
                << " inflow(s) for the entire basin,\n but the codes ranges from 1.." << z
                << "! in " << objectName_ << "\n";
      throw 42;
    }
    if (z < 1) {
      console() << "inflow number " << z << " in " << objectName_
                << ": inflows are numbered from 1 to " << totals.zl << "\n";
      throw 42;
    }
    // Together with the range tests this gives each ZL element a number of its own between 1 and
    // totals.zl.
    if (inflowDescription[static_cast<std::size_t>(z)] != 0) {
      console() << "inflow " << z << " is defined twice (routing descriptions "
                << inflowDescription[static_cast<std::size_t>(z)] << " and " << number << ") in "
                << objectName_ << "\n";
      throw 42;
    }
    inflowDescription[static_cast<std::size_t>(z)] = number;

    if (!CutBehind(rest, "=")) {
      console() << "inflow " << z << " in " << objectName_ << " has no mode\n";
      throw 42;
    }
    // The word ends at a blank or before a ")", so "intern)" is read as "intern".
    const std::string mode = ReadWordOf(rest, rest.size());
    int inflowMode = 0;
    std::string fileName;
    long startRow = 0;
    int column = 0;
    double discharge = 0;
    // Does not return: the throw leaves AddInflows, so the code behind a call can rely on the
    // values having been read.
    auto nothingBehind = [&] {
      console() << "the modus \"" << mode << "\" of inflow " << z
                << " has not the values it needs behind it\n";
      throw 42;
    };
    if (mode == "constant") {
      inflowMode = kInflowConstant;
      if (!ReadDoubleOf(rest, discharge)) nothingBehind();
    } else if (mode == "extern") {
      inflowMode = kInflowExtern;
      fileName = ReadWordOf(rest, rest.size());
      int row = 0;
      // The operands are evaluated from left to right and each read moves rest, so the file name
      // must be followed by the row and then the column.
      if (fileName.empty() || !ReadIntOf(rest, row) || !ReadIntOf(rest, column)) nothingBehind();
      startRow = row;
    } else if (mode == "intern") {
      inflowMode = kInflowIntern;
    } else {
      console() << "the modus \"" << mode << "\" is not supported for inflow " << z << "\n";
      throw 42;
    }
    description.AddInflow(element, z, inflowMode, fileName, startRow, column,
                          static_cast<float>(discharge), start.year, start.month, start.day,
                          start.hour);
    channelvalues values{};
    // Goes on behind the values of the mode, so the first channel value is the next "=" after
    // them.
    ReadChannelValues(rest, values);
    description.BuildWqTable(element, z, {}, values, qmin, qmax, intervals, subintervals,
                             useobserved);
  }
}

}  // namespace quellix
