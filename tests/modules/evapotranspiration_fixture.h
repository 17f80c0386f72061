// A small catchment for the evapotranspiration module: the text of [evapotranspiration], the
// grids it reads (registered in a grid table as the model registers its own), and the module
// built on them.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/multilayer_table.h"
#include "framework/grids/grid_table.h"
#include "framework/grids/memory_handling.h"
#include "modules/energy/verdunstungsmodellklasse.h"
#include "tests/catchment_fixture.h"
#include "tests/test_support.h"

namespace quellix::testing {

// The values of [evapotranspiration] after the flow control and the time interval.
struct EvapotranspirationSection {
  int flowControl = 1;
  int interval = 1440;  // minutes
  int method = 1;
  std::string pec = "1 1 1 1 1 1 1 1 1 1 1 1";
  std::string fh = "0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2";
  std::string fk = "1";
  std::string etpFile = "out/etp.grd";
  std::string etrFile = "out/etr.grd";
  std::string eipFile = "out/eip.grd";
  std::string statisticsCode = "0";  // of every statistic: off
  std::string cg = "0.23 0.77 0 0";
  std::string cs = "-0.2 1 0 0";
  std::string transmission = "0.7 0.05";
  std::string heightScale = "1000";
  std::string amplitudes = "0 0 0 0 0 0 0 0 0 0 0 0";
  std::string dayShare = "0.6 0";
};

std::string SectionText(const EvapotranspirationSection& s);

class EvapotranspirationGrids {
 public:
  // A grid of rows x columns whose zone grid is 1 in every cell.
  EvapotranspirationGrids(int rows, int columns);

  // Registers name with values (row 1 first), or one value in every cell.
  float** Add(const std::string& name, const std::vector<float>& values);
  float** Add(const std::string& name, float value);
  // The meteorological inputs and vegetation of layers 1..layers that method 1 reads.
  void AddPenmanMonteithInputs(int layers);
  int Find(const std::string& name) const;
  float** Grid(const std::string& name) const;
  // Settings as the application hands them to every module, on these grids, with control as
  // the preprocessed control file and end as the model end date. The catchment's numbering and
  // facts are laid out at the first call, from the grids in the table then, and shared by every
  // module built on the fixture.
  ModuleArguments Arguments(const std::string& control, StepDate end,
                            std::vector<landuserecord>* landuse = nullptr);
  // Builds the module from [evapotranspiration] (and further sections) of control; the set-up is
  // complete after it (no fixture writes a grid in place before the first step).
  std::unique_ptr<verdunstungsmodellklasse> Build(const std::string& control, int& code);
  // The code the construction ends with, 0 when it succeeds.
  int BuildCode(const std::string& control);

  TempDir folder;
  std::ostringstream out;
  GridTable table;
  int rows;
  int columns;
  float latitude = 47;
  float longitude = 9;
  float referenceMeridian = 15;
  float minToIntEnd = 0;
  std::vector<multilayerrecord> multilayer;  // none while empty
  zoneindex zones{0, 1};
  std::vector<zonerecord> records = std::vector<zonerecord>(2);
  std::vector<rowextent> extents;
  FixtureCatchment catchment;

 private:
  class Maker : public memory_handling {
   public:
    explicit Maker(std::ostream& stream) : memory_handling(stream) {}
  };
  Maker maker{out};
  std::vector<Matrix<float>> grids;
};

}  // namespace quellix::testing
