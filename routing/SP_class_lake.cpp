// Lakes: the lake cells, the level/volume table and the ponding water of the lake cells.
#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>

#include "framework/run_files/file_handle.h"
#include "framework/run_files/output_files.h"
#include "routing/SP_class.h"
#include "routing/lake_table.h"

namespace quellix {

namespace {

constexpr const char* kFrame = "\n\n=======================================\n";

}  // namespace

// The comparison is exact, so a cell belongs to the lake only if its code is precisely the
// reservoir's number. Rows and columns count from 1.
bool SP_class::IsLakeCell(int row, int column) const {
  return lake_.lakeCodes[row][column] == static_cast<float>(reservoirnumber);
}

// Visits the cells inside rectangle_, bounds included, so InitLake must have set the rectangle.
// The test of each cell is still needed, because other lakes or land can lie within the rectangle.
template <typename F>
void SP_class::ForLakeCells(F&& f) const {
  for (int row = rectangle_[1]; row <= rectangle_[3]; ++row) {
    for (int column = rectangle_[0]; column <= rectangle_[2]; ++column) {
      if (IsLakeCell(row, column)) f(row, column);
    }
  }
}

void SP_class::LakeSetupFault(const std::string& reason) const {
  *console_ << kFrame << "!!!! ERROR !!!! \n\n"
            << "Error in initialization for lake " << reservoirnumber << "." << std::endl
            << reason << "\n"
            << kFrame << std::endl;
  throw 213;
}

// First scans the grid for the lake's cells, checks them and finds their rectangle, then builds
// the level/volume table from them and writes it to disk. The conversions between level and volume
// depend on that table, so this has to run after SetLakeGrids and before the first step.
void SP_class::InitLake() {
  if (lakeFlag_ == 0) return;
  std::ostream& console = *console_;
  int& firstColumn = rectangle_[0];
  int& firstRow = rectangle_[1];
  int& lastColumn = rectangle_[2];
  int& lastRow = rectangle_[3];
  // The bounds start inverted, the first ones beyond the grid and the last ones at 0, so the first
  // cell found sets all four through min and max.
  firstColumn = ncols_ + 1;
  firstRow = nrows_ + 1;
  lastColumn = 0;
  lastRow = 0;
  // A code outside the zone index yields 0, the same value as without an index, so the lookup
  // never reads out of bounds.
  const auto zoneOf = [this](double code) {
    const long c = static_cast<long>(code);
    if (zoneIndex_ == nullptr || c < 0 || c >= static_cast<long>(zoneIndex_->size())) return 0;
    return (*zoneIndex_)[static_cast<std::size_t>(c)];
  };
  const int ownZone = zoneOf(subbasinCode_);
  bool first = true;
  float K = 0;
  for (int row = 1; row <= nrows_; ++row) {
    int from = 1;
    int to = ncols_;
    // Only the columns between the row's first and last entry are scanned, held to the grid. A row
    // without an entry is scanned in full.
    if (rowExtents_ != nullptr && row < static_cast<int>(rowExtents_->size())) {
      from = std::max((*rowExtents_)[row].first, 1);
      to = std::min((*rowExtents_)[row].last, ncols_);
    }
    for (int column = from; column <= to; ++column) {
      const float zone = lake_.zoneGrid[row][column];
      if (zone == static_cast<float>(nodata_) || !IsLakeCell(row, column)) continue;
      // Maximum ponding is in mm and elevation in m: 1500 mm on ground at 400 m gives a brim of
      // 401.5 m. All cells of a lake must share this brim, as one water level is applied to them
      // all.
      const double h = lake_.maxPonding[row][column] / 1000.0 + lake_.elevation[row][column];
      if (first) {
        K = static_cast<float>(h);
        first = false;
      }
      // Every cell is compared with the first one found, and a difference of up to 1 cm is
      // accepted.
      if (std::fabs(K - h) > 0.01) {
        console << kFrame << "!!!! ERROR !!!! \n\n"
                << "Error in initialization for lake " << reservoirnumber << "." << std::endl
                << "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\n"
                << "Value at row " << row << ", col " << column << " is " << h << "\n"
                << "but first value of dhm for this lake was " << K << "\n"
                << kFrame << std::endl;
        throw 213;
      }
      if (zoneOf(zone) != ownZone) {
        console << " error in routing description or LAKE grid:" << std::endl
                << " Lake " << reservoirnumber << " must be located completely within subbasin "
                << subbasinCode_ << "." << std::endl;
        throw 224;
      }
      firstRow = std::min(firstRow, row);
      firstColumn = std::min(firstColumn, column);
      lastRow = std::max(lastRow, row);
      lastColumn = std::max(lastColumn, column);
    }
  }
  if (first) LakeSetupFault("The lake has no cell in the lake grid.");

  // Brim and deepest ground of the lake, which together bound the levels of the table.
  double top = 0;
  double bottom = 9999;
  ForLakeCells([&](int row, int column) {
    const double elevation = lake_.elevation[row][column];
    top = std::max(top, lake_.maxPonding[row][column] / 1000.0 + elevation);
    bottom = std::min(bottom, elevation);
  });
  const double R = top - bottom;
  // The negated comparison also rejects a NaN depth.
  if (!(R >= 0.02)) {
    LakeSetupFault("The depth range of the lake is below 0.02 m: no level/volume table.");
  }
  const LakeSegments segments = SplitDepthRange(R);
  levels_ = TableLevels(top, segments);
  volumes_.assign(levels_.size(), 0.0);
  const double area = CellArea();
  // The volume at a level is the water column over each cell lying below it. For a cell of 100 m x
  // 100 m at 400.2 m and a level of 401 m that is 0.8 x 10000 = 8000 m3. Volumes cannot rise while
  // the levels fall, so both lists suit a descending lookup in either direction.
  for (std::size_t m = 0; m < levels_.size(); ++m) {
    const double L = levels_[m];
    double volume = 0;
    ForLakeCells([&](int row, int column) {
      const double elevation = lake_.elevation[row][column];
      if (elevation < L) volume += (L - elevation) * area;
    });
    volumes_[m] = volume;
  }

  char name[32];
  // Lake 7 writes W_V_Table_07.dat. The name is relative, so the file lands in the working
  // directory.
  std::snprintf(name, sizeof name, "W_V_Table_%02d.dat", reservoirnumber);
  std::ostringstream table;
  table << "waterlevel-volume-table lake " << reservoirnumber << "\n"
        << "Level[m a.s.l.]\tVolume[m^3]\n";
  for (std::size_t m = 0; m < levels_.size(); ++m) table << levels_[m] << "\t" << volumes_[m] << "\n";
  const std::string text = table.str();
  FileHandle file = OpenFile(name, "w", 225);
  bool written = static_cast<bool>(file);
  if (written) written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  // The file is closed first, even after a failed write, and a failing close counts as an error,
  // because buffered data may only reach the disk then.
  if (!CloseFile(file) || !written) {
    console << "error opening " << name << " for writing the waterlevel-volume-relation to disk."
            << "\n";
    throw 225;
  }
}

double SP_class::VolumeToLevel(double volume) const {
  if (lakeFlag_ == 0) return 0;
  return InterpolateDescending(volumes_, levels_, volume);
}

// The reverse of VolumeToLevel over the same two tables; UpdateLakeVolume uses it to get a volume
// from a cell's water level.
double SP_class::LevelToVolume(double level) const {
  if (lakeFlag_ == 0) return 0;
  return InterpolateDescending(levels_, volumes_, level);
}

// Sums the ponded water into entry 0 and forms volume-weighted mean concentrations in the others.
// into needs tracerCount_ + 1 entries; its former values are cleared.
double SP_class::VolumeFromPonding(std::vector<double>& into) const {
  if (lakeFlag_ == 0) return 0;
  std::fill(into.begin(), into.end(), 0.0);
  const double cell = static_cast<double>(cellsize_);
  ForLakeCells([&](int row, int column) {
    const double p = lake_.ponding[row][column];
    if (!(p > 0)) return;
    // Cell side in m and ponding in mm: 100 x (100 x 250 / 1000) = 2500 m3 for 250 mm on a 100 m
    // cell.
    const double d = cell * (cell * p / 1000);
    into[0] += d;
    for (int k = 1; k <= tracerCount_; ++k) into[k] += d * lake_.tracers[k][1][row][column];
  });
  // Up to here the entries hold concentration times volume. Dividing by the total gives the mean,
  // and a dry lake gets 0.
  for (int k = 1; k <= tracerCount_; ++k) into[k] = into[0] > 0 ? into[k] / into[0] : 0.0;
  return into[0];
}

// Spreads the volume over the lake cells as one flat water surface. Only the volume comes from the
// argument; the concentrations are taken from content.
void SP_class::SetPondingFromLevel(double volume) {
  if (lakeFlag_ == 0) return;
  const double L = VolumeToLevel(volume);
  // Rounded to float like the elevation. A level that rounds to a cell's elevation leaves the cell
  // dry, and wherever the test holds the depth L - elevation is above 0.
  const float level = static_cast<float>(L);
  ForLakeCells([&](int row, int column) {
    const float elevation = lake_.elevation[row][column];
    const bool wet = level > elevation;
    lake_.ponding[row][column] = wet ? static_cast<float>((L - elevation) * 1000) : 0.0f;
    for (int k = 1; k <= tracerCount_; ++k) {
      lake_.tracers[k][1][row][column] = wet ? static_cast<float>(content[k]) : 0.0f;
    }
  });
}

// Takes the lake's state back from the grids. One wet cell is enough because the surface is level:
// 500 mm on ground at 400.2 m means a level of 400.7 m, and the table gives the volume. The search
// ends at the first wet cell.
void SP_class::UpdateLakeVolume() {
  if (lakeFlag_ == 0) return;
  for (int row = rectangle_[1]; row <= rectangle_[3]; ++row) {
    for (int column = rectangle_[0]; column <= rectangle_[2]; ++column) {
      if (!IsLakeCell(row, column)) continue;
      const double p = lake_.ponding[row][column];
      if (!(p > 0)) continue;
      content[0] = LevelToVolume(p / 1000 + lake_.elevation[row][column]);
      for (int k = 1; k <= tracerCount_; ++k) content[k] = lake_.tracers[k][1][row][column];
      return;
    }
  }
  // Without a wet cell the lake is empty, and its concentrations are cleared along with the
  // volume.
  std::fill(content.begin(), content.end(), 0.0);
}

// Adds to terms_, so the terms must be zeroed before, as ComputeBalance does. It also has to run
// before the ponding is levelled again, since it counts the cells that are wet at that moment.
void SP_class::ComputeLakeTerms(double dt) {
  const double a = CellArea();
  const bool withGroundwater = lake_.downwardFlux != nullptr && lake_.baseflow != nullptr;
  ForLakeCells([&](int row, int column) {
    if (!(lake_.ponding[row][column] > 0)) return;
    // mm times m2 over 1000 gives m3: 2 mm on 10000 m2 are 20 m3.
    terms_[kETR].m3 += lake_.evaporation[row][column] * a / 1000;
    if (withGroundwater) {
      const double v = lake_.downwardFlux[1][row][column];
      // A flux of practically 0 means no exchange was given for the cell, so its baseflow is used
      // instead, with a minus sign because it leaves the lake. Both are rates per second, hence 60
      // x dt.
      if (std::fabs(v) > 1e-10) {
        terms_[kQGW].m3 += v * a * 60 * dt;
      } else {
        terms_[kQGW].m3 -= lake_.baseflow[row][column] * a * 60 * dt;
      }
    }
    terms_[kPREC].m3 += lake_.waterInput[row][column] * a / 1000;
  });
}

// Returns 0 for a dry lake; ComputeBalance then sets the mm values to 0 instead of dividing by the
// area.
double SP_class::PondedArea() const {
  double area = 0;
  ForLakeCells([&](int row, int column) {
    if (lake_.ponding[row][column] > 0) area += CellArea();
  });
  return area;
}

}  // namespace quellix
