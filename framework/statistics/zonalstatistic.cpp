/*
 * Gathers weighted sums per zone during a step, turns them into zone values and an area-weighted
 * total, and appends them as text lines to a file. Per step the order is BeginStep, the Add calls
 * of the header, then EndStep, which buffers a line when an interval is complete. WriteHeader
 * empties the file, so it has to precede the first Flush; Finish writes what is left and switches
 * the object off. The borrowed zone records are the shared accumulators, and carried copies keep
 * an interval's sums while BeginStep clears those records.
 */
#include "framework/statistics/zonalstatistic.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <utility>

#include "framework/run_files/console_lines.h"
#include "framework/run_files/file_handle.h"
#include "framework/run_files/interrupt.h"
#include "framework/run_files/output_files.h"
#include "framework/run_files/output_writer.h"
#include "framework/run_files/replacement_list.h"
#include "framework/text/text_format.h"

namespace quellix {

namespace {

constexpr const char* kNoMemoryMessage = "no free memory in zonalstatistik::zonalstatistik \n";

// Truncates toward zero, so that a zone's code, held as a double, can be compared with the int
// codes of the output list.
int ZoneCode(const zonerecord& record) { return static_cast<int>(record.zonenwert); }

// Swapping with an empty temporary gives the memory back at once; clear() would leave the capacity
// allocated.
template <typename T>
void Release(std::vector<T>& values) {
  std::vector<T>().swap(values);
}

}  // namespace

zonalstatistic::zonalstatistic(int& code, std::ostream& console, float** weightGrid, int rows,
                               int columns, zonerecord* zones, int zoneCount, int statisticsCode,
                               int precision, std::string path, int listLength,
                               const int* listedCodes)
    : console_(&console),
      zones_(zones),
      weightGrid_(weightGrid),
      rows_(rows),
      columns_(columns),
      zoneCount_(std::max(zoneCount, 0)),
      precision_(precision),
      listedCodes_(listedCodes),
      path_(std::move(path)) {
  code = 0;
  // Below 1001 the statistic is off: construction succeeds with code 0, but active_ stays false
  // and the step methods return without doing anything.
  if (statisticsCode < 1001) {
    ready_ = 1;
    return;
  }
  try {
    // The thousands give the mode and the remainder the steps per line: 2024 is mode 2 with one
    // line every 24 steps.
    mode_ = statisticsCode / 1000;
    interval_ = statisticsCode % 1000;
    listedCount_ = listedCodes_ == nullptr ? 0 : std::clamp(listLength, 0, zoneCount_);

    // The search for listed code j starts at zone j, so the list must follow the zone order.
    listedMap_.assign(static_cast<std::size_t>(listedCount_) + 1, 0);
    // With zone codes 1, 3, 7 and the list 3, 7, the search for j = 1 finds zone 2 and the one for
    // j = 2 finds zone 3.
    for (int j = 1; j <= listedCount_; ++j) {
      for (int i = j; i <= zoneCount_ && listedMap_[j] == 0; ++i) {
        if (ZoneCode(zones_[i]) == listedCodes_[j]) listedMap_[j] = i;
      }
      if (listedMap_[j] == 0) {
        *console_ << "\n\n ------ error ------\n\n there is a code in the output list which no "
                     "zone exists for ("
                  << listedCodes_[j] << ")\n";
        ReleaseBuffers();
        code = 1;
        return;
      }
    }

    unsigned floatsPerLine = 0;
    if (mode_ == 1 || mode_ == 3) {
      capacity_ = kTotalOnlyLines;
      floatsPerLine = 2;
      valueCount_ = 2;
    } else if (EveryZone()) {
      // A line costs 4 bytes per zone, 4 for the total and 16 for the date: 10 zones take 60
      // bytes, which gives 262143 / 60 = 4369 lines.
      capacity_ = kBufferBytes / (4u * static_cast<unsigned>(zoneCount_) + 20u);
      // Index 0 stays unused, the zones take 1..zoneCount and the total follows them, hence two
      // more floats than zones.
      floatsPerLine = static_cast<unsigned>(zoneCount_) + 2;
      valueCount_ = zoneCount_ + 1;
    } else {
      capacity_ = kBufferBytes / (4u * static_cast<unsigned>(listedCount_) + 20u);
      floatsPerLine = static_cast<unsigned>(listedCount_) + 2;
      valueCount_ = listedCount_ + 1;
    }
    // From 65531 zones on a line exceeds the buffer size and the quotient is 0; one line must
    // still fit, as EndStep stores before CloseLine flushes.
    capacity_ = std::max(capacity_, 1u);
    lineStride_ = floatsPerLine;
    lines_.assign(capacity_ + 1, LineDate{});
    lineValues_.assign(static_cast<std::size_t>(capacity_ + 1) * lineStride_, 0.0f);
    currentValues_.assign(floatsPerLine, 0.0);
    spareValues_.assign(floatsPerLine, 0.0);
    fractions_.assign(floatsPerLine, 0.0);
    codes_.assign(floatsPerLine, 0);

    // Only the accumulators are cleared. The records belong to the caller, and their zonenwert and
    // rel are still read for the header and the total.
    for (int i = 0; i <= zoneCount_; ++i) {
      zones_[i].n = 0;
      zones_[i].sx = 0;
      zones_[i].RelCellSum = 0;
    }
    if (interval_ >= 2) {
      const auto size = static_cast<std::size_t>(zoneCount_) + 1;
      carriedCounts_.assign(size, 0.0);
      carriedSums_.assign(size, 0.0);
      carriedWeights_.assign(size, 0.0);
    }
  } catch (...) {
    *console_ << kNoMemoryMessage;
    ReleaseBuffers();
    code = 1;
    return;
  }
  ready_ = 1;
  active_ = true;
}

// Buffered lines are not written here; without a call of Finish they are lost.
zonalstatistic::~zonalstatistic() {
  if (file_ != nullptr) std::fclose(file_);
}

void zonalstatistic::Open(const char* mode) {
  // Under the run's lock: a second run writing the same file ends with 28 before it empties it.
  file_ = OpenOutputFile(*console_, path_, mode).release();
  writeError_ = 0;
  if (file_ == nullptr) {
    // errno is saved first, because the output calls that follow may change it.
    const int error = errno;
    EndOpenLine(*console_);
    *console_ << "error opening \n" << path_ << "\n" << SystemReason(error) << "\n";
    // The reason names the file; what is missing is its folder, which no run creates.
    const std::string folder = FolderOf(path_);
    struct stat status {};
    if ((error == ENOENT || error == ENOTDIR) && ::stat(folder.c_str(), &status) != 0) {
      *console_ << "the folder " << folder << " does not exist: make it before the run\n";
    }
    throw 15;
  }
}

void zonalstatistic::Close() {
  if (file_ == nullptr) return;
  // A failed write (a full disk) shows up here, so lost lines end the run like a failed close.
  int error = writeError_;
  if (std::ferror(file_) != 0 && error == 0) error = EIO;
  if (std::fclose(file_) != 0 && error == 0) error = errno;
  // Cleared before the throw: fclose ends the stream even when it fails, and the destructor would
  // otherwise close it again.
  file_ = nullptr;
  writeError_ = 0;
  if (error != 0) {
    EndOpenLine(*console_);
    *console_ << "Fehler beim Schliessen " << path_ << "\n" << std::strerror(error) << "\n";
    throw 16;
  }
}

void zonalstatistic::WriteText(const std::string& text) {
  if (text.empty()) return;
  // Only the first failure is kept, since its errno names the cause; Close reports it later.
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() && writeError_ == 0) {
    writeError_ = errno;
  }
}

