// The soil section of the storage content file: the flow-time queues of the subbasins and the
// direct-runoff input QDd, with the parameter rows and codes that a later run must match.
//
// Floats are written with 9 and doubles with 17 significant digits, so the state read back is
// the very state saved and a restarted run continues the run it restarts. The direct-runoff store
// QD, which carries from step to step (QDd is recomputed from the queue at every step), stands
// behind QDd on its line; a line without it keeps the set-up's store. Behind the section a line
// dates the state (the step it belongs to); files without it read as before, with a warning
// that the state carries no date. Every number read is one a state can hold, or the load ends
// with 71 and the line.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>

#include "framework/run_files/file_handle.h"
#include "framework/run_files/output_files.h"
#include "framework/storage_content.h"
#include "modules/soil/bodenmodellklasse.h"
#include "framework/run_files/interrupt.h"

namespace quellix {

namespace {

// The parameter rows of the section in file order: the label (also the reader's check label)
// and what the row holds.
struct StoredRow {
  std::vector<float> SoilParameters::*values;
  const char* label;
  const char* meaning;
};
constexpr StoredRow kStoredRows[] = {
    {&SoilParameters::m, "m", "recession constant"},
    {&SoilParameters::Tkorr, "Tkorr", "transmissivity scaling for saturated zone"},
    {&SoilParameters::Kkorr, "Kkorr", "transmissivity scaling for unsaturated zone"},
    {&SoilParameters::k_ELS_QD, "k_ELS_QD", "recession constant surface flow"},
    {&SoilParameters::SHmax, "SD_QI_lim", "maximum interflow storage capacity"},
    {&SoilParameters::k_ELS_QI, "k_ELS_QI", "recession constant interflow"},
    {&SoilParameters::SUZini, "anffuell", "initial interflow storage content"},
    {&SoilParameters::SDini, "anfdefi", "initial saturation deficit"},
    {&SoilParameters::Pgrenz, "Pgrenz",
     "threshold precipitation intensity for starting macropore flow"},
    {&SoilParameters::Rrueck, "rueck", "reinfiltrating fraction of infiltration excess"},
    {&SoilParameters::QDsnow, "SR_Anteil", "surface runoff fraction of snowmelt"},
};

constexpr const char* kQueueLabel = "number of fields for zonal statistics QD";

// A value that cannot be read ends the load: a half-read state is no state.
[[noreturn]] void StoredValueMissing(std::ostream& console, const std::string& label,
                                     const std::string& fileName) {
  console << "error reading " << label << " from storage content file " << fileName << "\n";
  throw 71;
}

}  // namespace

// Appended to the staged storage content file (a copy of the present one when the routing did
// not write its section), which takes its place with the rest of the state at the end of the
// tear-down; a failure ends the run with 61 once the tear-down is done.
void bodenmodellklasse::SaveStorageSection() {
  FileHandle file =
      OpenOutputFile(console(), StagedPath(console(), storageFileName, true), "a");
  if (!file) {
    const int error = errno;
    console() << "error opening storage content file " << storageFileName
              << " for the soil section\n"
              << SystemReason(error) << "\n";
    StagedFileFailed(61);
    return;
  }
  std::FILE* out = file.get();
  errno = 0;
  const int n = subbasinCount;
  std::fprintf(out, "[soil_model]\n%d (number of subasins)\n", n);
  for (int i = 1; i <= n; ++i) {
    std::fprintf(out, "%.0f\t", parameters.code[static_cast<std::size_t>(i)]);
  }
  std::fprintf(out, "(code)\n");
  for (const StoredRow& row : kStoredRows) {
    const std::vector<float>& values = parameters.*row.values;
    for (int i = 1; i <= n; ++i) std::fprintf(out, "%.9g\t", values[static_cast<std::size_t>(i)]);
    std::fprintf(out, "(%s:\t%s)\n", row.label, row.meaning);
  }
  for (int i = 1; i <= n; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    const int zones = static_cast<int>(maxzeit[at]);
    std::fprintf(out, "%d %d (zone %d and maxzeit)\n", i, zones, i);
    for (int k = 1; k <= zones; ++k) {
      const zonerecord& zone = zoneFZT[at][static_cast<std::size_t>(k)];
      std::fprintf(out,
                   "%.17g %.17g %.17g %.17g %.17g (zoneFZT.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                   zone.n, zone.sx, zone.zonenwert, zone.rel, zone.RelCellSum);
    }
    std::fprintf(out, "%.9g %.9g (QDd[%d])\n", QDd[at], QD[at], i);
  }
  std::fprintf(out, "\n");
  // Behind the section, so that readers of the sections pass over it. Without a step the
  // state is still the one read.
  if (!WriteStateDate(out, currentDate) && storedDate) WriteStateDate(out, *storedDate);
  int error = std::ferror(out) != 0 ? (errno != 0 ? errno : EIO) : 0;
  if (!CloseFile(file) && error == 0) error = errno;
  if (error != 0) {
    console() << "write error " << storageFileName << " ! (61)\n" << SystemReason(error) << "\n";
    StagedFileFailed(61);
  }
}

void bodenmodellklasse::LoadStorageSection() {
  std::unique_ptr<TextReader> opened = OpenStorageContentFile(console(), storageFileName);
  TextReader& file = *opened;
  // The newest section: a run without routing appends its section to the older ones.
  SeekStorageSection(console(), file, "soil_model", StorageSectionLine::kLast);

  auto readFailure = [&](const std::string& label) {
    StoredValueMissing(console(), label, storageFileName);
  };
  std::ostream& out = console();
  auto integer = [&](int& into, const std::string& label) {
    if (!ScanStoredInteger(out, file, into)) readFailure(label);
  };
  // Queues and the direct runoff are stores (71 with the line for a number they cannot hold).
  auto store = [&](auto& into, const std::string& label) {
    if (!ScanStoredValue(out, file, into, StoredKind::kStore)) readFailure(label);
  };
  const int n = subbasinCount;
  int stored = 0;
  integer(stored, "number of subbasins");
  SkipRestOfLine(file);
  if (stored != n) ReportStorageMismatch("number of subbasins", n, stored);
  for (int i = 1; i <= n; ++i) {
    int code = 0;
    integer(code, "subbasin code");
    const int current = subbasinCodes[static_cast<std::size_t>(i)];
    if (code != current) ReportStorageMismatch("subbasin code", current, code);
  }
  SkipRestOfLine(file);
  for (const StoredRow& row : kStoredRows) {
    const std::vector<float>& values = parameters.*row.values;
    for (int i = 1; i <= n; ++i) {
      CheckStorageValue(file, &values[static_cast<std::size_t>(i)], row.label);
    }
    SkipRestOfLine(file);
  }
  for (int i = 1; i <= n; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    int zone = 0;
    int count = 0;
    integer(zone, "actual zone and maxzeit");
    integer(count, "actual zone and maxzeit");
    SkipRestOfLine(file);
    if (zone != i) ReportStorageMismatch("actual zone", i, zone);
    const int zones = static_cast<int>(maxzeit[at]);
    if (count != zones) ReportStorageMismatch("maxzeit of actual subbasin", maxzeit[at], count);
    for (int k = 1; k <= zones; ++k) {
      zonerecord& record = zoneFZT[at][static_cast<std::size_t>(k)];
      // The weights, the runoff and the shares are stores; zonenwert numbers the zone.
      const std::pair<double*, StoredKind> fields[] = {
          {&record.n, StoredKind::kStore},         {&record.sx, StoredKind::kStore},
          {&record.zonenwert, StoredKind::kSigned}, {&record.rel, StoredKind::kStore},
          {&record.RelCellSum, StoredKind::kStore}};
      int read = 0;
      for (const auto& [field, kind] : fields) {
        if (!ScanStoredValue(out, file, *field, kind)) break;
        ++read;
      }
      if (read < 5) ReportStorageMismatch(kQueueLabel, 5, read);
      SkipRestOfLine(file);
    }
    store(QDd[at], "QDd");
    std::string rest;
    const std::size_t behind = file.Tell();
    file.ReadRestOfLine(rest);
    float carried = 0;
    if (TextReader(rest).Scan("%f", {&carried}) == 1) {
      file.Seek(behind);
      store(QD[at], "QD");
      SkipRestOfLine(file);
    }
  }
  storedDate.reset();
  StepDate date;
  if (ReadStateDate(out, file, date)) {
    storedDate = date;
  } else {
    WarnOnUndatedState(out, storageFileName);
  }
}

int bodenmodellklasse::CheckStorageValue(TextReader& file, const float* current,
                                         const std::string& label) {
  float stored = 0;
  const int read = ScanStoredValue(console(), file, stored, StoredKind::kSigned) ? 1 : 0;
  if (read != 1) StoredValueMissing(console(), label, storageFileName);
  // Relative to the stored value; a stored 0 matches only 0.
  const bool same = stored != 0 ? std::fabs((static_cast<double>(stored) - *current) / stored) <=
                                      0.00001
                                : *current == 0;
  if (!same) ReportStorageMismatch(label, *current, stored);
  return read;
}

void bodenmodellklasse::ReportStorageMismatch(const std::string& label, double current,
                                              double stored) {
  quellix::ReportStorageMismatch(console(), label, current, stored);
}

}  // namespace quellix
