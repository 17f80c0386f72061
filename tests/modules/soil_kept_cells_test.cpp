// What the soil module and its infiltration part keep between steps: per catchment cell its
// class, the drainable porosity, the root zone and the suction, the subbasin cells the sums take
// and the cells of the excess statistic with their weights, and the conductivity and topographic
// term that their conversions leave in the shared grids. After every kind of write of a grid
// they derive from, the next step must keep what the grids as they stand give; a write of a grid
// none derives from leaves them alone. A subbasin code outside the catchment is no subbasin cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "control/multilayer_table.h"
#include "framework/build_object.h"
#include "framework/text/text_format.h"
#include "modules/soil/infiltrationsmodellklasse.h"
#include "modules/soil/soil_cell.h"
#include "modules/soil/soil_parameters.h"
#include "tests/modules/soil_fixture.h"
#include "tests/modules/soil_module_test.h"
#include "tests/test_support.h"

namespace quellix {
namespace {

using testing::SoilCatchment;
constexpr float N = SoilCatchment::kNodata;

class KeptSoil : public infiltrationsmodellklasse {
 public:
  using infiltrationsmodellklasse::infiltrationsmodellklasse;
  using bodenmodellklasse::cellSubbasins;
  using bodenmodellklasse::kept;
  using bodenmodellklasse::KeptCellsStale;
  using bodenmodellklasse::KeptCells;
  using bodenmodellklasse::parameters;
  using bodenmodellklasse::QB;
  using bodenmodellklasse::QD;
  using bodenmodellklasse::QDd;
  using bodenmodellklasse::QI;
  using bodenmodellklasse::SDmean;
  using bodenmodellklasse::SubbasinOf;
  using bodenmodellklasse::subbasinrunoff;
  using bodenmodellklasse::zoneFZT;
  using infiltrationsmodellklasse::keptInfiltration;
};

// The grids the step writes and carries, of the module and of the catchment.
constexpr SoilGrid kModuleGrids[] = {kSaturationDeficit, kUnsaturatedStorage, kInterflowStorage,
                                     kInactiveMoisture,  kInactiveCapacity,   kSaturatedPartition,
                                     kSoilStorageOld,    kDirectFlow,         kInterflowGrid,
                                     kPeakFlow};
constexpr const char* kCatchmentGrids[] = {"soil_storage",        "precipitation",
                                           "fillable_porosity",   "ponding_storage",
                                           "infiltration_excess", "infiltration_saturation"};

// The small catchment with two vegetation layers, two soil types, a glacier, lakes (switched
// on, method 1) and the grids of the infiltration part.
class KeptSoilCells : public testing::SoilModuleTest {
 protected:
  KeptSoilCells() {
    make = [this] {
      auto c = SoilCatchment::Small(out);
      c->Set("soil_types", {1, 2, 1, 2, 2, 1, 1, 2, N, 1, 2, 1});
      c->Set("root_depth1", {0.6f, 1, 0.8f, 0.4f, 1.2f, 0.5f, 0.9f, 1.1f, N, 0.7f, 0.3f, 1});
      c->Set("root_depth2", {1.5f, 0.5f, N, 2, 0.8f, 1.2f, 3, N, N, 0.2f, 1.1f, 1.4f});
      c->Set("ice_firn", {0, 0, 1, 0, 0, 0, 0, 2, N, 0, 0, 0});
      c->Set("lake_codes", {-1, -1, -1, -1, 2, -1, -1, -1, N, -1, 0.5f, -1});
      c->Set("max_ponding_storage", std::vector<float>(12, 0.5f));
      c->Set("ponding_storage", std::vector<float>(12, 0));
      c->Set("fillable_porosity", std::vector<float>(12, 0));
      return c;
    };
    Fresh();
    section.lakeSection = "[lake_model]\n1\n1\n";
    multilayer.assign(2, multilayerrecord(1));
    multilayer[1].layerCount = 2;
  }
  // The soil object on catchment c with its files in place, with the excess statistic on.
  std::unique_ptr<KeptSoil> BuildOn(SoilCatchment& c, const std::filesystem::path& place) {
    ModuleArguments a = c.Arguments(
        place, section.Text(place) + testing::InfiltrationSectionText(place, 1, 60, 0.2f, 2001));
    a.multilayerTable = &multilayer;
    int code = 0;
    auto built = BuildWithCode<KeptSoil>(code, a, "infiltration_model");
    EXPECT_EQ(code, 0) << out.str();
    c.CompleteSetUp();
    return built;
  }
  void Build() { object = BuildOn(*catchment, folder.path()); }
  void Step(int step) { object->Step(step, 1, 1, 2002); }

