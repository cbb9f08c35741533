// PendingVerdicts lets a run of scans go on to the next file while the whole-file MD5 of a file
// whose blocks all matched is still being computed on a worker: that digest alone decides the
// file's verdict, and nothing the next scans do depends on it. Each verdict is given later, in
// turn, and everything printed after a deferred file's scan is held until its verdict has been
// given and printed, so the output is that of scans that each wait for their digest.
//
// The verdicts own the scanners (and their buffers) until they are given; at most `count` wait at
// once, holding at most `bytes` of buffers. The job makes one for a run of scans and destroys it
// where the run ends, which gives every verdict still pending; what a verdict refers to must live
// until then.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "core/console.h"
#include "core/sliding_scanner.h"

class PendingVerdicts {
 public:
  using Verdict = std::function<void(SlidingScanner&)>;

  PendingVerdicts(uint32_t count, uint64_t bytes) : count_(count), bytes_(bytes) {}
  ~PendingVerdicts();
  PendingVerdicts(const PendingVerdicts&) = delete;
  PendingVerdicts& operator=(const PendingVerdicts&) = delete;

  // Gives verdict (its scanner's digests asked for) once those before it are given, or at once when
  // the scanner cannot wait; the earliest ones are given first when the limits are reached.
  void Defer(std::unique_ptr<SlidingScanner> scanner, Verdict verdict);
  // Gives every pending verdict, waiting for their digests; what is printed next is written.
  void GiveAll();

 private:
  struct Pending {
    std::unique_ptr<SlidingScanner> scanner;
    Verdict verdict;
    HeldOutput after;  // printed after the scan, before the verdict is given
  };

  void GiveFirst();

  const uint32_t count_;
  const uint64_t bytes_;
  uint64_t heldBytes_ = 0;
  std::deque<Pending> pending_;  // in scan order; growing it leaves the others in place
};
