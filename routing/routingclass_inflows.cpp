// Inflows (ZL elements): constant, intern (fed by the abstraction of the same number) and extern
// (a time-series table of discharges in m3/s, one row per step from the start date on).
#include <ostream>

#include "routing/discharge_units.h"
#include "routing/routingclass.h"

namespace quellix {

namespace {

constexpr unsigned int kInflowBufferBytes = 100000;

// Value column of the discharge: the entry's column counts the four date fields, so column 5 is
// the first value column; columns up to 5 read the first one.
int DischargeColumn(int column) { return column > 5 ? column - 5 : 0; }

}  // namespace

void routingclass::AddInflow(int i, int z, int mode, const std::string& fileName, long startRow,
                             int column, float constant, int startYear, int startMonth,
                             int startDay, int startHour) {
  const int j = i - olcount - sumtribcount;
  if (j < 1 || j > zlcount) {
    console() << "routing description of TG " << tgcode << ": channel " << i
              << " is not one of its inflow channels\n";
    throw 17;
  }
  inflownumber[j] = z;
  inflowmode[j] = mode;
  inflowcolumn[j] = column;
  if (mode != kInflowExtern) {
    inflowvalue[0][j] = constant;
    return;
  }

  tablefileclass& table = *inflowtable[j];
  const int headerLines = table.OpenTable(fileName, kInflowBufferBytes);
  if (table.state() == tablefileclass::kOpenFailed) {
    console() << "error opening " << fileName << " for inflow " << j << "\n";
    throw 37;
  }
  // Lines are counted from 1 with the header lines: the data row on line startRow.
  for (long k = headerLines; k + 2 <= startRow; ++k) {
    table.NextRecord();
    if (table.state() == tablefileclass::kExhausted) {
      console() << "error searching in " << fileName << " for row " << startRow
                << "\nactual reached row: " << k << "\n";
      throw 38;
    }
  }
  // The search begins with the row on startRow and never goes back before it.
  if (!table.SeekDate(startYear, startMonth, startDay, startHour)) {
    console() << "starting date " << startDay << "." << startMonth << "." << startYear << ", "
              << startHour << ". h in " << fileName << " not found ("
              << "search started at row " << startRow << ")\n";
    throw 38;
  }
  if (static_cast<long long>(tracercount) + column - 4 > table.columns()) {
    console() << " there is not the required number of columns in " << fileName
              << " for reading ZL[" << j << "] and the follwoing " << tracercount
              << " tracer values starting from column " << column << "\n";
    throw 38;
  }
  // The current row stays on the start row, which the first step reads again.
  const int d = DischargeColumn(column);
  for (int t = 0; t <= tracercount; ++t) inflowvalue[t][j] = table.GetColumnValue(d + t);
}

void routingclass::ReadInflows(float** routedflow, int year, int month, int day, int hour) {
  for (int j = 1; j <= zlcount; ++j) {
    if (inflowmode[j] != kInflowExtern) continue;
    tablefileclass& table = *inflowtable[j];
    table.RequireStepRow("inflow", inflownumber[j], year, month, day, hour);
    const int x = subbasincount + inflownumber[j];
    const int channel = olcount + sumtribcount + j;
    const int d = DischargeColumn(inflowcolumn[j]);
    routedflow[0][x] = static_cast<float>(
        ConvertM3sToMm(table.GetColumnValue(d), channelarea[channel], timestep));
    for (int t = 1; t <= tracercount; ++t) routedflow[t][x] = table.GetColumnValue(d + t);
    table.NextRecord();
  }
}

}  // namespace quellix
