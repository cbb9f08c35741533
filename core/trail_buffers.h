// TrailBuffers lets the reading of large files run ahead of the whole-file MD5s that trail it. A
// scan whose buffer is full moves on into another buffer and lends the full one to its file's
// MD5; a PieceChain whose reader has reached its limit reads on into lent pieces; creation's pass
// reads on into a lent half while a group still being hashed holds its own. Each comes back once
// hashed, and the next files need not wait for that MD5 at every buffer of a large file. The
// buffers lent and those kept for reuse come to at most `mostBytes` together, so a cap smaller
// than one buffer lends none. Given-back buffers are kept, since fresh pages cost more than the
// bytes they hold.
//
// One per run of checks, per reading of creation's sources or per recovery pass, shared by its
// scans and chains on every thread; it must outlive every buffer it has lent.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/byte_buffer.h"

class TrailBuffers {
 public:
  explicit TrailBuffers(uint64_t mostBytes) : mostBytes_(mostBytes) {}
  // The cap for a run over fileCount files (0 when not known) under memoryLimit: a quarter
  // of the limit, at most 128 MiB (room for two or three MD5s of large files at once), and none
  // for one file, which no next file's reading can go on beside.
  static uint64_t CapFor(uint64_t memoryLimit, size_t fileCount);
  TrailBuffers(const TrailBuffers&) = delete;
  TrailBuffers& operator=(const TrailBuffers&) = delete;

  // Counts `bytes` as lent and returns a buffer of that size to go on in (its bytes are not
  // zeroed), waiting while the cap leaves no room; empty when giveUp() is true while it would wait
  // (it is asked again after every Wake and every buffer given back) or the memory cannot be had.
  ByteBuffer Lend(uint64_t bytes, const std::function<bool()>& giveUp);
  // A buffer of `bytes` lent before is hashed and comes back.
  void GiveBack(ByteBuffer buffer, uint64_t bytes);
  // Something that a waiting Lend's giveUp looks at has changed.
  void Wake();
  // The most bytes lent at once so far.
  uint64_t MostLent();
  uint64_t Cap() const { return mostBytes_; }

 private:
  const uint64_t mostBytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t lentBytes_ = 0;
  uint64_t mostLent_ = 0;
  std::vector<ByteBuffer> kept_;  // given back, all of keptSize_ bytes
  uint64_t keptSize_ = 0;
};
