// Md5Chain computes the MD5 of a stream on a worker while its reader reads on: the reader fills the
// pieces the chain hands out, in stream order, and each piece handed back is hashed after those
// before it, one task at a time. Without worker threads each piece is hashed as it is handed back.
//
// The chain owns its pieces and hands out again those already hashed, so a long stream reuses the
// same few. Once the pieces handed back and not yet hashed come to `limit` bytes, the reader waits
// until all are hashed; given TrailBuffers, it first goes on in pieces lent by them, while their
// cap has room, and each goes back once hashed. The pool, and trail when given, must outlive the
// chain.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/md5.h"
#include "core/trail_buffers.h"
#include "core/worker_pool.h"

class Md5Chain {
 public:
  // The stream's hash goes on from start.
  Md5Chain(WorkerPool& pool, const Md5Hasher& start, uint64_t limit, TrailBuffers* trail = nullptr);
  ~Md5Chain();
  Md5Chain(const Md5Chain&) = delete;
  Md5Chain& operator=(const Md5Chain&) = delete;

  // A piece of length bytes for the next bytes of the stream; empty when it cannot be allocated.
  std::span<uint8_t> NextPiece(uint64_t length);
  // The piece from NextPiece, filled, goes to the hash.
  void HandBack();
  // The MD5 of the whole stream, once every piece handed back is hashed.
  void Final(Md5Digest& digest);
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
  // A piece of at least length bytes: a hashed one, a new one while the pieces not yet hashed are
  // under the limit, one lent, or, once all are hashed, a hashed one again. Empty when no memory.
  Piece TakePiece(uint64_t length);
  bool TakeSpare(uint64_t length, Piece& piece);
  uint64_t Unhashed();
  bool Running();

  const uint64_t limit_;
  TrailBuffers* trail_ = nullptr;  // only with worker threads
  uint64_t ownedBytes_ = 0;
  uint64_t largestPiece_ = 0;  // asked for so far
  Piece current_;              // handed out, being filled
  std::mutex mutex_;
  std::deque<Piece> filled_;  // handed back, not hashed yet; under mutex_, as are the next three
  std::vector<Piece> spare_;  // hashed, to be handed out again
  uint64_t unhashed_ = 0;
  bool running_ = false;
  Md5Hasher hasher_;  // the chain's while it runs
  // Only with worker threads; last, so that it settles before the pieces go.
  std::optional<TaskBatch> batch_;
};