void zonalstatistic::AppendText(std::string text) {
  if (OutputWriter* writer = ActiveOutputWriter()) {
    // The run's writer appends the text and closes the file; a failure there is reported as
    // Close reports it, with code 16.
    writer->WriteText(FileHandle(file_), path_, std::move(text));
    // The writer closes the file, so the pointer must go, or the destructor would close it a
    // second time.
    file_ = nullptr;
  } else {
    WriteText(text);
    Close();
  }
}

void zonalstatistic::WriteHeaderText(const std::string& text) {
  WriteText(text);
  Close();
  // The header's length in bytes is where the first data line begins; the line offsets noted in
  // Flush count from the start of their own block.
  written_.Start(text.size());
}

void zonalstatistic::AppendValue(std::string& text, double value) const {
  text += '\t';
  if (precision_ >= 99) {
    AppendGeneral(text, value, 6);
  } else {
    AppendFixed(text, value, precision_);
  }
}

void zonalstatistic::Flush() {
  if (!active_ || linesUsed_ == 0) return;
  OutputWriter* writer = ActiveOutputWriter();
  if (writer != nullptr) writer->ReportFailure();
  InterruptPause pause;
  *console_ << "write " << path_;
  Open("a+");
  std::string text;
  for (unsigned line = 1; line <= linesUsed_; ++line) {
    // Noted before the date is appended, so that text.size() is the offset of the line's first
    // byte; lines are counted from 0 here and from 1 in the buffer.
    written_.LineBegins(line - 1, text.size());
    const LineDate& date = lines_[line];
    // "%2ld\t%2ld\t%2ld\t%2ld" of the date, then "\t%.*f" of every value.
    AppendInteger(text, static_cast<long>(date.year), 2);
    text += '\t';
    AppendInteger(text, static_cast<long>(date.month), 2);
    text += '\t';
    AppendInteger(text, static_cast<long>(date.day), 2);
    text += '\t';
    AppendInteger(text, static_cast<long>(date.hour), 2);
    for (unsigned i = 1; i <= valuesInLine_; ++i) AppendValue(text, LineValue(line, i));
    text += '\n';
  }
  written_.BlockWritten(linesUsed_, text.size());
  AppendText(std::move(text));
  *console_ << "(" << linesUsed_ * 4u * (valuesInLine_ + 4u) << " of " << kBufferBytes
            << " buffer-bytes)\n";
  // Reset only after the text has been handed over: if opening the file throws, the lines stay
  // buffered and a later Flush takes them again.
  linesUsed_ = 0;
  valuesInLine_ = 0;
}

