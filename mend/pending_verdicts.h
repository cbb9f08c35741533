// PendingVerdicts lets a run of file checks go on to the next file while the whole-file MD5 of one
// is still being computed on a worker, when that digest alone is left to decide the file's verdict
// and the next checks do not depend on it. Each verdict is given later, in turn, and everything
// printed after a deferred file's check is held until its verdict has been given and printed, so
// the output is that of checks that each wait for their digest.
//
// A verdict owns what its digest is computed in (a scanner, a chain, with their buffers) until it
// is given. Each waits on a worker's chain: about four chains keep up with the reading of the next
// files, and more would only hold their buffers, so at most four wait at once (none without worker
// threads, and fewer than fileLimit when that is not 0), holding at most `bytes` in all. Where
// verdicts can wait, the run's reading may also go on ahead of a large file's chain in buffers
// lent by Trail(). The job makes one for a run of checks and destroys it where the run ends, which
// gives every verdict still pending; what a verdict refers to must live until then.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "core/console.h"
#include "core/trail_buffers.h"
#include "core/worker_pool.h"

class PendingVerdicts {
 public:
  // fileLimit caps the files checked at once: the one being read and those whose verdicts wait;
  // the run checks fileCount files (0 when not known).
  PendingVerdicts(const WorkerPool& pool, uint32_t fileLimit, uint64_t bytes, size_t fileCount);
  ~PendingVerdicts();
  PendingVerdicts(const PendingVerdicts&) = delete;
  PendingVerdicts& operator=(const PendingVerdicts&) = delete;

  // Gives verdict, which holds heldBytes until it is given, once those before it are given, or at
  // once when it cannot wait; the earliest ones are given first when the limits are reached.
  void Defer(uint64_t heldBytes, std::function<void()> verdict);
  // Gives every pending verdict, waiting for their digests; what is printed next is written.
  void GiveAll();
  // For the scans and chains of the run; it outlives their verdicts.
  TrailBuffers* Trail() { return &trail_; }

 private:
  struct Pending {
    uint64_t heldBytes;
    std::function<void()> verdict;
    HeldOutput after;  // printed after the check, before the verdict is given
  };

  static constexpr uint32_t kMostWaiting = 4;

  void GiveFirst();

  const uint32_t count_;
  const uint64_t bytes_;
  TrailBuffers trail_;  // before pending_, so that it goes after the verdicts
  uint64_t heldBytes_ = 0;
  std::deque<Pending> pending_;  // in the order of the checks; growing it leaves the others in place
};
