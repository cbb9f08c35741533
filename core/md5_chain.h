// Md5Chain computes the MD5 of a stream on a worker while its reader reads on: a PieceChain whose
// pieces go to the stream's hash, in order (see PieceChain for the pieces, the limit and the
// lending). The pool, and trail when given, must outlive the chain.
#pragma once

#include <cstdint>
#include <span>

#include "core/md5.h"
#include "core/piece_chain.h"
#include "core/trail_buffers.h"
#include "core/worker_pool.h"

class LocalFile;
class ProgressMeter;

class Md5Chain {
 public:
  // The stream's hash goes on from start.
  Md5Chain(WorkerPool& pool, const Md5Hasher& start, uint64_t limit, TrailBuffers* trail = nullptr)
      : hasher_(start), chain_(pool, limit, trail, [this](std::span<const uint8_t> bytes) { hasher_.Update(bytes); }) {}

  std::span<uint8_t> NextPiece(uint64_t length) { return chain_.NextPiece(length); }
  void HandBack() { chain_.HandBack(); }
  // The MD5 of the whole stream, once every piece handed back is hashed.
  void Final(Md5Digest& digest) {
    chain_.Settle();
    hasher_.Final(digest);
  }
  uint64_t OwnedBytes() const { return chain_.OwnedBytes(); }

 private:
  Md5Hasher hasher_;  // the chain's while it runs
  PieceChain chain_;  // last, so that it settles before the hasher goes
};

// Reads the file from `from` to its end into the chain, in pieces of at most pieceLimit bytes,
// stepping meter (when given) before each piece. False when a read fails or no buffer could be
// had; either has printed why.
bool ReadIntoChain(LocalFile& file, uint64_t from, uint64_t pieceLimit, Md5Chain& chain,
                   ProgressMeter* meter = nullptr);
