// One meteorological input: reads its station, regression or grid-list files record by record,
// interpolates each record onto its result grid and tells the time loop the date of each step.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/shared_types.h"

namespace quellix {

// The settings the application builds every input with, in the application's order.
struct MeteoArguments {
  std::ostream* console = nullptr;
  std::vector<statisticsentry>* registry = nullptr;
  int registrySize = 0;
  std::string controlFileName;  // the preprocessed copy
  int reportInterval = 0;
  float minToIntEnd = 0;  // minutes
  int outputListCount = 0;
  std::vector<int>* outputListCodes = nullptr;
  GridTable* gridTable = nullptr;
  int resultGridIndex = 0;
  zoneindex* zoneIndex = nullptr;
  std::vector<zonerecord>* zoneRecords = nullptr;
  std::vector<rowextent>* rowExtents = nullptr;
  int zoneCount = 0;
  int largestZoneCode = 0;
  std::vector<regionrecord>* regionRecords = nullptr;
  int regionCount = 0;
  int largestRegionCode = 0;
  zoneindex* regionIndex = nullptr;
  int ncols = 0;
  int nrows = 0;
  float xll = 0;
  float yll = 0;
  float cellsize = 0;
  float nodata = 0;
  StepDate start;
  StepDate end;
  std::vector<landuserecord>* landuseTable = nullptr;
  std::vector<multilayerrecord>* multilayerTable = nullptr;
};

class meteointerpol : public modelobject {
 public:
  // Reads the section [name]; throws the codes of the input's set-up.
  meteointerpol(const MeteoArguments& arguments, const std::string& name);

  virtual void SetWarningFlag(int flag) { warningFlag = flag; }
  virtual void SetMinToIntEnd(float hours) { minToIntEndHours = hours; }
  virtual void GetDate(int& hour, int& day, int& month, int& year) const;
  virtual void Interpolate(int hour, int day, int month, int year);
  // The result grid by its write code.
  virtual void WriteResultGrid();
  virtual void NextStep();
  virtual int IsFinished() const;
  virtual int SetEndToCurrentDate();
  virtual void FlushStatistics();
  void FreeMemory() override;

  const std::string& Name() const { return objectName_; }

 protected:
  // For inputs that are not read from files (stand-ins in tests).
  meteointerpol(std::ostream& console, const std::string& name);

  int warningFlag = 0;
};

}  // namespace quellix
