#include "core/md5_chain.h"

#include <algorithm>
#include <utility>

Md5Chain::Md5Chain(WorkerPool& pool, const Md5Hasher& start, uint64_t limit, TrailBuffers* trail)
    : limit_(limit), hasher_(start) {
  if (!pool.Threaded()) return;
  batch_.emplace(pool, TaskBatch::Ahead);
  trail_ = trail;
}

Md5Chain::~Md5Chain() {
  if (batch_) batch_->Wait();
  if (current_.lent) trail_->GiveBack(std::move(current_.bytes), current_.capacity);
}

std::span<uint8_t> Md5Chain::NextPiece(uint64_t length) {
  largestPiece_ = std::max(largestPiece_, length);
  if (current_.capacity < length) {
    if (current_.lent) {
      trail_->GiveBack(std::move(current_.bytes), current_.capacity);
    } else {
      ownedBytes_ -= current_.capacity;
    }
    current_ = TakePiece(length);
    if (!current_.bytes) return {};
  }
  current_.length = length;
  return {current_.bytes.get(), length};
}

Md5Chain::Piece Md5Chain::TakePiece(uint64_t length) {
  Piece piece;
  if (TakeSpare(length, piece)) return piece;
  if (batch_ && Unhashed() >= limit_) {
    // Pieces of one size, so that those the cap keeps serve again after a short last piece.
    const uint64_t size = std::max(length, largestPiece_);
    if (trail_) piece.bytes = trail_->Lend(size, [this] { return !Running(); });
    if (piece.bytes) {
      piece.capacity = size;
      piece.lent = true;
      return piece;
    }
    batch_->Wait();
    if (TakeSpare(length, piece)) return piece;
  }
  piece.bytes = AllocateBytes(length);
  if (piece.bytes) {
    piece.capacity = length;
    ownedBytes_ += length;
  }
  return piece;
}

bool Md5Chain::TakeSpare(uint64_t length, Piece& piece) {
  std::lock_guard lock(mutex_);
  if (spare_.empty() || spare_.back().capacity < length) return false;
  piece = std::move(spare_.back());
  spare_.pop_back();
  return true;
}

uint64_t Md5Chain::Unhashed() {
  std::lock_guard lock(mutex_);
  return unhashed_;
}

void Md5Chain::HandBack() {
  if (!batch_) {
    hasher_.Update({current_.bytes.get(), current_.length});
    return;
  }
  std::lock_guard lock(mutex_);
  unhashed_ += current_.length;
  filled_.push_back(std::move(current_));
  current_ = Piece();
  if (!running_) {
    running_ = true;
    batch_->Add([this] { Run(); });
  }
}

bool Md5Chain::Running() {
  std::lock_guard lock(mutex_);
  return running_;
}

// One task runs the chain at a time; it goes on while pieces are handed back.
void Md5Chain::Run() {
  std::unique_lock lock(mutex_);
  while (!filled_.empty()) {
    Piece piece = std::move(filled_.front());
    filled_.pop_front();
    lock.unlock();
    hasher_.Update({piece.bytes.get(), piece.length});
    if (piece.lent) trail_->GiveBack(std::move(piece.bytes), piece.capacity);
    lock.lock();
    unhashed_ -= piece.length;
    if (!piece.lent) spare_.push_back(std::move(piece));
  }
  running_ = false;
  lock.unlock();
  if (trail_) trail_->Wake();  // a reader may wait for this chain to be done
}

void Md5Chain::Final(Md5Digest& digest) {
  if (batch_) batch_->Wait();
  hasher_.Final(digest);
}
