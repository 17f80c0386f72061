// The daily vegetation update's rows whose bands all hold the day's values, on vector lanes:
// neighbouring catchment cells of a run side by side, each lane writing what the cell writers
// (control/vegetation_cells.h) write into its cell, the same operations on the same values in the
// same order (no fused multiply-add, nothing reassociated), so that every cell has the bits and
// every grid the change flag of WriteTableRowByCells. Built for baseline x86-64 (SSE2, four
// cells a register) and, where the build allows (QUELLIX_AVX2), for AVX2 (eight), taken where the
// processor has it, chosen once per process.
#pragma once

#include "control/vegetation_cells.h"

namespace quellix {

struct VegetationRowLanes {
  const char* instructionSet;
  // WriteTableRowByCells: the root zone (soil: null without the soil module), then the layers,
  // the first with the albedo and the evaporation resistance; flags: the row's, by slot. Every
  // cell reads the values of row.days[0] at least, which must be there.
  void (*row)(const RowOfBands& row, float* albedo, float* evaporationResistance,
              const LayerRows* layerRows, const SoilRows* soil, unsigned char* flags);
  // A step of one layer's balance vegetation period for columns first..last of a row: a cell
  // whose zone value lies above absent counts the step (duration + 1) while its period has
  // begun (start >= 0) and not ended (stop <= 0), and keeps its count otherwise; any other cell
  // gets absent.
  void (*countPeriodStep)(const float* zones, float absent, const float* start, const float* stop,
                          float* duration, int first, int last);
};

// The kernels for this processor: the AVX2 build where it was built and the processor has AVX2,
// otherwise the baseline build.
const VegetationRowLanes& VegetationRowLanesOfTheProcessor();
// The baseline build (SSE2 on x86-64).
const VegetationRowLanes& BaselineVegetationRowLanes();
// The AVX2 build; null where it was not built or the processor lacks AVX2.
const VegetationRowLanes* Avx2VegetationRowLanes();

}  // namespace quellix
