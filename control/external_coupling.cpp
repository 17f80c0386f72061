// [ExternalCoupling]: the grids and statistics exchanged with an external model through files.
// A run reads and checks the section; nothing carries out the coupling.
#include <ostream>
#include <string_view>

#include "control/defaultini.h"

namespace quellix {

namespace {

bool NeedsAccumulation(std::string_view writeCode) {
  return writeCode == "Mean" || writeCode == "Sum" || writeCode.starts_with("SumTotal");
}

}  // namespace

int defaultini::ReadExternalCoupling() {
  coupling.mode = 0;
  if (!OpenControlFile()) {
    console() << "error opening " << controlFileName << "\n";
    throw 21;
  }
  // Without the section there is no coupling; InitStep closes the file in its final state.
  if (!SeekSection("[ExternalCoupling]", false)) return 0;
  TextReader& file = *controlFile;

  auto blockError = [&](std::string_view text) {
    console() << "\n-----------------error------------\n"
              << text << objectName_
              << "\npossible reason: parameter missing or a linefeed \n"
                 "before the end of the parameter block\n";
    throw 10;
  };

  ReadValue(file, "%d", &coupling.mode, "Coupling mode ");
  if (coupling.mode == 0) return 0;
  ReadValue(file, "%s", &coupling.semaphoreFile, "name of the semaphore file ");
  ReadValue(file, "%ld", &coupling.waitInterval, "wait interval for scanning for external grids ");
  // The very first character of its line: a blank before the letter is refused.
  ReadValue(file, "%c", &coupling.gridMode,
            "Coupling mode for external grids (I, H, D, M or Y) ");
  if (std::string_view("IHDMY").find(coupling.gridMode) == std::string_view::npos) {
    blockError("error reading Coupling Mode (I, H, D, M or Y) for external gw table grid ");
  }
  ReadValue(file, "%d", &coupling.externalTimeStep, "the external model's timestep in minutes ");

  // The items of a group are separated by any white space, line ends included; only the rest
  // of the line of a count's last group is skipped. The lists grow item by item, so that a
  // count the section cannot hold ends at its first missing item.
  coupling.readGrids.clear();
  coupling.writeGrids.clear();
  coupling.statistics.clear();
  int readCount = 0;
  ReadValue(file, "%d", &readCount, "number external grids (to read)");
  if (readCount > 0) {
    for (int i = 0; i < readCount; ++i) {
      couplingreadgrid grid;
      if (file.Scan("%s%s%d%d",
                    {&grid.fileName, &grid.internalName, &grid.fillCode, &grid.renameCode}) != 4) {
        blockError("error reading external (read) grid name/entity/fill code/rename code ");
      }
      coupling.readGrids.push_back(std::move(grid));
    }
    file.ReadRestOfLine(lineBuffer);
  }

  int writeCount = 0;
  ReadValue(file, "%d", &writeCount, "number external grids (to write)");
  if (writeCount > 0) {
    for (int i = 0; i < writeCount; ++i) {
      couplingwritegrid grid;
      if (file.Scan("%s%s%s", {&grid.fileName, &grid.internalName, &grid.writeCode}) != 3) {
        blockError("error reading external (write) grid name/entity/Writecode");
      }
      if (NeedsAccumulation(grid.writeCode)) grid.accumulation = matrix(1, nrows, 1, ncols);
      coupling.writeGrids.push_back(std::move(grid));
    }
    file.ReadRestOfLine(lineBuffer);
  }

  int statisticCount = 0;
  ReadValue(file, "%d", &statisticCount, "number external Stats (to write)");
  if (statisticCount > 0) {
    for (int i = 0; i < statisticCount; ++i) {
      couplingstatistic statistic;
      if (file.Scan("%s%s%s", {&statistic.fileName, &statistic.entity, &statistic.writeCode}) !=
          3) {
        blockError("error reading external (write) Statfile name/entity/writecode");
      }
      coupling.statistics.push_back(std::move(statistic));
    }
    file.ReadRestOfLine(lineBuffer);
  }

  ReadValue(file, "%s", &coupling.informFile,
            "semaphore file name for informing the external model ");
  ReadValue(file, "%s", &coupling.informContent,
            "semaphore Content for informing the external model ");
  return 0;
}

bool defaultini::HasExternalGroundwaterTable() const {
  for (const couplingreadgrid& grid : coupling.readGrids) {
    if (grid.internalName == "GWTableExtern") return true;
  }
  return false;
}

void defaultini::FreeCouplingBuffers() { coupling = externalcoupling(); }

}  // namespace quellix
