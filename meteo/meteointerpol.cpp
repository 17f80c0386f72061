/*
 * Sets up one meteorological input from its section of the control file and then answers for its
 * dates, files, outputs and memory. Build copies the run's arguments, looks up the cell grids,
 * reads the section and only then registers the result grid, opens the statistics and prepares
 * what the chosen method needs, so its later steps rest on values read by the earlier ones. The
 * matrices belong to this object while the shared grid table holds pointers into them, so freeing
 * a matrix and releasing its table entry go together. Set-up failures leave the constructor as int
 * codes.
 */
#include "meteo/meteointerpol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <ostream>
#include <stdexcept>

#include "framework/build_stamp.h"
#include "framework/parallel.h"
#include "framework/text/text_format.h"

namespace quellix {

namespace {

constexpr const char* kMethodPrompt =
    "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] 7 [bicubic "
    "spline] 8 [SPLINERES] 9 [ReadGrid] for ";

// Optional setting on a station file's line, looked for anywhere in that line; the number has to
// follow the equals sign.
constexpr const char* kAdditionalColumnsKey = "AdditionalColumns=";

// A fixed character list gives the same answer in every locale and also takes negative char
// values, for which std::isspace is undefined.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Text between the first non-blank character and the next blank: "  t.dat 5" has begin 2 and end 7
// and gives "t.dat". A blank line gives an empty string, because begin then equals the line's
// size.
std::string FirstWord(const std::string& line) {
  std::size_t begin = 0;
  while (begin < line.size() && IsSpace(line[begin])) ++begin;
  std::size_t end = begin;
  while (end < line.size() && !IsSpace(line[end])) ++end;
  return line.substr(begin, end - begin);
}

}  // namespace

// An int thrown by Build is passed on as the error code it is; any other exception, such as the
// invalid_argument for absent catchment cells, becomes code 103. Callers therefore have to catch
// only int.
meteointerpol::meteointerpol(const MeteoArguments& arguments, const std::string& name)
    : modelobject(*arguments.console, arguments.controlFileName) {
  objectName_ = name;
  // The destructor does not run for an object whose constructor throws, yet the matrix members are
  // destroyed. The table entries pointing into them must be released here, before the exception
  // leaves.
  try {
    Build(arguments);
  } catch (int) {
    ReleaseRegisteredGrids();
    throw;
  } catch (...) {
    ReleaseRegisteredGrids();
    throw 103;
  }
}

// Sets the name and nothing else: Build is not run, so no section is read and no grid is
// registered.
meteointerpol::meteointerpol(std::ostream& console, const std::string& name)
    : modelobject(console, "") {
  objectName_ = name;
}

meteointerpol::~meteointerpol() = default;

// The order matters. The number of regions must be known before the control section is read,
// because the section holds one regression file name per region, and the method read there decides
// which set-up steps run at the end.
void meteointerpol::Build(const MeteoArguments& a) {
  PrintBuildStamp(console(), "meteoint");

  registry_ = a.registry;
  registrySize_ = a.registrySize;
  reportInterval = a.reportInterval;
  minToIntEnd = a.minToIntEnd;
  outputListCount = a.outputListCount;
  outputListCodes = a.outputListCodes;
  // The list is used from element 1; element 0 carries the number of codes. An empty vector has no
  // element 0 to write to, hence the test.
  if (outputListCodes != nullptr && !outputListCodes->empty()) (*outputListCodes)[0] = outputListCount;
  gridTable = a.gridTable;
  resultGridIndex_ = a.resultGridIndex;
  zoneIndex = a.zoneIndex;
  zoneRecords = a.zoneRecords;
  rowExtents = a.rowExtents;
  zoneCount = a.zoneCount;
  largestZoneCode = a.largestZoneCode;
  regionRecords_ = a.regionRecords;
  regionCount_ = a.regionCount;
  largestRegionCode_ = a.largestRegionCode;
  regionIndex_ = a.regionIndex;
  SetGeometry(a.ncols, a.nrows, a.xll, a.yll, a.cellsize, a.nodata);
  startDate = a.start;
  SetEndDate(a.end.year, a.end.month, a.end.day, a.end.hour);
  latitude_ = a.latitude;
  landuseTable = a.landuseTable;
  multilayerTable = a.multilayerTable;
  elevation_ = gridTable->ElevationEntry().grid_data;
  zoneGrid_ = gridTable->ZoneGridEntry().grid_data;
  catchmentCells_ = a.catchmentCells;
  if (catchmentCells_ == nullptr) {
    throw std::invalid_argument("a meteorological input needs the catchment's cells");
  }
  // -1 says that no rotated coordinate grid is registered. ReleaseRegisteredGrids passes over
  // indices below 1, and FreeMemory frees these grids only for an index above 0.
  rotatedXIndex_ = -1;
  rotatedYIndex_ = -1;

  // FindGrid gives 0 for a grid that is not in the table. The cell weights of the statistics come
  // from this grid, so the set-up cannot go on without it.
  if (FindGrid("RelCellArea") == 0) {
    console() << "\n-----------------------------------------------------------\n"
                 "Quellix no longer works without a RelCellArea-Grid.\n"
                 "If this message appears, then something is wrong with the code,\n"
                 "so please contact the author.\n"
                 "-----------------------------------------------------------\n\n";
    throw 74;
  }
  weightGrid = (*gridTable)[RequireGrid("RelCellArea")].grid_data;
  coordX_ = (*gridTable)[RequireGrid("CoordX")].grid_data;
  coordY_ = (*gridTable)[RequireGrid("CoordY")].grid_data;
  // The rotated coordinates start out as the plain ones, so code reading them works without a
  // rotation. FreeMemory points them back here when the rotated grids go.
  cellXRotated_ = coordX_;
  cellYRotated_ = coordY_;

  // Region grids; without a region table (no region grid: none, or an empty one) the input has
  // one regression region.
  if (regionIndex_ != nullptr && !regionIndex_->empty()) {
    regressionRegions_ = regionCount_;
    regionGridIndex_[0] = FindGrid("regression_regions");
    regionWeightIndex_[0] = FindGrid("regression_weights1");
    // A cell blends as many regions as exist, up to three. With two regions the second pair of
    // grids is looked up and the third is not; with five regions all three pairs are.
    if (regressionRegions_ > 1) {
      regionGridIndex_[1] = FindGrid("regression_regions2");
      regionWeightIndex_[1] = FindGrid("regression_weights2");
    }
    if (regressionRegions_ > 2) {
      regionGridIndex_[2] = FindGrid("regression_regions3");
      regionWeightIndex_[2] = FindGrid("regression_weights3");
    }
  } else {
    regressionRegions_ = 1;
  }

  ReadControlSection();
  RegisterResultGrid();
  if (scenarioUse_ == 1 && (scenarioMethod_ == 5 || scenarioMethod_ == 6)) {
    // The month grid takes the table entry straight after the result grid, so the result grid has
    // to be registered first.
    scalingGridIndex_ = resultGridIndex_ + 1;
    LoadScalingGrid(startDate.month);
  }

  // A date of -N - 1 lies below the valid range and marks that no step has been read: a nodata
  // value of 9999 sets all four fields to -10000.
  const int noDate = -inputNodataWhole_ - 1;
  currentDate = StepDate{noDate, noDate, noDate, noDate};
  dataEnded_ = false;

  // The description goes into the statistics header, so it is built before OpenStatistics. It also
  // stops an unknown method with code 53 before stations or regressions are set up for it.
  BuildDescription();
  OpenStatistics();

  if (IsStationMethod(method_)) SetUpStations();
  KeepCellStores();
  if (method_ == kMethodRegression || method_ == kMethodIdwRegression) SetUpRegression();
  if (method_ == kMethodReadGrid) SetUpGridList();
  // Has to follow SetUpStations, because the data step length is taken from the first station
  // file.
  ceiling_ = QuantityCeiling(objectName_, DataStepMinutes(), latitude_);
}

// The section has no keys for its values; they are told apart by position alone. A read added,
// dropped or moved here shifts the meaning of everything after it in existing control files.
void meteointerpol::ReadControlSection() {
  if (!OpenControlFile()) {
    console() << "error opening " << controlFileName << "\n";
    throw 28;
  }
  TextReader& file = *controlFile;
  SeekSection(Printf("[%s]", objectName_.c_str()), true);

  ReadValue(file, "%d", &method_, kMethodPrompt);
  const int stationLines = StationFileCount(method_);
  stationLines_.assign(static_cast<std::size_t>(stationLines), {});
  // Each station file takes a whole line, with the path as its first word. Reading by line keeps
  // an optional column setting from being taken for the next value.
  for (int k = 0; k < stationLines; ++k) {
    std::string line;
    file.ReadRestOfLine(line);
    StationFileSet::FileLine& entry = stationLines_[static_cast<std::size_t>(k)];
    entry.path = FirstWord(line);
    if (entry.path.empty()) {
      console() << "error reading station data file name nr. " << k << " for interpolation of "
                << objectName_ << "\n";
      throw 49;
    }
    // For "t.dat AdditionalColumns=2" the key is found at 6 and the rest is "2", so the entry gets
    // 2 columns. Without the key, or without a number after it, the entry keeps its default.
    const std::size_t key = line.find(kAdditionalColumnsKey);
    if (key != std::string::npos) {
      int columns = 0;
      const std::string rest = line.substr(key + std::char_traits<char>::length(kAdditionalColumnsKey));
      if (std::sscanf(rest.c_str(), "%d", &columns) == 1) entry.additionalColumns = columns;
    }
  }

  // One name is read per region whatever the method, so the section must hold these names even for
  // an input that uses no regression. The max keeps a negative count from turning into a huge
  // unsigned size.
  regressionFiles_.assign(static_cast<std::size_t>(std::max(regressionRegions_, 0)), {});
  for (std::string& regressionFile : regressionFiles_) {
    ReadValue(file, "%s", &regressionFile, "name of the regression file in ");
  }
  ReadValue(file, "%s", &resultGridFile_, "name of the result grid in ");
  ReadValue(file, "%d", &writeCode_, "grid write code for result grid in ");
  ReadValue(file, "%f", &scaling_, "scaling factor for ");
  ReadValuePair(file, "%s%d", &statisticsFile_, &statisticsCode_,
                "name of the statistic result file in ");
  ReadValue(file, "%f", &inputNodata_, "nodata value in ");
  // Truncated, and held to where the date -N - 1 stays an int (a nodata of 1e20 or NaN is read).
  constexpr double kWholeLimit = 2147483646.0;
  // The clamp comes before the cast because converting a double outside the int range is
  // undefined. 9999.7 becomes 9999, NaN becomes 0, and 1e20 becomes 2147483646, whose date
  // -2147483647 still fits.
  inputNodataWhole_ =
      std::isnan(inputNodata_)
          ? 0
          : static_cast<int>(std::clamp(static_cast<double>(inputNodata_), -kWholeLimit, kWholeLimit));
  ReadValue(file, "%f", &idwPower_, "idw-weight in ");
  ReadValue(file, "%f", &idwFraction_, "fraction of idw on weighted interpolation (method 3)");
  ReadValue(file, "%f", &maximumDistance_, "maximum distance in ");
  ReadValue(file, "%f", &slope_, "slope of the main axis of the anisotropy ellipse in ");
  ReadValue(file, "%f", &ratio_, "anisotropy b/a in ");
  ReadValue(file, "%f", &limits_.lowerLimit, "lower limit of results in ");
  ReadValue(file, "%f", &limits_.lowerReplacement, "upper limit of results in ");
  ReadValue(file, "%f", &limits_.upperLimit, "lower replacement for limit-exceeding results in ");
  ReadValue(file, "%f", &limits_.upperReplacement,
            "upper replacement for limit-exceeding results in ");
  ReadValue(file, "%d", &scenarioUse_, "SzenUse in ");
  if (scenarioUse_ == 1) ReadScenarioSettings(file);
  CloseControlFile();
}

// Reads the method, then for methods 5 and 6 the twelve month grid names, then the row count and
// the rows. As the names stand before the count, names given with another method would be read as
// the count and fail.
void meteointerpol::ReadScenarioSettings(TextReader& file) {
  ReadValue(file, "%d", &scenarioMethod_, "SzenMeth in ");
  if (scenarioMethod_ == 5 || scenarioMethod_ == 6) {
    // Thirteen elements let months 1 to 12 serve as indices directly; element 0 stays empty.
    monthGridFiles_.assign(13, {});
    for (int m = 1; m <= 12; ++m) {
      if (file.Scan("%s", {&monthGridFiles_[m]}) != 1) {
        console() << "error in the control file: scenariogrid for month " << m << " in "
                  << objectName_
                  << " not found!\nThere have to be exactly 12 filenames after the sceario "
                     "application mode\nreferring to each of the 12 months if using scenario "
                     "method 5.\nHowever, if methods 0..4 are used, NO FILENAMES are allowed "
                     "there\n (for backwards compatibility reasons)\n";
        throw 17;
      }
      file.ReadRestOfLine(lineBuffer);
    }
  }
  ReadValue(file, "%d", &scenarioRows_, "SzenNum in ");
  // Without rows the table's value is 0: adding it changes nothing, multiplying by it would
  // silently zero the variable.
  const bool multipliesByRows = scenarioMethod_ != 1 && scenarioMethod_ != 5 && scenarioMethod_ != 6;
  // Methods 1, 5 and 6 get past this without rows; for them the table simply stays empty.
  if (multipliesByRows && scenarioRows_ < 1) {
    console() << "\nerror! scenario method " << scenarioMethod_ << " in " << objectName_
              << " multiplies by the values of the scenario-data rows, but SzenNum is "
              << scenarioRows_ << ": at least one row is needed!\n";
    throw 48;
  }
  if (scenarioRows_ < 1) return;
  // Rows are kept as they are read, so a count beyond the rows given costs no memory.
  std::vector<std::array<float, 15>> rows;
  for (int i = 1; i <= scenarioRows_; ++i) {
    // Indexed 1..14 like the table; element 0 is filled with 0 and not used.
    std::array<float, 15>& read = rows.emplace_back();
    read.fill(0);
    for (int j = 1; j <= 14; ++j) {
      float value = 0;
      if (file.Scan("%f", {&value}) != 1) {
        console() << "\nerror! scenario-data row " << i << ", column " << j << " in "
                  << objectName_ << ": read error!";
        throw 48;
      }
      // Method 3 gives percentages of change; they are kept as factors.
      if (scenarioMethod_ == 3 && j >= 3) value = value / 100 + 1;
      // Under method 3 a change of 10 in column 3 arrives here as 1.1 and one of -20 as 0.8.
      // Columns 1 and 2 are the row's coordinates and are not converted.
      read[static_cast<std::size_t>(j)] = value;
    }
    file.ReadRestOfLine(lineBuffer);
  }
  // Fourteen columns are read but fifteen allocated: element 15 holds the current day's value that
  // ScenarioValue returns, and it is not set here.
  scenarioTable_ = matrix(1, scenarioRows_, 1, 15);
  for (int i = 1; i <= scenarioRows_; ++i) {
    const std::array<float, 15>& read = rows[static_cast<std::size_t>(i - 1)];
    for (int j = 1; j <= 14; ++j) scenarioTable_[i][j] = read[static_cast<std::size_t>(j)];
  }
}

// The table receives the row pointers of resultGrid_, not a copy made here, so the matrix has to
// stay allocated for as long as the entry is registered.
void meteointerpol::RegisterResultGrid() {
  resultGrid_ = matrix(1, nrows, 1, ncols);
  RegisterGrid(resultGridIndex_, resultGridFile_, resultGrid_.rows(), nullptr, 1, objectName_,
               writeCode_);
  float** cells = resultGrid_.rows();
#pragma omp parallel for schedule(runtime) QUELLIX_ROW_TEAM(nrows, ncols)
  // Cells start as nodata, so one that no step computes does not show an arbitrary number. Each
  // thread writes only its own rows and needs no lock.
  for (int row = 1; row <= nrows; ++row) {
    for (int column = 1; column <= ncols; ++column) cells[row][column] = nodata;
  }
}

// The month grid of scenario methods 5 and 6, in the entry after the result grid.
void meteointerpol::LoadScalingGrid(int month) {
  // The name marks the entry as this input's own. When a later month is loaded, an entry already
  // bearing it may be taken again; a different name there, or an index at the end of the table,
  // ends with code 12.
  const std::string name = "scalinggrid_" + objectName_;
  if (scalingGridIndex_ >= GridTable::kFull ||
      ((*gridTable)[scalingGridIndex_].grid_name && *(*gridTable)[scalingGridIndex_].grid_name != name)) {
    console() << "no more free grids in memeory, (max. " << GridTable::kFull << ")!\n";
    throw 12;
  }
  // On a change of month the old matrix is freed and its entry released before the new grid is
  // read into the same place.
  if (scalingGrid_) {
    FreeMatrix(scalingGrid_);
    ReleaseGrid(scalingGridIndex_);
  }
  // The file list is indexed by month from 1 to 12, so the month is normalised before it is used
  // as an index.
  scalingMonth_ = NormalMonth(month);
  const std::string& path = monthGridFiles_[static_cast<std::size_t>(scalingMonth_)];
  ReadGridFile(path, scalingGrid_, 1, true, true);
  RegisterGrid(scalingGridIndex_, path, scalingGrid_.rows(), nullptr, 1, name, 0);
}

void meteointerpol::BuildDescription() {
  const char* name = objectName_.c_str();
  const char* control = controlFileName.c_str();
  const char* zones = gridTable->ZoneGridEntry().file_name.c_str();
  // An empty path and 0 columns stand in where the method has fewer than two station files, so the
  // cases below never index past the end of stationLines_.
  const char* first = stationLines_.empty() ? "" : stationLines_[0].path.c_str();
  const int firstColumns = stationLines_.empty() ? 0 : stationLines_[0].additionalColumns;
  const char* second = stationLines_.size() > 1 ? stationLines_[1].path.c_str() : "";
  const int secondColumns = stationLines_.size() > 1 ? stationLines_[1].additionalColumns : 0;
  switch (method_) {
    case kMethodIdw:
      description_ = Printf(
          "%s interpolated with idw from %s, zones from %s, weighting = %4.1f,  maxentf = %8.0f, "
          "control file %s, additional columns: %d",
          name, first, zones, idwPower_, maximumDistance_, control, firstColumns);
      break;
    case kMethodRegression:
      description_ = Printf("%s interpolated with regression from ", name);
      // The text so far goes back in as the first argument, so it grows by one file each turn:
      // files a and b leave it ending in "a, b," before the zones are added.
      for (const std::string& regressionFile : regressionFiles_) {
        description_ = Printf("%s %s,", description_.c_str(), regressionFile.c_str());
      }
      description_ = Printf("%s zones from %s, control file: %s", description_.c_str(), zones, control);
      break;
    case kMethodIdwRegression:
      description_ = Printf(
          "%s interpolated with idh+regression from %s, zones from %s,weighting = %4.1f, "
          "fraction distance: = %4.1f max distance = %8.0f, control file %s, additional "
          "columns: %d",
          name, first, zones, idwPower_, idwFraction_, maximumDistance_, control, firstColumns);
      break;
    case kMethodThiessen:
      description_ = Printf(
          "%s interpolated with Thiessen from %s, zones from %s, control file %s, additional "
          "columns: %d",
          name, first, zones, control, firstColumns);
      break;
    case kMethodBilinear:
      description_ = Printf(
          "%s interpolated with bilinear interpolation from %s, zones from %s, control file %s, "
          "additional columns: %d",
          name, first, zones, control, firstColumns);
      break;
    case kMethodBilinearResiduals:
      description_ = Printf(
          "%s interpolated with bilinear interpolation of gradients (%s, add. col.: %d) and "
          "residuals (%s, add. col.: %d), linearly combined, zones from %s, control file %s",
          name, first, firstColumns, second, secondColumns, zones, control);
      break;
    case kMethodSpline:
      description_ = Printf(
          "%s interpolated with bicubic spline interpolation (%s, add. col.: %d), zones from %s, "
          "control file %s",
          name, first, firstColumns, zones, control);
      break;
    case kMethodSplineResiduals:
      description_ = Printf(
          "%s interpolated with bicubic spline interpolation of gradients (%s, add. col.: %d) "
          "and residuals (%s, add. col.: %d), linearly combined, zones from %s, control file %s",
          name, first, firstColumns, second, secondColumns, zones, control);
      break;
    case kMethodReadGrid:
      description_ = Printf(
          "%s read in from grids containing already interpolated data (%s, add. col.: %d) zones "
          "from %s, control file %s",
          name, first, firstColumns, zones, control);
      break;
    default:
      console() << "error! interpolation method has to range from 1..9 (here: " << method_
                << ")\n";
      // The result grid is already registered when this is thrown; the constructor's handler takes
      // it out of the table again.
      throw 53;
  }
}

void meteointerpol::OpenStatistics() {
  // The statistics sum into their own copy of the zone list, so the zone list keeps its areas.
  statisticRecords_.assign(static_cast<std::size_t>(std::max(zoneCount, 0)) + 1, zonerecord{});
  if (zoneRecords != nullptr) {
    // Bounded by the zone count and by the size of the given list, whichever ends first. Records
    // without a counterpart keep their zero-initialised contents.
    for (int k = 0; k <= zoneCount && k < static_cast<int>(zoneRecords->size()); ++k) {
      statisticRecords_[k].zonenwert = (*zoneRecords)[k].zonenwert;
      statisticRecords_[k].rel = (*zoneRecords)[k].rel;
    }
  }
  int code = 0;
  statistics_ = std::make_unique<zonalstatistic>(
      code, console(), weightGrid, nrows, ncols, statisticRecords_.data(), zoneCount,
      statisticsCode_, 3, statisticsFile_, outputListCount,
      outputListCodes != nullptr && !outputListCodes->empty() ? outputListCodes->data() : nullptr);
  // The statistics report a failed set-up through code. Throwing it as an int lets the constructor
  // pass it on unchanged.
  if (code != 0) throw code;
  statistics_->WriteHeader(description_, "", registry_ != nullptr ? registry_->data() : nullptr,
                           registry_ != nullptr ? registrySize_ : 0);
}

// Builds what the zone sums need on the first call with active statistics and reuses it later. The
// parts depend on each other in this order: the cells are made from the layout, the weights are
// taken into the cells, and the partial sums are laid over both.
void meteointerpol::TakeZoneSums() {
  if (!statistics_->IsActive()) return;
  KeptZoneSums& kept = zoneSums_;
  try {
    if (!kept.layout) {
      kept.layout = InputZoneLayout::Shared(*catchmentCells_, zoneGrid_, zoneIndex);
      kept.cells = InputZoneCells::Shared(kept.layout, weightGrid);
    }
    // The statistics of the inputs sharing the cells weigh alike: by the same weight grid.
    if (kept.cells->Stale()) {
      // The weights are taken again only when the cells report themselves stale, not at every
      // call.
      kept.cells->Take(*gridTable, [&](int row, int column) {
        return statistics_->CellWeight(row, column);
      });
    }
    // The layout of the partial sums is made once and survives a renewal of the weights.
    if (!kept.partials.Laid()) kept.partials.Lay(kept.layout->Layout(), {&kept.cells->Cells()});
  } catch (const std::bad_alloc&) {
    // Running out of memory goes through the model's own memory error instead of leaving as
    // bad_alloc.
    MemoryError(1);
  }
}

// After a failed construction no grid-table entry may point into this object's matrices.
void meteointerpol::ReleaseRegisteredGrids() {
  // Build may have failed before the table was assigned; then nothing was registered.
  if (gridTable == nullptr) return;
  auto release = [&](int index, Matrix<float>& grid) {
    if (!grid || index < 1 || index >= GridTable::kFull) return;
    // An index alone does not prove registration, since the failure may have come between
    // allocating the matrix and entering it. Only an entry that really points at this matrix is
    // released, so another object's grid in that place is left alone.
    if ((*gridTable)[index].grid_data == grid.rows()) ReleaseGrid(index);
  };
  release(resultGridIndex_, resultGrid_);
  release(scalingGridIndex_, scalingGrid_);
  release(rotatedXIndex_, rotatedX_);
  release(rotatedYIndex_, rotatedY_);
}

// Before the first step all four fields hold the invalid date -N - 1 set by Build.
void meteointerpol::GetDate(int& hour, int& day, int& month, int& year) const {
  hour = currentDate.hour;
  day = currentDate.day;
  month = currentDate.month;
  year = currentDate.year;
}

int meteointerpol::IsFinished() const { return dataEnded_ ? 1 : 0; }

// One file at its last record is enough, however many records the others still have: with idw and
// regression combined, an exhausted regression file ends the input although the station file goes
// on.
int meteointerpol::IsLastRecord() const {
  if (dataEnded_ || currentDate.key() >= endKey) return 1;
  const bool last =
      (IsStationMethod(method_) && stations_.IsLastRecord(endKey)) ||
      ((method_ == kMethodRegression || method_ == kMethodIdwRegression) &&
       regressions_.IsLastRecord(method_ == kMethodIdwRegression, currentDate, endKey)) ||
      (method_ == kMethodReadGrid && gridList_ && gridList_->IsLastRow(endKey));
  return last ? 1 : 0;
}

// Names the files that are at their last record, but only if one other than the first station file
// is among them. The first station file ending alone gives an empty string; both ending gives
// "station file a, second station file b".
std::string meteointerpol::LastRecordFiles() const {
  if (dataEnded_ || currentDate.key() >= endKey) return "";
  std::string files;
  bool besidesFirst = false;
  const auto add = [&](const char* kind, const std::string& path, bool first) {
    files += (files.empty() ? "" : ", ") + std::string(kind) + path;
    besidesFirst = besidesFirst || !first;
  };
  if (IsStationMethod(method_)) {
    for (int k = 0; k < stations_.fileCount(); ++k) {
      const StationFile& file = stations_.file(k);
      if (!file.IsLastRecord(endKey)) continue;
      add(k == 0 ? "station file " : "second station file ", file.path(), k == 0);
    }
  }
  if (method_ == kMethodRegression || method_ == kMethodIdwRegression) {
    for (int region = 1; region <= regressions_.regionCount(); ++region) {
      const RegressionFile& file = regressions_.file(region);
      // Only for pure regression does the first region's file decide the end of the data; the
      // combined method leaves that to the station file.
      const bool judgesEnd = method_ == kMethodRegression && region == 1;
      if (file.IsLastRecord(judgesEnd, endKey, currentDate)) {
        add("regression file ", file.path(), false);
      }
    }
  }
  // A grid list is the only file of its input, which its name says.
  return besidesFirst ? files : "";
}

int meteointerpol::SetEndToCurrentDate() {
  return SetEndDate(currentDate.year, currentDate.month, currentDate.day, currentDate.hour);
}

// k counts from 0 and gives null outside the range. The pointer leads into stations_, which
// FreeMemory replaces, so it must not be kept beyond that.
StationFile* meteointerpol::StationFileAt(int k) {
  if (k < 0 || k >= stations_.fileCount()) return nullptr;
  return &stations_.file(k);
}

// Regions count from 1, unlike the station files; 0 and numbers above the count give null. The
// pointer is lost when FreeMemory replaces regressions_.
RegressionLine* meteointerpol::RegressionLineAt(int region) {
  if (region < 1 || region > regressions_.regionCount()) return nullptr;
  return &regressions_.line(region);
}

// The object passes itself as the receiver of the calls, so the grid is written directly. Another
// receiver given to ResultGridOutputs gets the same calls instead.
void meteointerpol::WriteResultGrid() { ResultGridOutputs(*this); }

void meteointerpol::ResultGridOutputs(OutputCalls& calls) const {
  if (resultGrid_) calls.WriteStatisticGrids(resultGridIndex_);
}

// The current date is the first element and counts towards the limit, so a limit of 1 gives it
// alone and 0 gives an empty list. It is also the only element once the data have ended.
std::vector<StepDate> meteointerpol::StepDatesAhead(std::size_t limit) const {
  std::vector<StepDate> dates;
  if (limit == 0) return dates;
  dates.push_back(currentDate);
  if (dataEnded_) return dates;
  // The steps go as far as every file goes; their dates are those of the file that leads.
  bool led = false;
  auto add = [&](auto&& datesAfter) {
    if (!led) {
      datesAfter(limit, dates);
      led = true;
      return;
    }
    // Starts with the current date like the leader's list, so that the two lengths compare. If the
    // leader reached 6 dates and this file only 4, the leader's first 4 remain; a longer file
    // changes nothing.
    std::vector<StepDate> others{currentDate};
    datesAfter(dates.size(), others);
    if (others.size() < dates.size()) dates.resize(others.size());
  };
  if (IsStationMethod(method_)) {
    for (int k = 0; k < stations_.fileCount(); ++k) {
      add([&](std::size_t most, std::vector<StepDate>& to) {
        stations_.file(k).DatesAfter(endKey, most, to);
      });
    }
  }
  if (method_ == kMethodRegression || method_ == kMethodIdwRegression) {
    for (int region = 1; region <= regressions_.regionCount(); ++region) {
      // Alone, the first region's records decide the end, as in NextRegressionStep.
      const bool judgesEnd = method_ == kMethodRegression && region == 1;
      add([&](std::size_t most, std::vector<StepDate>& to) {
        regressions_.file(region).DatesAfter(judgesEnd, endKey, most, to);
      });
    }
  }
  if (method_ == kMethodReadGrid && gridList_) {
    add([&](std::size_t most, std::vector<StepDate>& to) {
      gridList_->DatesAfter(endKey, most, to);
    });
  }
  return dates;
}

void meteointerpol::FlushStatistics() {
  if (statistics_) statistics_->Flush();
}

// 0 stands for an input without station files.
int meteointerpol::DataStepMinutes() const {
  return stations_.fileCount() > 0 ? stations_.file(0).startStepMinutes() : 0;
}

// Each warning sums up what was tallied over the whole run and is left out when its count is 0.
void meteointerpol::ReportStationValues() {
  for (int k = 0; k < stations_.fileCount(); ++k) stations_.file(k).ReportSignedNodataValues();
  // Returns the console so that each caller can carry on the sentence it has begun.
  const auto counted = [&](const StationValueTally& tally) -> std::ostream& {
    return console() << "warning: " << tally.count
                     << (tally.count == 1 ? " station value of " : " station values of ")
                     << objectName_;
  };
  const auto first = [&](const StationValueTally& tally) {
    return ", the first at station " + std::to_string(tally.firstStation) + " on " +
           DateText(tally.firstDate) + ", the farthest out ";
  };
  if (outsideLimits_.count != 0) {
    counted(outsideLimits_) << " lay outside its limits " << limits_.lowerLimit << " .. "
                            << limits_.upperLimit << first(outsideLimits_)
                            << outsideLimits_.extreme << ": the cells beyond a limit took "
                            << limits_.lowerReplacement << " or " << limits_.upperReplacement
                            << "\n";
  }
  if (aboveCeiling_.count != 0) {
    counted(aboveCeiling_) << ceiling_.OverRun(aboveCeiling_)
                           << ": the cells took them as they were\n";
  }
  if (stepsWithoutValue_.count != 0) {
    const bool one = stepsWithoutValue_.count == 1;
    // Shows what the cells really got: with nodata 9999 and a scaling of 0.1 the missing value is
    // -10000 x 0.1 = -1000. The same value passed through the limits is set against it, and a
    // difference is reported as a replacement.
    const float missing = MissingValue(inputNodata_) * scaling_;
    const float taken = ScaleAndLimit(MissingValue(inputNodata_), scaling_, limits_);
    console() << "warning: " << stepsWithoutValue_.count << (one ? " step of " : " steps of ")
              << objectName_ << " had no station value, " << (one ? "on " : "the first on ")
              << DateText(stepsWithoutValue_.firstDate) << ": the cells took the missing value "
              << missing;
    if (taken != missing) console() << ", which the limits replaced by " << taken;
    console() << (scenarioUse_ == 1 ? " before the scenario\n" : "\n");
  }
}

// The report comes first because it reads the station files, which are emptied further down.
void meteointerpol::FreeMemory() {
  // A run that never began (its set-up failed) has nothing to count.
  if (IsReady() != 0) ReportStationValues();
  // Cleared after the report, so a second call does not count the same values again.
  outsideLimits_ = StationValueTally();
  aboveCeiling_ = StationValueTally();
  stepsWithoutValue_ = StepTally();
  if (scalingGrid_) {
    FreeMatrix(scalingGrid_);
    ReleaseGrid(scalingGridIndex_);
  }
  monthGridFiles_.clear();
  scenarioTable_.reset();
  if (resultGrid_) {
    FreeMatrix(resultGrid_);
    ReleaseGrid(resultGridIndex_);
  }
  // The index tells whether a rotated grid was registered; setting it back to -1 keeps a later
  // call from releasing the entry twice.
  if (rotatedXIndex_ > 0) {
    FreeMatrix(rotatedX_);
    ReleaseGrid(rotatedXIndex_);
    rotatedXIndex_ = -1;
  }
  if (rotatedYIndex_ > 0) {
    FreeMatrix(rotatedY_);
    ReleaseGrid(rotatedYIndex_);
    rotatedYIndex_ = -1;
  }
  // These may still point into the rotated grids just freed, so they go back to the plain
  // coordinates.
  cellXRotated_ = coordX_;
  cellYRotated_ = coordY_;
  if (statistics_) {
    // The statistics are finished before the object is destroyed.
    statistics_->Finish();
    statistics_.reset();
  }
  zoneSums_ = KeptZoneSums{};
  splines_.reset();
  mesh_ = SplineMesh();
  for (std::vector<float>& nodes : splineNodes_) nodes = {};
  cellFrame_.reset();
  stationWeights_.reset();
  cornerKeys_.reset();
  bilinearFractions_.reset();
  nearestStations_ = NearestStations();
  for (std::vector<BilinearCorners>& corners : stepCorners_) corners = {};
  stations_ = StationFileSet();
  for (int k = 0; k < 2; ++k) {
    rotatedStationX_[k].clear();
    rotatedStationY_[k].clear();
    stationDistance_[k].clear();
  }
  regressions_ = RegressionFileSet();
  // Cleared together with the reference points and the regression files, so no blend outlives the
  // regions it belongs to.
  regionBlend_ = nullptr;
  regionReferences_.clear();
  gridList_.reset();
  regressionFiles_.clear();
  stationLines_.clear();
  modelobject::FreeMemory();
}

}  // namespace quellix
