// GroupHashing hashes the groups of source blocks that the recovery pass reads: the blocks of each
// source in order, one task at a time per source (its whole-file digest is a chain), and the
// sources side by side on the workers. A group's hashing may trail its products. When the reading
// comes back to the half of the read buffers that a group not yet hashed still holds, that half
// goes on in a buffer lent by TrailBuffers, and the group's buffer goes back to them once hashed;
// so the next sources are read and hashed while a large one's chain trails. Without room under the
// cap, the reading waits for that group's hashing instead.
//
// One per pass; it borrows the pool and the trail buffers, which must outlive it. The destructor
// waits for every run queued.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/byte_buffer.h"
#include "core/trail_buffers.h"
#include "core/worker_pool.h"
#include "rs/multiply_engine.h"

class GroupHashing {
 public:
  // At most fileLimit sources (0: any number) are hashed at once; trail may be null (lends nothing).
  GroupHashing(WorkerPool& pool, uint32_t sourceCount, uint32_t fileLimit, TrailBuffers* trail);
  GroupHashing(const GroupHashing&) = delete;
  GroupHashing& operator=(const GroupHashing&) = delete;

  // One source's blocks in a group: hash hashes them, from the group's half of the read buffers.
  struct Run {
    uint32_t source;
    std::function<void()> hash;
  };
  // Queues the hashing of the group just read, one run per source (at most fileLimit of them),
  // each after the runs of its source queued before. Waits while that would hash more sources at
  // once than fileLimit allows.
  void Queue(std::vector<Run> runs);
  // The group just queued has gone to its products, and groups is to read on into the half that
  // holds the group before it: returns once no run needs that half's buffer any more.
  void FreeReadHalf(InputGroups& groups);
  // Returns once every run queued so far is done.
  void Wait();

 private:
  // The runs of one group not done yet, and the buffer of its half once the reading has gone on
  // in another; under mutex_.
  struct Group {
    uint32_t runsLeft = 0;
    ByteBuffer held;
    uint64_t heldBytes = 0;
  };
  struct QueuedRun {
    std::function<void()> hash;
    std::shared_ptr<Group> group;
  };
  // A source's runs in order; busy from its first queued run until its last is done.
  struct Chain {
    std::deque<QueuedRun> runs;
    bool busy = false;
  };

  // The sources of runs whose chains are idle.
  uint32_t IdleSources(const std::vector<Run>& runs) const;
  void Drain(uint32_t source);
  void RunDone(Group& group);
  bool Hashed(const Group& group);

  const uint32_t fileLimit_;
  TrailBuffers* const trail_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Chain> chains_;  // one per source
  uint32_t busyChains_ = 0;
  // The groups queued last and before; the reading thread's alone.
  std::shared_ptr<Group> last_;
  std::shared_ptr<Group> beforeLast_;
  // Last, so that it settles before the chains go.
  TaskBatch batch_;
};
