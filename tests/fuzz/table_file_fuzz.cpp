// Time-series tables: the reader with a fill of one row, of a few rows and of the inflows'
// 100000 bytes, walked to its end with the moves its callers make; then an extern inflow on the
// table, positioned at 1.1.2000, hour 0 (the date of the seeds), read step by step to its end.
#include <string>

#include "routing/routingclass.h"
#include "routing/tablefileclass.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void Walk(const std::string& path, unsigned int bufferSize, std::size_t size) {
  using quellix::tablefileclass;
  tablefileclass table(quellix::fuzz::Console());
  table.OpenTable(path, bufferSize);
  if (table.state() == tablefileclass::kOpenFailed) return;
  int year = 0, month = 0, day = 0, hour = 0;
  float sum = 0;
  // A row takes at least one byte, so the input bounds the rows.
  for (std::size_t row = 0; row <= size + 1 && table.state() != tablefileclass::kExhausted; ++row) {
    table.GetRecordDate(year, month, day, hour);
    for (int c = -1; c <= table.columns(); ++c) sum += table.GetColumnValue(c);
    if (row % 3 == 1) {
      table.MoveRecord(-1);
      table.NextRecord();
    }
    if (row % 5 == 2) table.SetRecord(table.rowsHeld());
    table.NextRecord();
  }
  volatile float keep = sum;
  (void)keep;
}

void Inflow(const std::string& path, int column, std::size_t size) {
  using namespace quellix;
  zoneindex index{0, 1};
  float shares[2] = {10, 1};
  float factors[2] = {1, 1};
  float* areashare[2] = {shares, factors};
  GridTable& grids = fuzz::EmptyGridTable();
  std::vector<zonerecord> records(2);
  std::vector<rowextent> extents;
  int code = 0;
  routingclass description(code, fuzz::Console(), "basin.$$$", 0, 60, 1, 0, 0, 0, 1, 0, 0, 1, 10,
                           1, areashare, &index, 0, nullptr, &grids, &records, &extents, 1, 1, 1,
                           0, 0, 1000, -9999, 0, 0);
  if (code != 0) return;
  try {
    description.AddInflow(1, 1, kInflowExtern, path, 1, column, 0, fuzz::kStart.year,
                          fuzz::kStart.month, fuzz::kStart.day, fuzz::kStart.hour);
    description.BuildWqTable(1, 1, {}, channelvalues{}, 1, 100, 4, 1, 0);
    float routed[3] = {};
    float* routedRows[1] = {routed};
    const tablefileclass& table = description.inflowTable(1);
    for (std::size_t step = 0; step <= size + 1; ++step) {
      int year = 0, month = 0, day = 0, hour = 0;
      table.GetRecordDate(year, month, day, hour);
      if (year < 1000) year += 1900;
      description.ReadInflows(routedRows, year, month, day, hour);
    }
  } catch (int) {
  }
  description.FreeMemory();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = quellix::fuzz::WriteInput("table.txt", data, size);
  for (unsigned int bufferSize : {1u, 100u, 100000u}) {
    try {
      Walk(path, bufferSize, size);
    } catch (int) {
    }
  }
  Inflow(path, 5, size);
  Inflow(path, 6, size);
  return 0;
}