void zonalstatistic::MarkStep(int slot) {
  if (active_) written_.Mark(slot, linesUsed_);
}

void zonalstatistic::RollBackStep(int slot) {
  if (!active_) return;
  linesUsed_ = written_.RollBack(slot, path_, linesUsed_);
  // Every line of the object holds as many values as the last one.
  if (linesUsed_ == 0) valuesInLine_ = 0;
}

void zonalstatistic::BeginStep() {
  if (!active_) return;
  // EndStep compares this count with the interval, so each EndStep needs exactly one BeginStep
  // before it.
  ++stepsInInterval_;
  for (int i = 0; i <= zoneCount_; ++i) {
    zones_[i].n = 0;
    zones_[i].sx = 0;
    zones_[i].RelCellSum = 0;
  }
}

// valuesInLine_ doubles as the cursor into the output list: a zone is stored only if its code is
// the next one listed. For zones 1, 3, 7 and the list 3, 7, zone 1 is passed over, 3 becomes value
// 1 and 7 value 2. Zones must therefore arrive in ascending index order. In the modes with a total
// only, nothing is stored.
void zonalstatistic::StoreZoneValue(int zone, double value) {
  if (EveryZone() ||
      (ListedZones() && static_cast<int>(valuesInLine_) < listedCount_ &&
       listedCodes_[valuesInLine_ + 1] == ZoneCode(zones_[zone]))) {
    ++valuesInLine_;
    LineValue(linesUsed_, valuesInLine_) = static_cast<float>(value);
    currentValues_[valuesInLine_] = value;
  }
}

void zonalstatistic::CloseLine() {
  if (interval_ >= 2) {
    std::fill(carriedCounts_.begin(), carriedCounts_.end(), 0.0);
    std::fill(carriedSums_.begin(), carriedSums_.end(), 0.0);
    std::fill(carriedWeights_.begin(), carriedWeights_.end(), 0.0);
  }
  stepsInInterval_ = 0;
  // Comes last because it can throw; by then the next interval already starts from cleared sums
  // and a step count of 0.
  if (linesUsed_ >= capacity_) Flush();
}

void zonalstatistic::EndStep(int year, int month, int day, int hour) {
  if (!active_) return;
  if (interval_ >= 2) {
    for (int i = 0; i <= zoneCount_; ++i) {
      zones_[i].sx += carriedSums_[i];
      // With two steps of weight 4 and weighted sums 8 and 12, carrying the weights too gives the
      // mean 20 / 8 = 2.5; carrying only sx gives 20 / 4 = 5, the sum of the step means 2 and 3.
      if (Means()) {
        zones_[i].n += carriedCounts_[i];
        zones_[i].RelCellSum += carriedWeights_[i];
      }
    }
  }
  const bool endOfInterval = stepsInInterval_ == interval_;
  if (endOfInterval) {
    // A full buffer whose flush failed is written before it takes another line.
    if (linesUsed_ >= capacity_) Flush();
    ++linesUsed_;
    // Must follow the Flush above, which uses this count as the number of values in every buffered
    // line.
    valuesInLine_ = 0;
    lines_[linesUsed_] = LineDate{year, month, day, hour};
    lastDate_ = lines_[linesUsed_];
  }
  double total = 0;
  for (int i = 1; i <= zoneCount_; ++i) {
    const zonerecord& record = zones_[i];
    // A zone without cells has a weight sum of 0; testing n avoids the division and lets the zone
    // add 0 to the total.
    const double value = record.n > 0 ? record.sx / record.RelCellSum : 0.0;
    if (endOfInterval) StoreZoneValue(i, value);
    total += value * record.rel;
  }
  // Assigned, not added: the records already include the earlier steps of the interval. At the end
  // of an interval CloseLine clears these copies again.
  if (interval_ >= 2) {
    for (int i = 0; i <= zoneCount_; ++i) {
      carriedSums_[i] = zones_[i].sx;
      carriedCounts_[i] = zones_[i].n;
      carriedWeights_[i] = zones_[i].RelCellSum;
    }
  }
  if (!endOfInterval) return;
  // The total goes behind the last stored zone value, which makes it value 1 when no zone has a
  // column.
  ++valuesInLine_;
  LineValue(linesUsed_, valuesInLine_) = static_cast<float>(total);
  currentValues_[valuesInLine_] = total;
  CloseLine();
}

