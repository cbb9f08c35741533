// PieceChain hands a stream to a consumer on a worker while its reader reads on: the reader fills
// the pieces the chain hands out, in stream order, and each piece handed back is consumed after
// those before it, one task at a time. Without worker threads each piece is consumed as it is
// handed back.
//
// The chain owns its pieces and hands out again those already consumed, so a long stream reuses
// the same few. Once the pieces handed back and not yet consumed come to `limit` bytes, the reader
// waits for one of them; given TrailBuffers, it first goes on in pieces lent by them, while their
// cap has room, and each goes back once consumed. With a limit of 0 every piece is lent, and the
// reader waits for room under the cap, which must hold the largest piece. Lent pieces are all of
// the largest size asked for, and at least `lentSize`, so that the buffers the cap keeps serve
// again after a short last piece and in the chains of other streams. The pool, trail when given,
// and whatever the consumer uses must outlive the chain.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/byte_buffer.h"
#include "core/trail_buffers.h"
#include "core/worker_pool.h"

class PieceChain {
 public:
  using Consumer = std::function<void(std::span<const uint8_t>)>;

  PieceChain(WorkerPool& pool, uint64_t limit, TrailBuffers* trail, Consumer consume, uint64_t lentSize = 0);
  ~PieceChain();
  PieceChain(const PieceChain&) = delete;
  PieceChain& operator=(const PieceChain&) = delete;

  // A piece of length bytes for the next bytes of the stream; empty when it cannot be allocated.
  std::span<uint8_t> NextPiece(uint64_t length);
  // The piece from NextPiece, filled, goes to the consumer.
  void HandBack();
  // Returns once every piece handed back is consumed.
  void Settle();
  // The bytes of every piece the chain owns; those lent count against their TrailBuffers instead.
  uint64_t OwnedBytes() const { return ownedBytes_; }

 private:
  struct Piece {
    ByteBuffer bytes;
    uint64_t capacity = 0;
    uint64_t length = 0;
    bool lent = false;
  };

  void Run();
  // A piece of at least length bytes: a consumed one, a new one while the pieces not yet consumed
  // are under the limit, or one lent; otherwise waits for one to be consumed. Empty when no memory.
  Piece TakePiece(uint64_t length);
  // Takes a consumed piece of at least length bytes, or tells in room whether a new one is within
  // the limit: both under one lock, so that a piece consumed in between is taken again rather than
  // one more allocated beside it.
  bool TakeSpare(uint64_t length, Piece& piece, bool& room);
  Piece NewPiece(uint64_t length);
  // Under mutex_: a consumed piece of length bytes is there, or a new one is within the limit.
  bool Eased(uint64_t length) const;
  bool EasedNow(uint64_t length);

  const uint64_t limit_;
  TrailBuffers* trail_ = nullptr;  // only with worker threads
  const Consumer consume_;
  uint64_t ownedBytes_ = 0;
  uint64_t largestPiece_ = 0;  // asked for so far, and at least the size of lent pieces
  Piece current_;              // handed out, being filled
  std::mutex mutex_;
  std::condition_variable consumed_;
  std::deque<Piece> filled_;  // handed back, not consumed yet; under mutex_, as are the next three
  std::vector<Piece> spare_;  // consumed, to be handed out again
  uint64_t unconsumed_ = 0;
  bool running_ = false;
  // Only with worker threads; last, so that it settles before the pieces go.
  std::optional<TaskBatch> batch_;
};
