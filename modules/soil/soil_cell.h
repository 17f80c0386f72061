// The soil water balance of one soil cell over one step: reinfiltration from the interflow
// storage, capillary exchange with the saturated zone, macropores, overflow of the root zone,
// interflow, percolation and the cell rate of the delayed base flow. Millimetres per step,
// SB, SBia and SSP fractions 0..1. Every value is kept in single precision after each
// assignment, the exponentials too.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>
#include <iosfwd>

#include "control/grid_codes.h"
#include "framework/cell_facts.h"

namespace quellix {

// What a step does with a cell: none outside the subbasins; a glacier cell or a lake cell takes
// no part in the soil water balance, a lake cell collects its input in the ponding storage.
enum class SoilCellClass : std::uint8_t { kNone, kSoil, kGlacier, kLake };

// The class of a catchment cell of subbasin index subbasin (0 for none) by its facts; lakes: the
// soil module's own lake switch is on. The soil takes a lake code truncated to a whole number,
// so a lake is a code of 1 or more; and since a glacier cell and a lake cell alike take no part
// in the soil water balance, the lake comes first only so that a lake on a glacier still
// collects its input in the ponding storage. The snow and the evapotranspiration take every code
// above 0 as a lake, and the snow puts the glacier first (its ice and firn melt as glacier).
inline SoilCellClass SoilClassOf(int subbasin, const CellFact& fact, bool lakes) {
  if (subbasin == 0) return SoilCellClass::kNone;
  if (lakes && fact.lakeCode >= 1) return SoilCellClass::kLake;
  if (IsGlacierCell(fact.iceFirn)) return SoilCellClass::kGlacier;
  return SoilCellClass::kSoil;
}

// The state grids of a cell, read before and written back after the step.
struct SoilCellState {
  float SD = 0;     // saturation deficit, mm (the subbasin mean less TF on entry)
  float SUZ = 0;    // unsaturated zone, mm
  float SIF = 0;    // interflow storage, mm
  float SB = 0;     // root-zone moisture
  float SBold = 0;  // root-zone moisture as the previous step left it
  float SBia = 0;   // moisture of the inactive soil
  float nFKia = 0;  // capacity of the inactive soil, mm
  float SSP = 0;    // saturated share of the root zone
};

struct SoilCellInput {
  float nFK = 0;       // available field capacity of the root zone, mm
  float capacity = 0;  // root-zone capacity r dP 1000 Rrueck, mm
  float Ksat = 0;      // saturated conductivity, mm per step
  float W = 0;         // water input, mm per step
  float snow = 0;      // solid snow storage, mm (0 without the grid)
  float INFEX = 0;     // infiltration excess, mm per step (0 without the grid)
};

// Parameters of the cell's subbasin in the step's units.
struct SubbasinSoil {
  float m = 0;
  float Kkorr = 0;
  float SHmax = 0;
  float interflowKept = 0;  // e^(-dt / k_ELS_QI)
  float alpha = 0;
  float Pgrenz = 0;
  float Rrueck = 0;
  float QDsnow = 0;
  bool delayedBaseFlow = false;  // base-flow method 2
};

struct SoilCellResult {
  float W = 0;            // water input less the snowmelt share
  float QD = 0;           // direct runoff formed in the cell
  float QI = 0;           // interflow
  float percolation = 0;  // into the saturated zone
  float cellRate = 0;     // delayed base flow (method 2), 0 otherwise
  // The capillary exchange could not be formed (saturated share already 1 while it grows).
  bool failed = false;
  float SSPneu = 0;
  float capillaryFlow = 0;
};

// Solid snow storage above which part of the melt runs off at the surface, mm.
inline constexpr float kSnowmeltRunoffStorage = 10;
// Deficit up to which the root zone counts as saturated, mm.
inline constexpr float kSaturatedDeficit = 0.1f;
// Largest interflow storage up to which the reinfiltration is off, mm.
inline constexpr float kNoReinfiltration = 0.001f;

// Root-zone capacity of a cell, mm: the deepest root depth (m) times the drainable porosity,
// scaled by the subbasin's reinfiltration factor.
inline float RootZoneCapacity(float rootDepth, float drainablePorosity, float Rrueck) {
  return rootDepth * drainablePorosity * 1000 * Rrueck;
}

// One step of a soil cell. A cell without available field capacity (nFK <= 0) has no root-zone
// store: no reinfiltration, no capillary rise, its whole input goes to the unsaturated zone.
// On failure the state keeps what was done before the capillary exchange.
inline void SoilCellStep(SoilCellState& s, const SoilCellInput& in, const SubbasinSoil& p,
                         SoilCellResult& out) {
  const float nFK = in.nFK;
  const bool rootStore = nFK > 0;
  float R = 0;

  // Reinfiltration from the interflow storage, never more than it holds.
  if (p.SHmax > kNoReinfiltration && rootStore) {
    const float free = (1 - s.SB) * nFK;
    if (s.SIF <= free) {
      R = s.SIF * (s.SIF / p.SHmax) * p.Rrueck;
    } else if (s.SIF > 0) {
      R = free * (s.SIF / p.SHmax) * p.Rrueck;
    }
    const float held = s.SIF > 0 ? s.SIF : 0;
    if (R > held) R = held;
    s.SIF = s.SIF - R;
    s.SB = s.SB + R / nFK;
  }

  // Capillary exchange by the deficit against the root-zone capacity.
  R = 0;
  const float C = in.capacity;
  if (C > s.SD) {
    if (s.SD <= kSaturatedDeficit) {
      if (rootStore) R = (1 - s.SB) * nFK;
      s.SSP = 1;
    } else {
      const float SSPneu = 1 - s.SD / C;
      if (rootStore) {
        if (s.SSP >= SSPneu) {
          R = SSPneu * nFK * (s.SBold - s.SB);
        } else {
          const float a = s.SSP * nFK * (s.SBold - s.SB);
          const float unsaturated = 1 - s.SSP;
          if (unsaturated == 0) {
            out.failed = true;
            out.SSPneu = SSPneu;
            out.capillaryFlow = a;
            return;
          }
          R = a + (SSPneu - s.SSP) * ((1 - s.SB) * nFK - a) / unsaturated;
        }
      }
      s.SSP = SSPneu;
    }
    s.SD = s.SD + R;
    if (rootStore) s.SB = s.SB + R / nFK;
    s.SD = s.SD + (1 - s.SBia) * s.nFKia;
    s.nFKia = 0;
    s.SBia = 1;
  } else {
    // The deficit reaches below the root zone: part of it becomes inactive soil.
    const float SSPneu = C > 0 ? 1 - s.SD / C : 1;
    const float q = nFK > 0 ? 1 - s.nFKia / nFK : 1;
    if (SSPneu > q) {
      const float c = -SSPneu * nFK;
      R = (1 - s.SBia) * (s.nFKia - c);
      s.SD = s.SD + R;
      s.nFKia = c;
    }
    s.SSP = SSPneu;
  }

  // Snowmelt share that runs off at the surface.
  float W = in.W;
  float X = 0;
  if (in.snow > kSnowmeltRunoffStorage && W > 0) {
    X = W * p.QDsnow;
    W = W - X;
  }
  out.W = W;

  // Macropores pass what exceeds Pgrenz to the unsaturated zone.
  if (!rootStore) {
    s.SUZ = s.SUZ + W;
  } else if (W > p.Pgrenz) {
    s.SB = s.SB + p.Pgrenz / nFK;
    s.SUZ = s.SUZ + (W - p.Pgrenz);
  } else {
    s.SB = s.SB + W / nFK;
  }

  // Overflow of the root zone, into the inactive soil first.
  if (rootStore && s.SB > 1) {
    if (s.nFKia >= 1) {
      s.SBia = s.SBia + (s.SB - 1) * nFK / s.nFKia;
      s.SB = 1;
      if (s.SBia > 1) {
        s.SUZ = s.SUZ + (s.SBia - 1) * s.nFKia;
        s.SBia = 1;
        s.nFKia = 0;
      }
    } else {
      s.SUZ = s.SUZ + (s.SB - 1) * nFK;
      s.SB = 1;
    }
  }
  s.SBold = s.SB;

  // The unsaturated zone cannot reach above SHmax below the surface; beyond it the interflow
  // storage fills, and what exceeds SHmax there runs off directly.
  float Z = 0;
  if (s.SUZ > s.SD - p.SHmax) {
    if (s.SD >= p.SHmax) {
      s.SIF = s.SIF + s.SUZ - (s.SD - p.SHmax);
      s.SUZ = s.SD - p.SHmax;
    } else {
      s.SIF = s.SIF + s.SUZ;
      s.SUZ = 0;
    }
  }
  if (s.SIF > p.SHmax) {
    Z = s.SIF - p.SHmax;
    s.SIF = p.SHmax;
  }

  out.QI = s.SIF * (1 - p.interflowKept);
  s.SIF = s.SIF - out.QI;
  out.QD = Z + X + in.INFEX;

  // Percolation falls exponentially with the deficit; at most the unsaturated zone.
  const float decay = s.SD >= 0 ? std::exp(-s.SD / p.m) : 1.0f;
  float percolation = s.SD >= 0 ? in.Ksat * p.Kkorr * decay : in.Ksat * p.Kkorr;
  if (percolation > s.SUZ) percolation = s.SUZ;
  s.SUZ = s.SUZ - percolation;
  out.percolation = percolation;
  out.cellRate = p.delayedBaseFlow ? (s.SD >= 0 ? p.alpha * decay : p.alpha) : 0.0f;
}

// The first cell in row order whose capillary exchange failed, with what its message shows.
struct CapillaryFailure {
  int row = INT_MAX;
  int column = 0;
  float SSPneu = 0;
  float capillaryFlow = 0;
  float SSP = 0;
  float nFK = 0;
  float SB = 0;
  float SD = 0;
};

// The failure's message on out and in "modell.log", then 55; 61 when the log cannot be opened.
// (With SSP < SSPneu <= 1 the exchange always has 1 - SSP > 0: a guard, not a path.)
[[noreturn]] void ReportCapillaryFailure(std::ostream& out, const CapillaryFailure& failure);

}  // namespace quellix