  // The weights a set of zone cells takes its cells with, by cell.
  static std::map<std::pair<int, int>, float> TakenWeights(const ZoneCells& cells, int rows) {
    std::map<std::pair<int, int>, float> weights;
    for (int row = 1; row <= rows; ++row) {
      const float* w = cells.UnitWeights() ? nullptr : cells.Weights(row);
      for (const ZoneCells::Run& run : cells.Runs(row)) {
        for (int k = 0; k < run.cells; ++k) weights[{row, run.column + k}] = w ? *w++ : 1.0f;
      }
    }
    return weights;
  }

  // Every kept term against what the grids as they stand give it.
  void ExpectKeptAsTheGridsStand() {
    SoilCatchment& c = *catchment;
    const KeptSoil& o = *object;
    std::map<std::pair<int, int>, float> subbasinWeights;
    std::map<std::pair<int, int>, float> excessWeights;
    std::size_t cell = 0;  // the catchment's numbering: zone-grid cells, rows first
    for (int row = 1; row <= c.rows; ++row) {
      for (int col = 1; col <= c.columns; ++col) {
        if (c.At("[zone_grid]", row, col) == N) continue;
        SCOPED_TRACE(Printf("cell %d, %d", row, col));
        const float code = c.At("zonegrid_soilmodel", row, col);
        const int p = code == N ? 0 : static_cast<int>(code);  // codes 1..3 are indices 1..3
        ASSERT_EQ(o.cellSubbasins[cell], p);
        const CellFact fact{c.At("[zone_grid]", row, col), c.At("lake_codes", row, col),
                            c.At("ice_firn", row, col)};
        EXPECT_EQ(o.kept.classes[cell], SoilClassOf(p, fact, true));
        const soilrecord& soil = c.soils[static_cast<std::size_t>(c.At("soil_types", row, col))];
        const float porosity = (soil.mSB - soil.FCap) / 100;
        EXPECT_EQ(o.kept.drainablePorosity[cell], porosity);
        EXPECT_EQ(o.keptInfiltration.suction[cell], soil.suction);
        if (p != 0) {
          const float upper = c.At("root_depth1", row, col);
          const float lower = c.At("root_depth2", row, col);
          const float depth = lower > N && lower > upper ? lower : upper;
          EXPECT_EQ(o.kept.rootZones[cell].depth, depth);
          EXPECT_EQ(o.kept.rootZones[cell].capacity,
                    RootZoneCapacity(depth, porosity, o.Parameters().Rrueck[p]));
          const float weight = c.At("RelCellArea", row, col);
          subbasinWeights[{row, col}] = weight;
          if (o.kept.classes[cell] == SoilCellClass::kSoil) {
            excessWeights[{row, col}] = weight <= -9999 ? 1 : weight;
          }
        }
        ++cell;
      }
    }
    EXPECT_EQ(cell, o.kept.classes.size());
    EXPECT_EQ(TakenWeights(o.kept.subbasinCells, c.rows), subbasinWeights);
    EXPECT_EQ(TakenWeights(o.kept.flowTimeCells, c.rows), subbasinWeights);
    EXPECT_EQ(TakenWeights(o.keptInfiltration.excessCells, c.rows), excessWeights);
  }
  // Whether any block is stale.
  std::vector<bool> StaleBlocks() const {
    const KeptSoil& o = *object;
    return {o.kept.classesFrom.Stale(),       o.kept.porosityFrom.Stale(),
            o.kept.rootZonesFrom.Stale(),     o.kept.zoneCellsFrom.Stale(),
            o.kept.conductivityFrom.Stale(),  o.kept.topographyFrom.Stale(),
            o.keptInfiltration.suctionFrom.Stale(), o.keptInfiltration.excessCellsFrom.Stale()};
  }
  // A writer that is not the module's changes a cell of grid and says so.
  void Write(const char* grid, int row, int col, float value) {
    catchment->At(grid, row, col) = value;
    catchment->table.NoteWritten(catchment->Grid(grid));
  }

