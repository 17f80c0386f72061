// Several modules' cell work of a step in one pass over the catchment's rows: on a team a few
// rows at a time go through the stages one after another, so a later stage reads the grids an
// earlier one has just written while those rows are still in the cache, instead of in a pass of
// its own over the whole grid. At 1000 x 1000 cells the interception, the soil and the real
// evapotranspiration after it take some 0.9 of the time of their passes on 8 threads. A thread
// alone goes over all rows stage after stage.
//
// A stage's row reads and writes only the cells of its own row, as in its own pass, and its row
// partials are its own; each cell is computed by the same operations on the same values, so the
// results are those of the passes one after another. Only modules whose serial work around the
// loop neither reads what a later stage's rows write nor feeds a later stage's rows may share a
// pass, and a later stage's serial work ahead of the pass, which now comes before the earlier
// stages' rows, must not touch what those rows read or write. The caller runs each stage's serial
// work after the pass in the order of the step, also where two modules share records (zone
// records one's statistic sums into and the other's sums reset), and rethrows a stage's failure
// before the serial work of the stages after it.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

#include "framework/catchment_cells.h"
#include "framework/parallel.h"

namespace quellix {

// A call of a named callable that outlives it, as the serial work handed to a pass: nothing is
// copied or allocated, so handing it over cannot fail. Empty where default-constructed.
template <class Signature>
class CallRef;

template <class Result, class... Arguments>
class CallRef<Result(Arguments...)> {
 public:
  CallRef() = default;
  // Made implicitly from a callable with a name (an lvalue); a temporary, which would end
  // before the call, is refused.
  template <class Callable>
    requires(!std::is_same_v<std::remove_cv_t<Callable>, CallRef> &&
             std::is_invocable_r_v<Result, Callable&, Arguments...>)
  CallRef(Callable& callable)
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        call_([](void* object, Arguments... arguments) -> Result {
          return (*static_cast<Callable*>(object))(std::forward<Arguments>(arguments)...);
        }) {}

  template <class Callable>
    requires(!std::is_lvalue_reference_v<Callable> &&
             !std::is_same_v<std::remove_cvref_t<Callable>, CallRef>)
  CallRef(Callable&&) = delete;

  explicit operator bool() const { return call_ != nullptr; }
  Result operator()(Arguments... arguments) const {
    return call_(object_, std::forward<Arguments>(arguments)...);
  }

 private:
  void* object_ = nullptr;
  Result (*call_)(void*, Arguments...) = nullptr;
};

class RowStage {
 public:
  // What one thread's rows of the stage need in hand.
  struct Scratch {
    virtual ~Scratch() = default;
  };

  virtual ~RowStage() = default;

  // Made once per thread and pass; none by default.
  virtual std::unique_ptr<Scratch> MakeScratch() { return nullptr; }
  // The stage's work on one row; may throw an int code (a failed allocation counts as code 1).
  virtual void Row(int row, Scratch* scratch) = 0;

  // The lowest failing row of the stage's last pass: the caller rethrows it where the stage's own
  // loop would have ended, after the serial work of the stages before it.
  LoopFailure failure;
};

inline constexpr std::size_t kMaxRowStages = 4;

// The catchment's rows through stages (at most kMaxRowStages), in parallel under the row rule
// of framework/parallel.h: row r of a stage after row r of the stage before it. On a team a row
// that fails in a stage is left by the stages after it; alone, the stages after one with a failed
// row are left out. Every stage's failure is kept in the stage, nothing is thrown. A scratch that
// cannot be made fails its stage with code 1, ahead of any row's code, and its thread leaves that
// stage and the later ones.
void RunRowStages(const CatchmentCells& cells, std::span<RowStage* const> stages);

}  // namespace quellix
