#include "framework/run_files/step_outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace quellix {

namespace {

StepOutput* firstOutput = nullptr;

}  // namespace

StepOutput::StepOutput() : next_(firstOutput) {
  if (next_ != nullptr) next_->previous_ = this;
  firstOutput = this;
}

StepOutput::~StepOutput() {
  if (previous_ != nullptr) previous_->next_ = next_;
  if (next_ != nullptr) next_->previous_ = previous_;
  if (firstOutput == this) firstOutput = next_;
}

void MarkStepOutputs(long step) {
  const int slot = StepSlot(step);
  for (StepOutput* output = firstOutput; output != nullptr; output = output->next_) {
    output->MarkStep(slot);
  }
}

void RollBackStepOutputs(long step) {
  const int slot = StepSlot(step);
  for (StepOutput* output = firstOutput; output != nullptr; output = output->next_) {
    output->RollBackStep(slot);
  }
}

void WrittenLines::Start(std::uint64_t headerBytes) {
  lines_ = 0;
  bytes_ = headerBytes;
  for (StepMark& mark : marks_) mark = StepMark{0, headerBytes};
}

unsigned WrittenLines::RollBack(int slot, const std::string& path, unsigned buffered) {
  const StepMark& mark = marks_[static_cast<std::size_t>(slot)];
  if (mark.lines >= lines_) {
    return static_cast<unsigned>(std::min<std::uint64_t>(mark.lines - lines_, buffered));
  }
  if (mark.bytes != kUnknown) {
    // A file that cannot be cut (its folder gone) keeps the lines; the run ends with its first
    // failure in any case, and the flushes that follow report the folder. A file shorter than
    // the mark (a full disk took only part of a block) keeps what it holds: cutting it "to" the
    // mark would lengthen it with zero bytes. Devices and FIFOs have nothing to cut.
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::uint64_t>(status.st_size) > mark.bytes) {
      const int cut = ::truncate(path.c_str(), static_cast<off_t>(mark.bytes));
      (void)cut;
    }
    bytes_ = mark.bytes;
  }
  lines_ = mark.lines;
  return 0;
}

}  // namespace quellix
