// Glacier part of the snow module: [ice_firn], the glacier subbasins and their three linear
// reservoirs (ice melt, firn melt, snow-cover outflow), whose sum is the subbasin's runoff.
#include <ostream>

#include "modules/energy/schneemodellklasse.h"
#include "control/grid_codes.h"
#include "framework/grids/grid_names.h"

namespace quellix {

// Order matters here: the per-zone arrays must exist before the start contents and flags go into
// them, and the section must be read before the seasonal coefficients are formed from it. Once
// iceFirn is set, HasGlacierPart() is true, and Step then runs the reservoirs.
void schneemodellklasse::SetUpGlacier() {
  iceFirn = (*gridTable)[FindGrid(grid_names::kIceFirn)].grid_data;
  // Zones count from 1, so slot 0 is a spare: a zoneCount of 3 gives 4 entries, and a negative one
  // still gives 1.
  const std::size_t zones = static_cast<std::size_t>(std::max(zoneCount, 0)) + 1;
  iceReservoir = Allocate<float>(zones, 1);
  firnReservoir = Allocate<float>(zones, 1);
  snowReservoir = Allocate<float>(zones, 1);
  glacierSubbasin = Allocate<int>(zones, 1);

  if (!OpenControlFile()) {
    console() << "error opening " << controlFileName << "\n";
    throw 28;
  }
  SeekSection("[ice_firn]", true);
  ReadGlacierSection();
  // Every zone gets the start contents, since the glacier flags are set only at the end; zones
  // without glacier cells keep them unchanged.
  for (std::size_t k = 1; k < zones; ++k) {
    iceReservoir[k] = glacier.initialIce;
    firnReservoir[k] = glacier.initialFirn;
    snowReservoir[k] = glacier.initialSnow;
  }
  if (!controlFile) {
    console() << "Fehler beim schliessen " << controlFileName << "\n";
    throw 11;
  }
  CloseControlFile();

  CreateStatistics(true);
  // Half amplitude first, as the mean is built on it: a minimum of 0.2 and a maximum of 0.6 give
  // 0.2 and then 0.4, so the seasonal factor swings about the middle of the range.
  asnowHalfAmplitude = (glacier.Asnow_max - glacier.Asnow_min) * 0.5f;
  asnowMean = glacier.Asnow_min + asnowHalfAmplitude;
  aiceHalfAmplitude = (glacier.Aice_max - glacier.Aice_min) * 0.5f;
  aiceMean = glacier.Aice_min + aiceHalfAmplitude;
  // Method 1 goes without this grid; its glacier cells then read a row of zeros.
  if (glacier.method == 2) {
    inputGrids[kGlobalRadiationInput] =
        (*gridTable)[RequireGrid(grid_names::kGlobalRadiation)].grid_data;
  }
  FlagGlacierSubbasins();
}

// The values are read one after another from the reader's current position, so the calls must stay
// in the order of the control file's lines.
void schneemodellklasse::ReadGlacierSection() {
  TextReader& file = *controlFile;
  GlacierSettings& g = glacier;
  ReadValue(file, "%d", &g.method, "Glacier-Method for ");
  if (g.method != 1 && g.method != 2) {
    console() << "error: method for glacier melt must be 1 (t-index)\n or 2 (t-index with "
                 "correction by radiation)\n";
    throw 70;
  }
  ReadValue(file, "%f", &g.DDFice, "DDFice  for ");
  ReadValue(file, "%f", &g.DDFfirn, "DDFfirn for ");
  ReadValue(file, "%f", &g.DDFsnow, "DDFsnow for ");
  ReadValue(file, "%f", &g.MF, "MF  for ");
  ReadValue(file, "%f", &g.Aice_min, "Aice_min for ");
  ReadValue(file, "%f", &g.Aice_max, "Aice_max for ");
  ReadValue(file, "%f", &g.Asnow_min, "Asnow_min for ");
  ReadValue(file, "%f", &g.Asnow_max, "Asnow_max for ");
  ReadValue(file, "%f", &g.kice_els, "kice_els for ");
  ReadValue(file, "%f", &g.kfirn_els, "kfirn_els ");
  ReadValue(file, "%f", &g.ksnow_els, "ksnow_els for ");
  // The test is negated so that a NaN, for which k < 0 is false too, is refused as well.
  for (const float k : {g.kice_els, g.kfirn_els, g.ksnow_els}) {
    // 0 retains nothing; a negative constant would let the reservoir grow without input.
    if (!(k >= 0)) {
      console() << "error: the recession constants kice_els, kfirn_els and ksnow_els of "
                << objectName_ << " must not be negative (here " << k << ")\n";
      throw 17;
    }
  }
  ReadValue(file, "%f", &g.initialIce, "initial Qice_els for ");
  ReadValue(file, "%f", &g.initialFirn, "initial Qfirn_els ");
  ReadValue(file, "%f", &g.initialSnow, "initial Qsnow_els for ");
  ReadOutputLines(true);
}

// A zone is a glacier subbasin as soon as one of its cells is a glacier cell.
void schneemodellklasse::FlagGlacierSubbasins() {
  for (int row = 1; row <= nrows; ++row) {
    const rowextent extent = RowExtent(row);
    for (int column = extent.first; column <= extent.last; ++column) {
      const float zoneValue = zoneGrid[row][column];
      // Written as a negation, the zone test also skips a NaN.
      if (!(zoneValue > nodata) || !IsGlacierCell(iceFirn[row][column])) continue;
      const int zone = ZoneOf(zoneValue);
      if (zone >= 0) glacierSubbasin[static_cast<std::size_t>(zone)] = 1;
    }
  }
}

// Relies on the flags from SetUpGlacier. The target is stored only after every glacier zone has
// found its subbasin, so a throw leaves the previous target in place.
void schneemodellklasse::SetGlacierRunoffTarget(SubbasinRunoff* subbasinRunoff,
                                                const zoneindex* subbasinIndex) {
  if (flowControl == 0 || subbasinRunoff == nullptr) return;
  if (HasGlacierPart()) {
    runoffColumn.assign(glacierSubbasin.size(), 0);
    for (int k = 1; k <= zoneCount; ++k) {
      if (!IsGlacierSubbasin(k)) continue;
      const double code = (*zoneRecords)[static_cast<std::size_t>(k)].zonenwert;
      int column = 0;
      // The range is checked before the cast to an index. With a map of 50 entries, code 12 reads
      // entry 12, while code 50, like a missing map, leaves column at 0 and ends in error 59.
      if (subbasinIndex != nullptr && code >= 0 &&
          code < static_cast<double>(subbasinIndex->size())) {
        column = (*subbasinIndex)[static_cast<std::size_t>(code)];
      }
      if (column <= 0) {
        console() << "error: the glacier subbasin " << code << " of the zone grid is no "
                  << "subbasin of the soil model (zonegrid_soilmodel); the glacier runoff "
                     "has no place to go\n";
        throw 59;
      }
      runoffColumn[static_cast<std::size_t>(k)] = column;
    }
  }
  runoffTarget = subbasinRunoff;
}

// The three inputs are the step's own weighted zone means (weights as in the statistics), so
// the reservoirs do not depend on whether or how often the statistics are written.
void schneemodellklasse::UpdateGlacierReservoirs() {
  std::vector<zonerecord>& runoffRecords = statistics[kGlacierRunoffStatistic].zones;
  for (int k = 1; k <= zoneCount; ++k) {
    if (!IsGlacierSubbasin(k)) continue;
    const std::size_t z = static_cast<std::size_t>(k);
    const ZoneSum& ice = glacierSums[kGlacierIceSum - kStatistics][z];
    const ZoneSum& firn = glacierSums[kGlacierFirnSum - kStatistics][z];
    const ZoneSum& outflow = glacierSums[kGlacierOutflowSum - kStatistics][z];
    // A zone without weights gets zero input instead of a division by zero; otherwise a sum of 6
    // over weights of 1.5 gives 4 mm.
    const double qi = ice.weights > 0 ? ice.sum / ice.weights : 0.0;
    const double qf = firn.weights > 0 ? firn.sum / firn.weights : 0.0;
    const double qs = outflow.weights > 0 ? outflow.sum / outflow.weights : 0.0;
    // Each call replaces the content with that of the next step, so this must run exactly once per
    // step, after AddZoneSums has filled the inputs.
    iceReservoir[z] = LinearReservoir(iceReservoir[z], qi, glacier.kice_els);
    firnReservoir[z] = LinearReservoir(firnReservoir[z], qf, glacier.kfirn_els);
    snowReservoir[z] = LinearReservoir(snowReservoir[z], qs, glacier.ksnow_els);
    const float runoff = iceReservoir[z] + firnReservoir[z] + snowReservoir[z];
    // Stored as a single sample of weight 1, so the zone's mean is the runoff itself. Step ends
    // this statistic only afterwards.
    if (z < runoffRecords.size()) {
      runoffRecords[z].n = 1;
      runoffRecords[z].sx = runoff;
      runoffRecords[z].RelCellSum = 1;
    }
    if (runoffTarget != nullptr && z < runoffColumn.size() && runoffColumn[z] > 0) {
      (*runoffTarget)[runoffColumn[z]] = runoff;
    }
  }
}

}  // namespace quellix
