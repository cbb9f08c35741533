#include "repair/pending_verdicts.h"

#include <utility>

PendingVerdicts::~PendingVerdicts() { GiveAll(); }

void PendingVerdicts::GiveAll() {
  while (!pending_.empty()) GiveFirst();
}

void PendingVerdicts::Defer(std::unique_ptr<SlidingScanner> scanner, Verdict verdict) {
  const uint64_t bytes = scanner->BufferSize();
  while (!pending_.empty() && (pending_.size() >= count_ || heldBytes_ + bytes > bytes_)) GiveFirst();
  if (count_ == 0 || bytes > bytes_) {
    verdict(*scanner);
    return;
  }
  heldBytes_ += bytes;
  pending_.push_back(Pending{std::move(scanner), std::move(verdict), {}});
  HoldOutput(&pending_.back().after);
}

// Everything printed before the first verdict is written already, so its lines go straight out;
// then what was held behind it, and what follows is held behind the next verdict.
void PendingVerdicts::GiveFirst() {
  HoldOutput(nullptr);
  Pending& first = pending_.front();
  first.verdict(*first.scanner);
  first.after.Write();
  heldBytes_ -= first.scanner->BufferSize();
  pending_.pop_front();
  if (!pending_.empty()) HoldOutput(&pending_.back().after);
}
