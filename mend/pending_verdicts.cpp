#include "mend/pending_verdicts.h"

#include <algorithm>
#include <utility>

PendingVerdicts::PendingVerdicts(const WorkerPool& pool, uint32_t fileLimit, uint64_t bytes, size_t fileCount)
    : count_(std::min({pool.Workers() - 1, kMostWaiting, fileLimit == 0 ? kMostWaiting : fileLimit - 1})),
      bytes_(bytes),
      trail_(count_ == 0 ? 0 : TrailBuffers::CapFor(bytes, fileCount)) {}

PendingVerdicts::~PendingVerdicts() { GiveAll(); }

void PendingVerdicts::GiveAll() {
  while (!pending_.empty()) GiveFirst();
}

void PendingVerdicts::Defer(uint64_t heldBytes, std::function<void()> verdict) {
  while (!pending_.empty() && (pending_.size() >= count_ || heldBytes_ + heldBytes > bytes_)) GiveFirst();
  if (count_ == 0 || heldBytes > bytes_) {
    verdict();
    return;
  }
  heldBytes_ += heldBytes;
  pending_.push_back(Pending{heldBytes, std::move(verdict), {}});
  HoldOutput(&pending_.back().after);
}

// Everything printed before the first verdict is written already, so its lines go straight out;
// then what was held behind it, and what follows is held behind the next verdict.
void PendingVerdicts::GiveFirst() {
  HoldOutput(nullptr);
  Pending& first = pending_.front();
  first.verdict();
  first.after.Write();
  heldBytes_ -= first.heldBytes;
  pending_.pop_front();
  if (!pending_.empty()) HoldOutput(&pending_.back().after);
}
