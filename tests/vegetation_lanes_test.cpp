// The daily vegetation update's rows of bands on vector lanes against the same rows cell by cell
// (WriteTableRowByCells), bit for bit and change flag for change flag, in every build this
// processor runs (baseline SSE2, and AVX2 where it was built and the processor has it): runs of 1
// to 17 cells, bands, layers without vegetation and cells outside, reset days, balance periods
// reached or not (and -0, NaN), root zones that grow into the soil below and beyond it, withdraw,
// stay, or have no capacity, with and without the soil module, one to three layers; and the
// step of the balance periods.
#include "control/vegetation_lanes.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quellix {
namespace {

constexpr float N = -9999.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int kColumns = 48;
constexpr std::size_t kFamilies = defaultini::kLayerParameterGrids;

std::vector<const VegetationRowLanes*> Builds() {
  std::vector<const VegetationRowLanes*> builds{&BaselineVegetationRowLanes()};
  if (Avx2VegetationRowLanes() != nullptr) builds.push_back(Avx2VegetationRowLanes());
  return builds;
}

// Runs of 1, 8, 13, 4 and 17 cells: whole lane groups and rests of every length.
const std::vector<CatchmentCells::Run> kRuns = {
    {1, 1, 0}, {3, 8, 1}, {12, 13, 9}, {26, 4, 22}, {31, 17, 26}};
constexpr int kCells = 43;

// Small reproducible choices.
class Choices {
 public:
  explicit Choices(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
  template <typename T, std::size_t K>
  T From(const std::array<T, K>& values) {
    state_ = state_ * 1664525u + 1013904223u;
    return values[(state_ >> 8) % K];
  }

 private:
  std::uint32_t state_;
};

// Five bands; band 2 is on its reset day.
std::vector<VegetationBandDay> Days() {
  std::vector<VegetationBandDay> days(5);
  for (std::size_t b = 0; b < days.size(); ++b) {
    const auto k = static_cast<float>(b);
    VegetationBandDay& d = days[b];
    d.albedo = 0.1f + 0.05f * k;
    d.evaporationResistance = 100 + 20 * k;
    d.rootDepth = std::array{0.25f, 0.5f, 1.2f, 0.01f, 0.7f}[b];
    d.leafArea = 0.5f * k;
    d.cover = 0.2f * k;
    d.canopyResistance = 60 + 10 * k;
    d.interceptionResistance = 25 + k;
    d.roughness = 0.01f + 0.3f * k;
    d.periodStart = b == 4 ? -1 : 100 + k;
    d.periodStop = b == 3 ? -1 : 200 + k;
    d.periodReset = b == 2;
    d.known = true;
  }
  return days;
}

// The grids of one row (columns 0..kColumns) and its change flags.
struct RowGrids {
  int layers = 0;
  std::vector<std::vector<float>> layer;  // (layer - 1) * kFamilies + family
  std::vector<float> albedo, resistance;
  std::vector<std::vector<float>> soil;   // by SoilGrid
  std::vector<unsigned char> flags;

