/*
 * Passes pieces from the reader to a worker task and back through two lists guarded by one mutex.
 * HandBack queues the filled piece and starts Run when no task is running; Run hashes the queue in
 * order and returns each piece to the spares. For each piece the reader calls NextPiece, then
 * HandBack, and Final comes last.
 */
#include "core/md5_chain.h"

#include <utility>

Md5Chain::Md5Chain(WorkerPool& pool, const Md5Hasher& start, uint64_t limit) : limit_(limit), hasher_(start) {
  if (pool.Threaded()) batch_.emplace(pool, TaskBatch::Ahead);
}

std::span<uint8_t> Md5Chain::NextPiece(uint64_t length) {
  if (current_.capacity < length) {
    ownedBytes_ -= current_.capacity;
    current_ = Piece();
    {
      std::lock_guard lock(mutex_);
      if (!spare_.empty() && spare_.back().capacity >= length) {
        current_ = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    if (!current_.bytes) {
      current_.bytes = AllocateBytes(length);
      if (!current_.bytes) return {};
      current_.capacity = length;
      ownedBytes_ += length;
    }
  }
  current_.length = length;
  return {current_.bytes.get(), length};
}

void Md5Chain::HandBack() {
  if (!batch_) {
    hasher_.Update({current_.bytes.get(), current_.length});
    return;
  }
  bool full = false;
  {
    std::lock_guard lock(mutex_);
    unhashed_ += current_.length;
    filled_.push_back(std::move(current_));
    current_ = Piece();
    if (!running_) {
      running_ = true;
      batch_->Add([this] { Run(); });
    }
    full = unhashed_ >= limit_;
  }
  if (full) batch_->Wait();
}

// One task runs the chain at a time; it goes on while pieces are handed back.
void Md5Chain::Run() {
  std::unique_lock lock(mutex_);
  while (!filled_.empty()) {
    Piece piece = std::move(filled_.front());
    filled_.pop_front();
    // Hashing runs unlocked so that the reader can go on; running_ keeps a second task off
    // hasher_.
    lock.unlock();
    hasher_.Update({piece.bytes.get(), piece.length});
    lock.lock();
    unhashed_ -= piece.length;
    spare_.push_back(std::move(piece));
  }
  // Cleared under the lock that saw the queue empty, so a piece queued later starts a new task.
  running_ = false;
}

void Md5Chain::Final(Md5Digest& digest) {
  if (batch_) batch_->Wait();
  hasher_.Final(digest);
}
