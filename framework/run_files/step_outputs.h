// The outputs that collect what every step adds before they write it: the zone statistics, the
// reservoir and abstraction tables and the routing's efficiency sums. The run marks where each
// stands as a step begins; a run that fails in a step takes back what that step (or, for a file
// the output writer could not write, the step that handed it over) added, so that the files it
// then writes hold the completed steps alone, as a run that ended before that step writes them.
//
// Marks are kept for two steps (slot = step number % 2): the step under way and the one before,
// whose grids the output writer may still be writing.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quellix {

class StepOutput {
 public:
  // Every output takes part while it exists (main thread only).
  StepOutput();
  virtual ~StepOutput();
  StepOutput(const StepOutput&) = delete;
  StepOutput& operator=(const StepOutput&) = delete;

  // Where the output stands as the step of slot begins. No allocation, no file work.
  virtual void MarkStep(int slot) = 0;
  // Back to the mark of slot: what was added since is dropped, also from the file when a block
  // of lines has already carried it out.
  virtual void RollBackStep(int slot) = 0;

 private:
  friend void MarkStepOutputs(long step);
  friend void RollBackStepOutputs(long step);
  StepOutput* previous_ = nullptr;
  StepOutput* next_ = nullptr;
};

// Every output marks where it stands as step (1, 2, ...) begins.
void MarkStepOutputs(long step);
// Every output back to where it stood as step began; step is the step under way or the one
// before it.
void RollBackStepOutputs(long step);

inline int StepSlot(long step) { return static_cast<int>(step % 2); }

// A text file written in blocks of whole lines (its header first), and where it stood as the
// last two steps began: the lines written or buffered then and, once a block has carried those
// out, the length of the file at that line.
class WrittenLines {
 public:
  // The file holds its header of bytes and no line.
  void Start(std::uint64_t headerBytes);
  void Mark(int slot, unsigned buffered) {
    StepMark& mark = marks_[static_cast<std::size_t>(slot)];
    mark.lines = lines_ + buffered;
    mark.bytes = buffered == 0 ? bytes_ : kUnknown;
  }
  // Line index (0 = the first) of the block going out begins blockBytes into the block.
  void LineBegins(unsigned index, std::uint64_t blockBytes) {
    for (StepMark& mark : marks_) {
      if (mark.bytes == kUnknown && mark.lines == lines_ + index) mark.bytes = bytes_ + blockBytes;
    }
  }
  // A block of count lines and blockBytes went out.
  void BlockWritten(unsigned count, std::uint64_t blockBytes) {
    LineBegins(count, blockBytes);
    lines_ += count;
    bytes_ += blockBytes;
  }
  // Back to the mark of slot; path is cut back to it when a block has carried later lines out.
  // The result is how many of the buffered lines stay.
  unsigned RollBack(int slot, const std::string& path, unsigned buffered);

 private:
  static constexpr std::uint64_t kUnknown = ~std::uint64_t{0};
  struct StepMark {
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
  };
  std::uint64_t lines_ = 0;  // lines in the file
  std::uint64_t bytes_ = 0;  // its length
  std::array<StepMark, 2> marks_{};
};

}  // namespace quellix
