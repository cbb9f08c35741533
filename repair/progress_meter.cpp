/*
 * Prints progress in thousandths and works out the next count that changes the figure.
 */
#include "repair/progress_meter.h"

#include <utility>

#include "core/console.h"

namespace {

// The least count d with d × 1000 / total above permille.
uint64_t FirstCountAbove(uint64_t permille, uint64_t total) {
  // Rounds up: permille 0 and total 2500 give 3, as 2 still makes 0.
  return ((permille + 1) * total + 999) / 1000;
}

}  // namespace

ProgressMeter::ProgressMeter(std::string label, uint64_t total, bool shown)
    : label_(std::move(label)),
      total_(total),
      nextChange_(shown && total > 0 ? FirstCountAbove(0, total) : UINT64_MAX) {}

void ProgressMeter::Show(uint64_t done) {
  // total_ must not be zero here.
  permille_ = done * 1000 / total_;
  PrintProgress(label_.c_str(), uint32_t(permille_));
  nextChange_ = FirstCountAbove(permille_, total_);
}
