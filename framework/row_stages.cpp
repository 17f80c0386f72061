#include "framework/row_stages.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <new>

namespace quellix {

namespace {

using Scratches = std::array<std::unique_ptr<RowStage::Scratch>, kMaxRowStages>;

// One thread's scratches; returns how many stages have theirs.
std::size_t MakeScratches(std::span<RowStage* const> stages, Scratches& scratches) {
  for (std::size_t k = 0; k < stages.size(); ++k) {
    try {
      scratches[k] = stages[k]->MakeScratch();
    } catch (const std::bad_alloc&) {
      stages[k]->failure.Record(0, 1);
      return k;
    }
  }
  return stages.size();
}

// On a team, rows go through the stages a block at a time: the block's rows of a stage one after
// another, then those of the next stage. Each stage so streams as many grids at once as in a pass
// of its own, and reads what the stage before it wrote while the block is still in the cache.
constexpr int kBlockRows = 4;
static_assert(kBlockRows <= 32, "a block's failed rows are bits of one 32-bit word");

inline void BlockThroughStages(int first, int last, std::span<RowStage* const> stages,
                               Scratches& scratches, std::size_t ready) {
  std::uint32_t failed = 0;  // the block's rows that failed in a stage before, by bit
  for (std::size_t k = 0; k < ready; ++k) {
    for (int row = first; row <= last; ++row) {
      const std::uint32_t bit = std::uint32_t{1} << (row - first);
      if ((failed & bit) != 0) continue;
      try {
        stages[k]->Row(row, scratches[k].get());
      } catch (int code) {
        stages[k]->failure.Record(row, code);
        failed |= bit;
      } catch (const std::bad_alloc&) {
        stages[k]->failure.Record(row, 1);
        failed |= bit;
      }
    }
  }
}

}  // namespace

void RunRowStages(const CatchmentCells& cells, std::span<RowStage* const> stages) {
  assert(stages.size() <= kMaxRowStages);
  for (RowStage* stage : stages) stage->failure = LoopFailure{};
  if (stages.empty()) return;
  const int rows = cells.Rows();
  const int blocks = (rows + kBlockRows - 1) / kBlockRows;
  auto block = [&](int b, Scratches& scratches, std::size_t ready) {
    const int first = 1 + b * kBlockRows;
    BlockThroughStages(first, std::min(rows, first + kBlockRows - 1), stages, scratches, ready);
  };
  if (RowLoopAlone(rows, cells.Columns())) {
    // Alone, a thread goes over all rows stage after stage, as in passes of their own: the blocks
    // took it 1 to 4 % longer (the grids of every stage of a block at once outgrow its caches).
    Scratches scratches;
    const std::size_t ready = MakeScratches(stages, scratches);
    for (std::size_t k = 0; k < ready; ++k) {
      if (k > 0 && stages[k - 1]->failure.Failed()) break;
      for (int row = 1; row <= rows; ++row) {
        try {
          stages[k]->Row(row, scratches[k].get());
        } catch (int code) {
          stages[k]->failure.Record(row, code);
        } catch (const std::bad_alloc&) {
          stages[k]->failure.Record(row, 1);
        }
      }
    }
    return;
  }
#pragma omp parallel QUELLIX_ROW_TEAM(rows, cells.Columns())
  {
    Scratches scratches;
    const std::size_t ready = MakeScratches(stages, scratches);
#pragma omp for schedule(runtime)
    for (int b = 0; b < blocks; ++b) block(b, scratches, ready);
  }
}

}  // namespace quellix
