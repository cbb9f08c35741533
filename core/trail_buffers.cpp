/*
 * Holds lent and kept buffers to one byte budget under a mutex; Lend waits while it is full, and
 * GiveBack or Wake makes it check again.
 */
#include "core/trail_buffers.h"

#include <algorithm>

uint64_t TrailBuffers::CapFor(uint64_t memoryLimit, size_t fileCount) {
  constexpr uint64_t kMostBytes = 128 << 20;
  return fileCount == 1 ? 0 : std::min(kMostBytes, memoryLimit / 4);
}

ByteBuffer TrailBuffers::Lend(uint64_t bytes, const std::function<bool()>& giveUp) {
  std::unique_lock lock(mutex_);
  if (bytes > mostBytes_) return nullptr;
  // Kept buffers of another size only take room.
  if (keptSize_ != bytes) kept_.clear();
  // A reused buffer is already in the kept sum and adds nothing: with 40 bytes lent and one buffer
  // of 40 kept, lending 40 needs 80.
  while (lentBytes_ + (kept_.empty() ? bytes : 0) + kept_.size() * keptSize_ > mostBytes_) {
    if (giveUp()) return nullptr;
    changed_.wait(lock);
  }
  ByteBuffer buffer;
  if (!kept_.empty()) {
    buffer = std::move(kept_.back());
    kept_.pop_back();
  } else {
    buffer = AllocateBytes(bytes);
    if (!buffer) return nullptr;
  }
  lentBytes_ += bytes;
  mostLent_ = std::max(mostLent_, lentBytes_);
  return buffer;
}

void TrailBuffers::GiveBack(ByteBuffer buffer, uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    lentBytes_ -= bytes;
    // The size changes only while none are kept, so kept_ never mixes sizes.
    if (kept_.empty()) keptSize_ = bytes;
    if (keptSize_ == bytes) kept_.push_back(std::move(buffer));
  }
  changed_.notify_all();
}

// Passing through the lock keeps a Lend that is between giveUp and its wait from missing the
// notification.
void TrailBuffers::Wake() {
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

uint64_t TrailBuffers::MostLent() {
  std::lock_guard lock(mutex_);
  return mostLent_;
}
