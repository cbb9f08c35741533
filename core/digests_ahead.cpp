/*
 * Turns runs of windows into records in a deque and pool tasks that point at them, then hands the
 * digests out by offset. A compare-exchange away from Queued decides whether a worker or Take
 * hashes a window, so the loser leaves it alone. The tasks hold raw pointers, so Settle must wait
 * for the batch before it clears the deque.
 */
#include "core/digests_ahead.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Each task hashes about this many bytes, so that small blocks do not mean a hand-off per block.
constexpr uint64_t kTaskBytes = uint64_t{256} << 10;

}  // namespace

void DigestsAhead::Queue(uint64_t offset, const uint8_t* bytes, uint32_t length, uint64_t count) {
  // Windows of 4096 bytes go 64 to a task; one longer than kTaskBytes gets a task of its own. The
  // inner max keeps a zero length from dividing by zero.
  const uint64_t perTask = std::max<uint64_t>(1, kTaskBytes / std::max<uint32_t>(length, 1));
  std::vector<std::function<void()>> tasks;
  for (uint64_t k = 0; k < count; k += perTask) {
    std::vector<Window*> task;
    for (uint64_t j = k; j < std::min(count, k + perTask); ++j) {
      Window& window = windows_.emplace_back();
      window.offset = offset + j * length;
      window.bytes = {bytes + j * length, length};
      task.push_back(&window);
    }
    tasks.push_back([this, task = std::move(task)] {
      for (Window* window : task) Compute(*window);
    });
  }
  batch_.AddAll(std::move(tasks));
}

void DigestsAhead::Compute(Window& window) {
  if (!Begin(window)) return;
  window.digest = Md5Of(window.bytes);
  {
    // Done is stored under the mutex so that it cannot fall between Take's check of the state and
    // its sleep, which would lose the wake-up.
    std::lock_guard lock(doneMutex_);
    window.state.store(Done, std::memory_order_release);
  }
  done_.notify_all();
}

bool DigestsAhead::Begin(Window& window) {
  uint8_t queued = Queued;
  return window.state.compare_exchange_strong(queued, Begun, std::memory_order_acquire);
}

void DigestsAhead::GiveUp(Window& window) {
  uint8_t queued = Queued;
  window.state.compare_exchange_strong(queued, GivenUp, std::memory_order_relaxed);
}

bool DigestsAhead::Take(uint64_t offset, Md5Digest& digest) {
  while (next_ < windows_.size() && windows_[next_].offset < offset) GiveUp(windows_[next_++]);
  if (next_ == windows_.size() || windows_[next_].offset != offset) return false;
  Window& window = windows_[next_++];
  if (Begin(window)) {
    digest = Md5Of(window.bytes);
    return true;
  }
  std::unique_lock lock(doneMutex_);
  done_.wait(lock, [&window] { return window.state.load(std::memory_order_acquire) == Done; });
  digest = window.digest;
  return true;
}

void DigestsAhead::Drop() {
  while (next_ < windows_.size()) GiveUp(windows_[next_++]);
}

void DigestsAhead::Settle() {
  Drop();
  batch_.Wait();
  windows_.clear();
  next_ = 0;
}