int zonalstatistic::FirstFreeEntry(statisticsentry* registry, int registrySize) {
  if (registry == nullptr) return -1;
  for (int i = 0; i < registrySize; ++i) {
    if (registry[i].values == nullptr) return i;
  }
  return -1;
}

// The entry receives addresses of the arrays and of the string, so these may change their contents
// but must not be reallocated or destroyed while the entry is read. The date is copied and does
// not follow later steps. A non-null values pointer marks the entry as taken.
void zonalstatistic::FillEntry(statisticsentry& entry, const LineDate& date, int valueCount,
                               const std::vector<double>& values,
                               const std::vector<double>& spareValues,
                               const std::vector<double>& fractions,
                               const std::string& description, const std::vector<int>& codes) {
  entry.year = date.year;
  entry.month = date.month;
  entry.day = date.day;
  entry.hour = date.hour;
  entry.valueCount = valueCount;
  entry.values = values.data();
  entry.spareValues = spareValues.data();
  entry.fractions = fractions.data();
  entry.description = &description;
  entry.codes = codes.data();
}

int zonalstatistic::WriteHeader(const std::string& description, const std::string& module,
                                statisticsentry* registry, int registrySize) {
  if (!active_) return -1;
  InterruptPause pause;
  // Empties an existing file. It runs before the registry is touched, so a failed open leaves no
  // entry behind.
  Open("wt");
  int result = 0;
  const int entry = FirstFreeEntry(registry, registrySize);
  if (entry >= 0 && !currentValues_.empty()) {
    FillEntry(registry[entry], lastDate_, valueCount_, currentValues_, spareValues_, fractions_,
              description_, codes_);
    result = entry;
  }

  // Column j of the header has to match value j of StoreZoneValue, hence zones in index order or
  // the listed zones through listedMap_.
  std::vector<int> columnZones;
  if (EveryZone()) {
    for (int i = 1; i <= zoneCount_; ++i) columnZones.push_back(i);
  } else if (ListedZones()) {
    for (int j = 1; j <= listedCount_; ++j) columnZones.push_back(listedMap_[j]);
  }

  std::string text = "YY\tMM\tDD\tHH";
  std::size_t column = 0;
  for (int zone : columnZones) {
    ++column;
    currentValues_[column] = 0;
    spareValues_[column] = 0;
    codes_[column] = ZoneCode(zones_[zone]);
    text += Printf("\t\"%.0lf\"", zones_[zone].zonenwert);
  }
  text += "\ttot_average\n";
  description_ = description + "_submodel:" + module;
  text += description_ + "\n";
  text += "--\t--\t--\t--";
  column = 0;
  for (int zone : columnZones) {
    ++column;
    fractions_[column] = zones_[zone].rel;
    text += Printf("\t%.7lf", zones_[zone].rel);
  }
  text += "\t1.0000\n";
  // The total's column, behind the zones: code 0 and fraction 1, as it stands for the whole area.
  ++column;
  currentValues_[column] = 0;
  spareValues_[column] = 0;
  codes_[column] = 0;
  fractions_[column] = 1;

  WriteHeaderText(text);
  return result;
}

// The arrays the registry points to stay with the object until it is deleted.
void zonalstatistic::ReleaseBuffers() {
  Release(lineValues_);
  Release(lines_);
  Release(listedMap_);
  Release(carriedCounts_);
  Release(carriedSums_);
  Release(carriedWeights_);
}

void zonalstatistic::Finish() {
  if (!active_) return;
  // Has to run before the buffers are released, as Flush reads them; if it throws, the object
  // stays active with its buffers intact.
  if (linesUsed_ > 0 && ready_ != 0) Flush();
  ReleaseBuffers();
  active_ = false;
}

}  // namespace quellix