  std::vector<LayerRows> LayerPointers() {
    std::vector<LayerRows> rows(static_cast<std::size_t>(layers) + 1);
    for (int l = 1; l <= layers; ++l) {
      for (std::size_t f = 0; f < kFamilies; ++f) {
        rows[l][f] = layer[static_cast<std::size_t>(l - 1) * kFamilies + f].data();
      }
    }
    return rows;
  }
  SoilRows SoilPointers() {
    SoilRows rows{};
    for (std::size_t s = 0; s < defaultini::kSoilGrids; ++s) rows[s] = soil[s].data();
    return rows;
  }
  // Every grid, one after another, as bits.
  std::vector<std::uint32_t> Bits() const {
    std::vector<std::uint32_t> bits;
    auto add = [&](const std::vector<float>& grid) {
      for (const float v : grid) bits.push_back(std::bit_cast<std::uint32_t>(v));
    };
    for (const auto& grid : layer) add(grid);
    add(albedo);
    add(resistance);
    for (const auto& grid : soil) add(grid);
    return bits;
  }
};

struct Row {
  std::vector<std::int32_t> bands;  // layers per cell
  RowGrids grids;
};

// A row of cells drawn from the cases: the bands, the values the grids hold before the day.
Row DrawRow(std::uint32_t seed, int layers) {
  Choices choose(seed);
  Row row;
  row.bands.assign(static_cast<std::size_t>(kCells * layers), 0);
  for (int c = 0; c < kCells; ++c) {
    std::int32_t* cell = row.bands.data() + c * layers;
    const std::int32_t first = choose.From(std::array<std::int32_t, 8>{
        0, 1, 2, 3, 4, VegetationCellBands::kNoVegetation, VegetationCellBands::kOutside, 1});
    cell[0] = first;
    for (int l = 1; l < layers; ++l) {
      cell[l] = first == VegetationCellBands::kOutside
                    ? VegetationCellBands::kOutside
                    : choose.From(std::array<std::int32_t, 6>{
                          0, 2, 3, 4, VegetationCellBands::kNoVegetation, 1});
    }
  }
  RowGrids& g = row.grids;
  g.layers = layers;
  const std::vector<VegetationBandDay> days = Days();
  auto column = [&](auto&& value) {
    std::vector<float> grid(kColumns + 1);
    for (int col = 0; col <= kColumns; ++col) grid[static_cast<std::size_t>(col)] = value(col);
    return grid;
  };
  // A value of the day kept (its bits unchanged), another, nodata, a zero of either sign, NaN.
  auto anyValue = [&](int) {
    return choose.From(std::array{0.25f, 0.5f, 0.1f, 100.0f, N, 0.0f, -0.0f, kNaN, 1.2f, 3.0f});
  };
  for (int l = 1; l <= layers; ++l) {
    for (std::size_t f = 0; f < kFamilies; ++f) {
      if (f == defaultini::kRootDepth) {
        g.layer.push_back(column([&](int) {
          return choose.From(std::array{0.25f, 0.7f, 1.0f, 0.5f, 1.2f, N, 0.0f, kNaN, 0.01f});
        }));
      } else if (f == defaultini::kVegetationStart || f == defaultini::kVegetationStop) {
        g.layer.push_back(column([&](int) {
          return choose.From(std::array{-1.0f, -0.0f, 0.0f, 120.0f, kNaN, N, 101.0f});
        }));
      } else if (f == defaultini::kVegetationDuration) {
        g.layer.push_back(column([&](int) { return choose.From(std::array{0.0f, 7.0f, N}); }));
      } else {
        g.layer.push_back(column(anyValue));
      }
    }
  }
  g.albedo = column(anyValue);
  g.resistance = column(anyValue);
  g.soil.push_back(column([&](int) {  // capacity, mm
    return choose.From(std::array{100.0f, 50.0f, 0.0f, -5.0f, 200.0f, kNaN, 25.0f});
  }));
  g.soil.push_back(column([&](int) { return choose.From(std::array{0.5f, 0.3f, 1.0f, 0.9f}); }));
  g.soil.push_back(column([&](int) {  // below, mm
    return choose.From(std::array{0.0f, 20.0f, 200.0f, 5.0f});
  }));
  g.soil.push_back(column([&](int) { return choose.From(std::array{0.8f, 0.4f, 1.0f, 0.0f}); }));
  g.soil.push_back(column([&](int) { return choose.From(std::array{0.4f, 0.0f, 1.0f, 0.75f}); }));
  g.soil.push_back(column([&](int) { return choose.From(std::array{-1.0f, 0.5f}); }));
  g.flags.assign(defaultini::LayerSlot(layers + 1, 0), 0);
  return row;
}

// The row written by rows (null: cell by cell) from grids.
RowGrids Written(const VegetationRowLanes* rows, const std::vector<std::int32_t>& bands,
                 const std::vector<VegetationBandDay>& days, RowGrids grids, bool soil) {
  const RowOfBands row{kRuns, bands.data(), days.data(), grids.layers, N};
  std::vector<LayerRows> layerRows = grids.LayerPointers();
  const SoilRows soilRows = grids.SoilPointers();
  std::fill(grids.flags.begin(), grids.flags.end(), 0);
  if (rows == nullptr) {
    WriteTableRowByCells(row, grids.albedo.data(), grids.resistance.data(), layerRows.data(),
                         soil ? &soilRows : nullptr, grids.flags.data());
  } else {
    rows->row(row, grids.albedo.data(), grids.resistance.data(), layerRows.data(),
              soil ? &soilRows : nullptr, grids.flags.data());
  }
  return grids;
}

void ExpectSame(const RowGrids& lanes, const RowGrids& cells, const std::string& what) {
  const std::vector<std::uint32_t> a = lanes.Bits();
  const std::vector<std::uint32_t> b = cells.Bits();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k] != b[k]) {
      ADD_FAILURE() << what << ": grid " << k / (kColumns + 1) << " column " << k % (kColumns + 1)
                    << ": " << std::bit_cast<float>(a[k]) << " in lanes, "
                    << std::bit_cast<float>(b[k]) << " cell by cell";
      return;
    }
  }
  EXPECT_EQ(lanes.flags, cells.flags) << what;
}

TEST(VegetationLanes, RowsOfBandsAsCellByCell) {
  const std::vector<VegetationBandDay> days = Days();
  for (const VegetationRowLanes* build : Builds()) {
    for (int layers = 1; layers <= 3; ++layers) {
      for (const bool soil : {true, false}) {
        for (std::uint32_t seed = 0; seed < 60; ++seed) {
          const std::string what = std::string(build->instructionSet) + ", " +
                                   std::to_string(layers) + " layers" +
                                   (soil ? " with the soil" : "") + ", seed " +
                                   std::to_string(seed);
          const Row row = DrawRow(seed, layers);
          ExpectSame(Written(build, row.bands, days, row.grids, soil),
                     Written(nullptr, row.bands, days, row.grids, soil), what);
        }
      }
    }
  }
}

