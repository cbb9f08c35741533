// DigestsAhead computes the MD5 digests of a scan's windows on a worker pool before the scan asks
// for them, so that a file whose blocks lie where they are expected is checked on every CPU while
// the scan itself stays one loop on one thread.
//
// The scan queues runs of back-to-back windows in rising file order and takes their digests by
// offset. A window no worker has begun yet is computed by Take on the spot, so taking never waits
// for work queued behind it. The window bytes belong to the scan: they must stay unchanged until
// Settle returns, which the scan calls before it moves or frees them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>

#include "core/md5.h"
#include "core/worker_pool.h"

class DigestsAhead {
 public:
  // The pool must outlive this.
  explicit DigestsAhead(WorkerPool& pool) : batch_(pool) {}
  ~DigestsAhead() { Settle(); }
  DigestsAhead(const DigestsAhead&) = delete;
  DigestsAhead& operator=(const DigestsAhead&) = delete;

  // Queues count windows of length bytes each, back to back from bytes, the first at file offset
  // offset, and hands them to the workers. offset lies past every window queued before.
  void Queue(uint64_t offset, const uint8_t* bytes, uint32_t length, uint64_t count);

  // The digest of the window queued at offset; false when none is queued there, or when it was
  // passed over: windows before offset are given up, so offsets must be asked in rising order.
  [[nodiscard]] bool Take(uint64_t offset, Md5Digest& digest);

  // Gives up every queued window that no worker has begun (the scan will not ask for them).
  void Drop();

  // Drops what is queued, waits for the windows begun, and forgets them all.
  void Settle();

 private:
  enum State : uint8_t { Queued, Begun, Done, GivenUp };
  struct Window {
    uint64_t offset = 0;
    std::span<const uint8_t> bytes;
    Md5Digest digest;
    std::atomic<uint8_t> state{Queued};
  };

  // Run by the workers on each window of a task; a window already begun is left to its taker.
  void Compute(Window& window);
  static bool Begin(Window& window);
  static void GiveUp(Window& window);

  TaskBatch batch_;
  std::deque<Window> windows_;  // in rising offset order; growing it leaves the others in place
  size_t next_ = 0;             // windows before this one were taken or given up
  std::mutex doneMutex_;
  std::condition_variable done_;
};