  std::vector<multilayerrecord> multilayer;
  std::unique_ptr<KeptSoil> object;
  testing::TempDir otherFolder;  // the files of a second object
};

// Each writer of a grid the kept terms derive from: the daily update's root depths, a periodic
// re-read of ice_firn, of lake_codes (both also through the cell facts) and of RelCellArea. The
// next step keeps what the grids as they stand give, and the write did change a kept term.
TEST_F(KeptSoilCells, EachWriteReachesTheNextStep) {
  struct Rewrite {
    const char* name;
    const char* grid;
    int row;
    int col;
    float value;
    int block;  // of StaleBlocks
  };
  const std::vector<Rewrite> rewrites = {
      {"the daily update deepens the upper layer", "root_depth1", 1, 2, 2.5f, 2},
      {"the daily update deepens the lower layer", "root_depth2", 1, 1, 4, 2},
      {"ice on a soil cell", "ice_firn", 2, 2, 1, 0},
      {"the firn melted", "ice_firn", 2, 4, 0, 0},
      {"a lake on a soil cell", "lake_codes", 1, 2, 1, 0},
      {"a lake on the glacier", "lake_codes", 1, 3, 3, 0},
      {"the lake fallen dry", "lake_codes", 2, 1, -1, 0},
      {"another cell area", "RelCellArea", 2, 2, 3.5f, 3},
  };
  for (const Rewrite& w : rewrites) {
    SCOPED_TRACE(w.name);
    Fresh();
    Build();
    EXPECT_TRUE(object->KeptTermsStale());
    Step(1);
    EXPECT_FALSE(object->KeptTermsStale());
    ExpectKeptAsTheGridsStand();
    const KeptSoil::KeptCells before = object->kept;
    const auto excessBefore = TakenWeights(object->keptInfiltration.excessCells, 3);
    Write(w.grid, w.row, w.col, w.value);
    std::vector<bool> stale(8, false);
    stale[static_cast<std::size_t>(w.block)] = true;
    if (w.block == 0 || w.block == 3) stale[7] = true;  // the excess cells: classes and weights
    EXPECT_EQ(StaleBlocks(), stale);
    // The step forms them before its pass: the interception keeps to a step of its own.
    EXPECT_TRUE(object->KeptTermsStale());
    Step(2);
    EXPECT_EQ(StaleBlocks(), std::vector<bool>(8, false));
    EXPECT_FALSE(object->KeptTermsStale());
    ExpectKeptAsTheGridsStand();
    const bool changed =
        object->kept.classes != before.classes ||
        TakenWeights(object->kept.subbasinCells, 3) != TakenWeights(before.subbasinCells, 3) ||
        TakenWeights(object->keptInfiltration.excessCells, 3) != excessBefore ||
        [&] {
          for (std::size_t k = 0; k < before.rootZones.size(); ++k) {
            if (object->kept.rootZones[k].capacity != before.rootZones[k].capacity) return true;
          }
          return false;
        }();
    EXPECT_TRUE(changed);
  }
}

// A write of any grid the soil's own kept cells derive from makes the step form them before its
// pass, which the interception's join asks: the soil's blocks alone say so, whatever the excess
// cells say.
TEST_F(KeptSoilCells, EveryGridOfTheSoilsKeptCellsMakesThemStale) {
  for (const char* grid : {"hydraulic_conductivity", "topographic_faktor", "soil_types",
                           "ice_firn", "lake_codes", "RelCellArea", "root_depth1"}) {
    SCOPED_TRACE(grid);
    Fresh();
    Build();
    Step(1);
    Write(grid, 1, 1, catchment->At(grid, 1, 1));
    const std::vector<bool> blocks = StaleBlocks();
    EXPECT_TRUE(object->KeptCellsStale());
    EXPECT_EQ(object->KeptCellsStale(),
              std::find(blocks.begin(), blocks.begin() + 6, true) != blocks.begin() + 6);
    EXPECT_TRUE(object->KeptTermsStale());
    Step(2);
    EXPECT_FALSE(object->KeptCellsStale());
    EXPECT_FALSE(object->KeptTermsStale());
  }
}

// A write of a grid none of the kept terms derives from (the capacity and the soil moisture the
// daily update adapts, the elevation) leaves them as they are: no block is stale, and what a
// block keeps is not taken again at the next step.
TEST_F(KeptSoilCells, AWriteOfAnotherGridLeavesThemAlone) {
  for (const char* grid : {"available_soil_moisture", "soil_storage", "[elevation_model]"}) {
    SCOPED_TRACE(grid);
    Fresh();
    Build();
    Step(1);
    KeptSoil& o = *object;
    // Marks no taking would leave.
    o.kept.classes[0] = SoilCellClass::kNone;
    o.kept.drainablePorosity[1] = -1;
    o.kept.rootZones[2].depth = -2;
    o.keptInfiltration.suction[3] = -3;
    Write(grid, 1, 1, catchment->At(grid, 1, 1) * 0.9f);
    EXPECT_EQ(StaleBlocks(), std::vector<bool>(8, false));
    EXPECT_FALSE(o.KeptTermsStale());
    Step(2);
    EXPECT_EQ(o.kept.classes[0], SoilCellClass::kNone);
    EXPECT_EQ(o.kept.drainablePorosity[1], -1);
    EXPECT_EQ(o.kept.rootZones[2].depth, -2);
    EXPECT_EQ(o.keptInfiltration.suction[3], -3);
  }
}

// The root depths the daily update writes reach the cell step: the capillary exchange of a soil
// cell at the next step is the cell kernel's with the root-zone capacity of the new depth.
TEST_F(KeptSoilCells, TheNewRootZoneReachesTheCellStep) {
  Build();
  for (int step = 1; step <= 3; ++step) Step(step);
  const int row = 2, col = 3, p = 2;  // a soil cell of subbasin 2
  constexpr std::size_t kCell = 6;    // in the catchment's numbering
  Write("root_depth1", row, col, 0.05f);
  Write("root_depth2", row, col, 0.05f);
  catchment->Set("precipitation", std::vector<float>(12, 0));
  KeptSoil& o = *object;
  auto grid = [&](SoilGrid which) -> float& { return o.Grid(which)[row][col]; };
  const std::size_t at = static_cast<std::size_t>(p);
  SoilCellState s;
  s.SD = o.SDmean[at] - catchment->At("topographic_faktor", row, col);
  s.SUZ = grid(kUnsaturatedStorage);
  s.SIF = grid(kInterflowStorage);
  s.SB = catchment->At("soil_storage", row, col);
  s.SBold = grid(kSoilStorageOld);
  s.SBia = grid(kInactiveMoisture);
  s.nFKia = grid(kInactiveCapacity);
  s.SSP = grid(kSaturatedPartition);
  SoilCellInput in;
  in.nFK = catchment->At("available_soil_moisture", row, col);
  const soilrecord& soil =
      catchment->soils[static_cast<std::size_t>(catchment->At("soil_types", row, col))];
  in.capacity = RootZoneCapacity(0.05f, (soil.mSB - soil.FCap) / 100, o.parameters.Rrueck[at]);
  in.Ksat = catchment->At("hydraulic_conductivity", row, col);
  SubbasinSoil subbasin;
  subbasin.m = o.parameters.m[at];
  subbasin.Kkorr = o.parameters.Kkorr[at];
  subbasin.SHmax = o.parameters.SHmax[at];
  subbasin.interflowKept = o.parameters.k_ELS_QI[at];
  subbasin.alpha = o.parameters.alpha[at];
  subbasin.Pgrenz = o.parameters.Pgrenz[at];
  subbasin.Rrueck = o.parameters.Rrueck[at];
  subbasin.QDsnow = o.parameters.QDsnow[at];
  subbasin.delayedBaseFlow = true;
  SoilCellResult result;
  SoilCellStep(s, in, subbasin, result);
  ASSERT_FALSE(result.failed);
  Step(4);
  EXPECT_EQ(grid(kSaturationDeficit), s.SD);
  EXPECT_EQ(grid(kSaturatedPartition), s.SSP);
  EXPECT_EQ(grid(kInactiveCapacity), s.nFKia);
  EXPECT_EQ(catchment->At("soil_storage", row, col), s.SB);
  EXPECT_EQ(grid(kUnsaturatedStorage), s.SUZ);
  EXPECT_EQ(grid(kInterflowGrid), result.QI);
  EXPECT_EQ(o.kept.rootZones[kCell].capacity, in.capacity);
}

// Carries the whole state of the step from one soil object (on its catchment) to another.
void CopyState(KeptSoil& from, SoilCatchment& fromCells, KeptSoil& to, SoilCatchment& toCells) {
  to.SDmean = from.SDmean;
  to.QD = from.QD;
  to.QDd = from.QDd;
  to.parameters.QBBini = from.parameters.QBBini;
  to.zoneFZT = from.zoneFZT;
  // Glacier subbasins keep the runoff the snow module writes.
  for (int p = 1; p <= from.SubbasinCount(); ++p) to.subbasinrunoff[p] = from.subbasinrunoff[p];
  for (int row = 1; row <= fromCells.rows; ++row) {
    for (int col = 1; col <= fromCells.columns; ++col) {
      for (const SoilGrid which : kModuleGrids) {
        to.Grid(which)[row][col] = from.Grid(which)[row][col];
      }
      for (const char* grid : kCatchmentGrids) {
        toCells.At(grid, row, col) = fromCells.At(grid, row, col);
      }
    }
  }
}

// Every output and state of the step alike in both objects, bit for bit.
void ExpectSameStep(KeptSoil& a, SoilCatchment& aCells, KeptSoil& b, SoilCatchment& bCells) {
  EXPECT_EQ(a.SDmean, b.SDmean);
  EXPECT_EQ(a.QD, b.QD);
  EXPECT_EQ(a.QI, b.QI);
  EXPECT_EQ(a.QB, b.QB);
  EXPECT_EQ(a.BaseFlowAtSaturation(), b.BaseFlowAtSaturation());
  EXPECT_EQ(a.Lambda(), b.Lambda());
  for (int p = 1; p <= a.SubbasinCount(); ++p) EXPECT_EQ(a.subbasinrunoff[p], b.subbasinrunoff[p]);
  for (int row = 1; row <= aCells.rows; ++row) {
    for (int col = 1; col <= aCells.columns; ++col) {
      SCOPED_TRACE(Printf("cell %d, %d", row, col));
      for (const SoilGrid which : kModuleGrids) {
        EXPECT_EQ(a.Grid(which)[row][col], b.Grid(which)[row][col]) << which;
      }
      for (const char* grid : kCatchmentGrids) {
        EXPECT_EQ(aCells.At(grid, row, col), bCells.At(grid, row, col)) << grid;
      }
    }
  }
}

// A periodic re-read puts the file's values into a grid the set-up converts in place: the
// topographic index (into TF with the subbasins' index levels) and the conductivity (into mm per
// step). The step after it is the step of a run that started from the re-read grid, carrying
// the same state: the conversion is done again on the values read, the index levels and the
// base flows at saturation taken again from them.
TEST_F(KeptSoilCells, AReReadOfAConvertedGridIsConvertedAgain) {
  struct ReRead {
    const char* grid;
    std::vector<float> values;
  };
  const std::vector<ReRead> rereads = {
      {"topographic_faktor", {7, 5, 8, 6, 9, 4, 5.5f, 8, N, 6.5f, 7, 9.5f}},
      {"hydraulic_conductivity",
       {3e-5f, 1e-5f, 2e-5f, 1e-5f, 4e-5f, 2e-5f, 1e-5f, 3e-5f, N, 2e-5f, 3e-5f, 1e-5f}},
  };
  for (const ReRead& r : rereads) {
    SCOPED_TRACE(r.grid);
    Fresh();
    Build();
    for (int step = 1; step <= 3; ++step) {
      catchment->Rain(step);
      Step(step);
    }
    std::unique_ptr<SoilCatchment> started = make();
    started->Set(r.grid, r.values);
    std::unique_ptr<KeptSoil> other = BuildOn(*started, otherFolder.path());
    CopyState(*object, *catchment, *other, *started);
    catchment->Set(r.grid, r.values);
    catchment->table.NoteWritten(catchment->Grid(r.grid));
    for (int step = 4; step <= 5; ++step) {
      catchment->Rain(step);
      started->Rain(step);
      Step(step);
      other->Step(step, 1, 1, 2002);
      ExpectSameStep(*object, *catchment, *other, *started);
    }
    EXPECT_EQ(catchment->At(r.grid, 1, 1), started->At(r.grid, 1, 1));
  }
}

// A cell with a subbasin code outside the catchment (its zone-grid value nodata, within the
// row extents) has neither a cell area nor a water input (the modules before the soil leave
// nodata in both). The soil module takes it as a cell without subbasin code: it adds nothing to
// its subbasin's weights, flow-time zones, index level or mean deficit, its state grids hold
// nodata, no step works it. The lake set-up still turns its lake depth into mm and lowers its
// ground, as for every cell with a code: the lake model of the routing takes its lakes from the
// subbasin codes.
TEST_F(KeptSoilCells, ASubbasinCodeOutsideTheCatchmentIsNoSubbasinCell) {
  section.lakeSection = "[lake_model]\n1\n2\n";
  auto outside = [&](SoilCatchment& c, float code) {
    c.At("[zone_grid]", 2, 2) = N;  // within the extent of row 2
    c.At("zonegrid_soilmodel", 2, 2) = code;
    c.At("RelCellArea", 2, 2) = N;
    c.At("precipitation", 2, 2) = N;
    c.At("lake_codes", 2, 2) = 1;
  };
  outside(*catchment, 1);
  Build();
  std::unique_ptr<SoilCatchment> without = make();
  outside(*without, N);
  std::unique_ptr<KeptSoil> other = BuildOn(*without, otherFolder.path());

  EXPECT_EQ(object->SubbasinOf(2, 2), 0);
  for (int p = 0; p <= 3; ++p) {
    const zonerecord& a = (*object->SubbasinRecords())[p];
    const zonerecord& b = (*other->SubbasinRecords())[p];
    EXPECT_EQ(a.rel, b.rel);
    EXPECT_EQ(a.RelCellSum, b.RelCellSum);
  }
  for (int p = 1; p <= 3; ++p) {
    ASSERT_EQ(object->FlowTimeQueue(p).size(), other->FlowTimeQueue(p).size());
    for (std::size_t k = 0; k < object->FlowTimeQueue(p).size(); ++k) {
      EXPECT_EQ(object->FlowTimeQueue(p)[k].rel, other->FlowTimeQueue(p)[k].rel);
    }
  }
  EXPECT_EQ(catchment->At("max_ponding_storage", 2, 2), 500);
  EXPECT_FLOAT_EQ(catchment->At("[elevation_model]", 2, 2), 399.5f);
  EXPECT_EQ(without->At("max_ponding_storage", 2, 2), 0.5f);
  for (int step = 1; step <= 4; ++step) {
    catchment->Rain(step);
    without->Rain(step);
    catchment->At("precipitation", 2, 2) = N;
    without->At("precipitation", 2, 2) = N;
    Step(step);
    other->Step(step, 1, 1, 2002);
    ExpectSameStep(*object, *catchment, *other, *without);
  }
  EXPECT_EQ(object->Grid(kSaturationDeficit)[2][2], N);
  EXPECT_EQ(object->Grid(kUnsaturatedStorage)[2][2], N);
  EXPECT_EQ(catchment->At("ponding_storage", 2, 2), 0);
  EXPECT_EQ(catchment->At("infiltration_excess", 2, 2), N);
}

}  // namespace
}  // namespace quellix