// The cases do what they claim: every branch of the root zone is taken, and cells keep, change
// and take nodata.
TEST(VegetationLanes, TheCasesReachEveryRootZoneBranch) {
  int gains = 0, beyond = 0, withdraws = 0, stays = 0, empty = 0;
  const std::vector<VegetationBandDay> days = Days();
  for (std::uint32_t seed = 0; seed < 60; ++seed) {
    Row row = DrawRow(seed, 2);
    const RowGrids after = Written(nullptr, row.bands, days, row.grids, true);
    for (const CatchmentCells::Run& run : kRuns) {
      for (int col = run.column; col < run.column + run.cells; ++col) {
        const auto c = static_cast<std::size_t>(col);
        const float before = row.grids.soil[defaultini::kSoilCapacity][c];
        const float now = after.soil[defaultini::kSoilCapacity][c];
        if (!(before > 0) || !(now > 0)) {
          ++empty;
        } else if (now > before) {
          ++(now <= before + row.grids.soil[defaultini::kBelowCapacity][c] ? gains : beyond);
        } else if (now < before) {
          ++withdraws;
        } else {
          ++stays;
        }
      }
    }
  }
  EXPECT_GT(gains, 0);
  EXPECT_GT(beyond, 0);
  EXPECT_GT(withdraws, 0);
  EXPECT_GT(stays, 0);
  EXPECT_GT(empty, 0);
}

// A second day end on the grids the first wrote: a single cell changed by hand in one grid (at
// the start, within and at the end of the lane groups) flags the grids the cell-by-cell row
// flags, and only those.
TEST(VegetationLanes, ASecondDayFlagsWhatTheCellsFlag) {
  const std::vector<VegetationBandDay> days = Days();
  const Row row = DrawRow(7, 2);
  for (const VegetationRowLanes* build : Builds()) {
    const RowGrids first = Written(nullptr, row.bands, days, row.grids, true);
    ExpectSame(Written(build, row.bands, days, first, true),
               Written(nullptr, row.bands, days, first, true),
               std::string(build->instructionSet) + ", unchanged");
    const std::size_t grids = first.layer.size() + 2 + first.soil.size();
    for (std::size_t grid = 0; grid < grids; ++grid) {
      for (const int col : {3, 10, 12, 24, 29, 47}) {
        RowGrids changed = first;
        std::vector<float>& cells =
            grid < changed.layer.size()       ? changed.layer[grid]
            : grid == changed.layer.size()     ? changed.albedo
            : grid == changed.layer.size() + 1 ? changed.resistance
                                               : changed.soil[grid - changed.layer.size() - 2];
        cells[static_cast<std::size_t>(col)] = -2.5f;
        ExpectSame(Written(build, row.bands, days, changed, true),
                   Written(nullptr, row.bands, days, changed, true),
                   std::string(build->instructionSet) + ", grid " + std::to_string(grid) +
                       " changed at column " + std::to_string(col));
      }
    }
  }
}

// A step of the balance period over extents of 0 to 20 columns from several first columns: every
// pair of start and stop (before, at and after 0, -0, NaN, nodata) on cells inside, outside and
// with a zone below nodata or NaN, each as cell by cell.
TEST(VegetationLanes, PeriodStepsAsCellByCell) {
  const std::array starts{-1.0f, -0.0f, 0.0f, 5.0f, kNaN, N};
  const std::array zones{1.0f, 3.0f, N, -10000.0f, kNaN, 2.0f};
  const std::array held{0.0f, 7.0f, N, kNaN, 1e8f};
  std::vector<float> zone(kColumns + 1), start(kColumns + 1), stop(kColumns + 1),
      before(kColumns + 1);
  for (int col = 0; col <= kColumns; ++col) {
    const auto c = static_cast<std::size_t>(col);
    start[c] = starts[c % starts.size()];
    stop[c] = starts[(c / starts.size()) % starts.size()];
    zone[c] = zones[(c * 5 + 1) % zones.size()];
    before[c] = held[(c * 3) % held.size()];
  }
  for (const VegetationRowLanes* build : Builds()) {
    for (const int first : {1, 2, 5, 9}) {
      for (int count = 0; count <= 20; ++count) {
        const int last = first + count - 1;
        std::vector<float> lanes = before;
        std::vector<float> cells = before;
        build->countPeriodStep(zone.data(), N, start.data(), stop.data(), lanes.data(), first, last);
        CountPeriodStepByCells(zone.data(), N, start.data(), stop.data(), cells.data(), first, last);
        for (std::size_t c = 0; c < lanes.size(); ++c) {
          EXPECT_EQ(std::bit_cast<std::uint32_t>(lanes[c]), std::bit_cast<std::uint32_t>(cells[c]))
              << build->instructionSet << ", columns " << first << ".." << last << ", column "
              << c;
        }
      }
    }
  }
}

TEST(VegetationLanes, TheProcessorsBuildIsChosen) {
  const VegetationRowLanes& chosen = VegetationRowLanesOfTheProcessor();
  if (Avx2VegetationRowLanes() != nullptr) {
    EXPECT_EQ(&chosen, Avx2VegetationRowLanes());
  } else {
    EXPECT_EQ(&chosen, &BaselineVegetationRowLanes());
  }
}

}  // namespace
}  // namespace quellix
