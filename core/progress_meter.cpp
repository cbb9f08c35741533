#include "core/progress_meter.h"

#include <algorithm>
#include <utility>

#include "core/console.h"

namespace {

// Products of a count and 1000 are taken in 128 bits: a rebuild's total (block size × blocks ×
// lost blocks) can be far beyond what 64 bits hold after the multiplication.
using Wide = unsigned __int128;

uint64_t PermilleOf(uint64_t done, uint64_t total) { return uint64_t(Wide(done) * 1000 / total); }

// The least count d with d × 1000 / total above permille; past the largest count once the task is
// done.
uint64_t FirstCountAbove(uint64_t permille, uint64_t total) {
  Wide count = (Wide(permille + 1) * total + 999) / 1000;
  return count > UINT64_MAX ? UINT64_MAX : uint64_t(count);
}

}  // namespace

ProgressMeter::ProgressMeter(std::string label, uint64_t total, bool shown)
    : label_(std::move(label)),
      total_(total),
      nextChange_(shown && total > 0 ? FirstCountAbove(0, total) : UINT64_MAX) {}

void ProgressMeter::Show(uint64_t done) {
  permille_ = PermilleOf(done, total_);
  PrintProgress(label_.c_str(), uint32_t(permille_));
  nextChange_ = FirstCountAbove(permille_, total_);
}

uint64_t ProgressMeter::StepRepeatedly(uint64_t done, uint64_t step, uint64_t times) {
  while (times > 0) {
    // The steps that end below the next line shown are taken at once.
    const uint64_t quiet = step == 0 || nextChange_ <= done ? 0 : (nextChange_ - 1 - done) / step;
    const uint64_t taken = std::min(quiet, times);
    done += taken * step;
    times -= taken;
    if (times == 0) break;
    done += step;
    --times;
    Step(done);
  }
  return done;
}
