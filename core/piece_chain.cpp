/*
 * Passes pieces between one reader and one consuming task. NextPiece finds a buffer and HandBack
 * queues it in filled_, starting Run if no task is active; Run consumes in order and returns the
 * buffer to spare_ or to the trail buffers. The queue, the spares and the unconsumed count are
 * shared under mutex_, while current_ belongs to the reader. Without worker threads HandBack
 * consumes directly and current_ is simply reused.
 */
#include "core/piece_chain.h"

#include <algorithm>
#include <utility>

PieceChain::PieceChain(WorkerPool& pool, uint64_t limit, TrailBuffers* trail, Consumer consume, uint64_t lentSize)
    : limit_(limit), consume_(std::move(consume)), largestPiece_(lentSize) {
  if (!pool.Threaded()) return;
  batch_.emplace(pool, TaskBatch::Ahead);
  trail_ = trail;
}

PieceChain::~PieceChain() {
  if (batch_) batch_->Wait();
  if (current_.lent) trail_->GiveBack(std::move(current_.bytes), current_.capacity);
}

std::span<uint8_t> PieceChain::NextPiece(uint64_t length) {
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

PieceChain::Piece PieceChain::TakePiece(uint64_t length) {
  Piece piece;
  bool room = false;
  while (!TakeSpare(length, piece, room)) {
    if (!batch_ || room) return NewPiece(length);
    const uint64_t size = std::max(length, largestPiece_);
    // Lend is given a test that takes mutex_ itself, so the lock is not held here.
    if (trail_) piece.bytes = trail_->Lend(size, [this, length] { return EasedNow(length); });
    if (piece.bytes) {
      piece.capacity = size;
      piece.lent = true;
      return piece;
    }
    // Pieces that are all lent come back to the trail buffers, not to the chain: none to wait for.
    if (limit_ == 0 && !EasedNow(length)) return piece;
    std::unique_lock lock(mutex_);
    consumed_.wait(lock, [this, length] { return Eased(length); });
  }
  return piece;
}

PieceChain::Piece PieceChain::NewPiece(uint64_t length) {
  Piece piece;
  piece.bytes = AllocateBytes(length);
  if (piece.bytes) {
    piece.capacity = length;
    ownedBytes_ += length;
  }
  return piece;
}

bool PieceChain::TakeSpare(uint64_t length, Piece& piece, bool& room) {
  std::lock_guard lock(mutex_);
  // The count is tested before the new piece adds to it, so it can pass the limit by part of a
  // piece: with limit 10 and pieces of 4, a third is allowed at 8 and makes 12.
  room = unconsumed_ < limit_;
  if (spare_.empty() || spare_.back().capacity < length) return false;
  piece = std::move(spare_.back());
  spare_.pop_back();
  return true;
}

bool PieceChain::Eased(uint64_t length) const {
  return unconsumed_ < limit_ || (!spare_.empty() && spare_.back().capacity >= length);
}

bool PieceChain::EasedNow(uint64_t length) {
  std::lock_guard lock(mutex_);
  return Eased(length);
}

void PieceChain::HandBack() {
  if (!batch_) {
    consume_({current_.bytes.get(), current_.length});
    return;
  }
  std::lock_guard lock(mutex_);
  unconsumed_ += current_.length;
  filled_.push_back(std::move(current_));
  current_ = Piece();
  if (!running_) {
    running_ = true;
    batch_->Add([this] { Run(); });
  }
}

// One task runs the chain at a time; it goes on while pieces are handed back.
void PieceChain::Run() {
  std::unique_lock lock(mutex_);
  while (!filled_.empty()) {
    Piece piece = std::move(filled_.front());
    filled_.pop_front();
    // Unlocked, so that the reader can hand back more meanwhile; running_ stays true, which keeps
    // a second task from consuming out of order.
    lock.unlock();
    consume_({piece.bytes.get(), piece.length});
    if (piece.lent) trail_->GiveBack(std::move(piece.bytes), piece.capacity);
    lock.lock();
    unconsumed_ -= piece.length;
    if (!piece.lent) spare_.push_back(std::move(piece));
    lock.unlock();
    // The reader may wait for this piece, here or to lend.
    consumed_.notify_all();
    // A reader blocked in Lend does not wait on consumed_, so it is woken separately to repeat its
    // test.
    if (trail_) trail_->Wake();
    lock.lock();
  }
  // Cleared under the same lock that found filled_ empty, so a piece handed back next starts a new
  // task instead of being stranded.
  running_ = false;
}

void PieceChain::Settle() {
  if (batch_) batch_->Wait();
}
