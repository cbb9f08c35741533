// A window exactly one block long that slides over a file from offset 0, one byte at a time or by
// up to a block at once, keeping the CRC-32 of the window current at constant cost per byte. Past
// the end of the file the window holds zeros, so near the end it holds the zero-padded tail block.
// The file is read front to back exactly once, in large pieces, and the same reads give the MD5 of
// the whole file and of its first 16 KiB. The whole-file MD5 trails the window: it takes the bytes
// of a window whose digest is asked for together with that digest (Md5UpdateBoth), and the rest
// before they leave the buffer. A scan that will not ask for the file's digests says so, and the
// file is then no longer hashed.
//
// Given a pool with worker threads, the scanner has the workers compute the digests of the whole
// windows it holds, back to back from the last window whose digest was asked, before the scan
// gets there, the whole-file MD5 runs on a worker of its own as each piece is read, in place of
// trailing the window, and a long slide to the next candidate window is rolled in parts on the
// workers; the reads and everything the scan sees stay the same with or without workers. Given
// also TrailBuffers, a scan whose buffer is full while the chain is still hashing it goes on in
// another buffer and lends the full one to the chain, instead of waiting for the chain there.
//
// The scanner borrows the file (open, not owned), the CrcWindow for its block size and the pool;
// it owns its read buffer, and the buffers it has lent until they are given back. Typical use:
// Fits(blockSize), LoadFirstWindow, then SlideOne or Advance while offset() < fileSize(), then
// FileDigests. After a false result the scanner must not be used again.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/crc32.h"
#include "core/digests_ahead.h"
#include "core/format.h"
#include "core/local_file.h"
#include "core/md5.h"
#include "core/trail_buffers.h"
#include "core/worker_pool.h"

// The low bits of the CRC-32s of the blocks a scan looks for: a window whose CRC-32 is not among
// them holds none of the blocks. The bits belong to whoever made the view.
struct CrcBitmap {
  const uint64_t* bits = nullptr;
  uint32_t mask = 0;  // a power of two less one

  bool MayHold(uint32_t crc) const {
    uint32_t bit = crc & mask;
    return (bits[bit / 64] >> (bit % 64)) & 1;
  }
};

class SlidingScanner {
 public:
  // True when a window of blockSize bytes and the data read ahead of it fit the scanner's 32-bit
  // buffer: 0 < blockSize < 2 GiB. A recovery set with any other block size cannot be scanned.
  static bool Fits(uint64_t blockSize);

  // blockSize must pass Fits; window must be built for blockSize and outlive the scanner, and so
  // must pool and trail when given.
  SlidingScanner(LocalFile& file, uint64_t blockSize, const CrcWindow& window, WorkerPool* pool = nullptr,
                 TrailBuffers* trail = nullptr);
  ~SlidingScanner();
  SlidingScanner(const SlidingScanner&) = delete;
  SlidingScanner& operator=(const SlidingScanner&) = delete;

  // Reads the first window and computes its CRC-32. False when the buffer cannot be allocated
  // ("Could not allocate buffer memory.", also for a block size that does not fit) or the read
  // fails (LocalFile says why).
  [[nodiscard]] bool LoadFirstWindow();

  // Moves the window on by one byte. False when the scan was already over or a read fails.
  [[nodiscard]] bool SlideOne();
  // Moves the window on by distance bytes, at most one block. False when the scan was already over,
  // distance is 0, or a read fails.
  [[nodiscard]] bool Advance(uint64_t distance);
  // Moves the window on by one byte, then on byte by byte past every window whose CRC-32 is not in
  // bitmap, but not beyond offset stopAt (above offset()) or the file's last byte: the same as
  // SlideOne until one of those is reached. Over long stretches the CRC-32 is rolled in several
  // lanes at once, and what they found serves the next calls; every call of a scan must pass the
  // same bitmap. False as SlideOne.
  [[nodiscard]] bool SlideToCandidate(uint64_t stopAt, const CrcBitmap& bitmap);

  // From here on the file's digests are not wanted: its bytes are no longer hashed.
  void SkipFileDigests() { fileDigests_.store(false, std::memory_order_relaxed); }
  bool WantsFileDigests() const { return fileDigests_.load(std::memory_order_relaxed); }

  // The MD5 of the whole file and of its first format::kHeadLength bytes (the whole file when shorter).
  // Meaningful once the scan is over, unless SkipFileDigests was called. With workers the scan can
  // be over before the whole-file MD5 is: this waits for it, and the scanner may be kept until then
  // (the file may be closed meanwhile).
  void FileDigests(Md5Digest& whole, Md5Digest& head);
  // The bytes the scanner holds in its buffer.
  uint64_t BufferSize() const { return capacity_; }

  // The current window.
  uint32_t crc() const { return crc_; }
  uint64_t offset() const { return offset_; }
  uint64_t fileSize() const { return fileSize_; }
  uint64_t blockSize() const { return blockSize_; }
  const LocalFile& file() const { return file_; }
  // File bytes in the window: the smaller of blockSize and fileSize - offset.
  uint64_t DataLength() const;
  // The window runs past the end of the file.
  bool IsShort() const { return DataLength() < blockSize_; }
  // The MD5 of the whole window (blockSize bytes).
  Md5Digest WindowDigest() const;
  // The CRC-32 and MD5 of the window's first length bytes followed by blockSize - length zeros;
  // length is at most blockSize.
  uint32_t PrefixCrc(uint64_t length) const;
  Md5Digest PrefixDigest(uint64_t length) const;

 private:
  // A full buffer lent to the chain: it holds the file bytes from origin up to end.
  struct LentBuffer {
    ByteBuffer bytes;
    uint64_t origin;
    uint64_t end;
  };

  bool FinishScan();
  void EndScan();
  bool MoveWindowDownAndRefill();
  bool ChainRunning();
  void GiveBackLent();
  bool Refill();
  // Feeds the file bytes from hashedTo_ up to `end` (all in the buffer or those lent) to the file
  // hashers.
  void HashFileTo(uint64_t end) const;
  // Where the file byte at hashedTo_ lies, and how many from there on lie in the same buffer; a
  // lent buffer hashed to its end is given back.
  const uint8_t* NextToHash(uint64_t& length) const;
  // Feeds count bytes at hashedTo_ to the file hashers; alongside, when given, takes them too.
  void Hash(const uint8_t* bytes, uint32_t count, Md5Hasher* alongside = nullptr) const;
  // The MD5 of the window as it is, its bytes handed to the file hashers on the way when they are
  // next.
  Md5Digest ComputeWindowDigest() const;
  // Hands the whole windows held past those queued so far to the workers, if there are any.
  void QueueWindowsAhead() const;
  // With workers: ExtendChain has a worker feed the file hashers every byte read so far (RunChain
  // is that worker's task); SettleChain waits until it has.
  void ExtendChain();
  void SettleChain();
  void RunChain();
  uint32_t WindowCrcAt(const uint8_t* start) const;
  // The CRC-32 of length bytes at start followed by blockSize - length zeros.
  uint32_t PaddedCrc(const uint8_t* start, uint64_t length) const;
  // A window the CRC-32 was rolled to ahead of the scan.
  struct RolledWindow {
    uint64_t offset;
    uint32_t crc;
  };
  // Rolls the CRC-32 on from the window over the positions up to last, at most, that lie in the
  // buffer as it is, and keeps those whose CRC-32 bitmap may hold.
  void FindCandidates(uint64_t last, const CrcBitmap& bitmap);
  // The lanes a stretch long enough is rolled in, and the windows the bitmap may hold that each
  // lane found, in order.
  static constexpr size_t kLanes = 4;
  using LaneFinds = std::array<std::vector<RolledWindow>, kLanes>;
  uint32_t RollParts(uint64_t count, uint32_t parts, const CrcBitmap& bitmap);
  void KeepFinds(const LaneFinds& finds);
  template <size_t Lanes>
  uint32_t RollLanes(const uint8_t* start, uint64_t offset, uint32_t crc, uint64_t count, const CrcBitmap& bitmap,
                     LaneFinds& finds) const;
  bool JumpAlongCandidates(uint64_t last);
  void JumpTo(const RolledWindow& window);

  LocalFile& file_;
  const uint64_t blockSize_;
  const CrcWindow& crcWindow_;
  const uint64_t fileSize_;
  uint64_t offset_ = 0;
  uint64_t readOffset_ = 0;
  uint32_t crc_ = 0;

  // [buffer_, tail_) holds the file data just before readOffset_; every byte from tail_ to the
  // end of the buffer is zero. The window starts before slideLimit_, so it and the byte that
  // enters next lie inside the buffer; until the whole file is read the buffer is full.
  ByteBuffer buffer_;
  uint32_t capacity_ = 0;
  uint8_t* windowStart_ = nullptr;
  uint8_t* windowEnd_ = nullptr;
  uint8_t* slideLimit_ = nullptr;
  uint8_t* tail_ = nullptr;
  // After the window moves down, the bytes from tail_ up to here still hold old data until Refill
  // zeroes them.
  uint8_t* staleEnd_ = nullptr;

  // The file offset of the buffer's first byte; it changes only when the window moves down. With
  // a chain, buffer_ and bufferOrigin_ change under chainMutex_.
  uint64_t bufferOrigin_ = 0;

  // What the lanes of FindCandidates found: after the window at candidatesFrom_, up to and with the
  // one at candidatesTo_ (whose CRC-32 is crcAtTo_), the windows the bitmap may hold, in order. The
  // CRC-32 of a window depends on the file's bytes alone, so they stay true while the scan is in
  // that stretch.
  std::vector<RolledWindow> candidates_;
  size_t nextCandidate_ = 0;
  uint64_t candidatesFrom_ = 0;
  uint64_t candidatesTo_ = 0;
  uint32_t crcAtTo_ = 0;
  // One per part of a stretch rolled on the workers; a stretch rolled here uses the first.
  std::vector<LaneFinds> partFinds_ = std::vector<LaneFinds>(1);
  WorkerPool* pool_ = nullptr;     // only when it has worker threads
  TrailBuffers* trail_ = nullptr;  // only with pool_

  // The file hashers have taken the bytes before hashedTo_. Without workers they change in the
  // const WindowDigest, which hashes the window's bytes into them along with its own digest; what
  // they give in the end does not depend on when they took each byte. With workers they belong to
  // the chain while it runs.
  mutable HeadAndWholeMd5 fileHashes_{format::kHeadLength};
  mutable uint64_t hashedTo_ = 0;
  std::atomic<bool> fileDigests_ = true;

  // With worker threads: the chain's bound (the bytes read so far) and whether a task of it is
  // queued or running, both under chainMutex_; the window digests computed ahead, and the offset
  // of the next window to queue, one block on from the last queued or asked for. The batches are
  // declared last, so that they settle before the buffer goes.
  mutable std::mutex chainMutex_;
  uint64_t chainTo_ = 0;
  bool chainRunning_ = false;
  mutable std::deque<LentBuffer> lent_;  // in file order, under chainMutex_
  std::optional<TaskBatch> chain_;
  mutable std::optional<DigestsAhead> ahead_;
  mutable uint64_t nextAhead_ = 0;
  mutable uint64_t shiftedTo_ = 0;  // one block on from the last window asked off the stride

  // A window of one byte value throughout has the digest of such a window one byte before it: a
  // checksum whose CRC-32 matches every window of a long run of zeros then costs one digest, not
  // one per offset. Kept only when digests are asked at two offsets in a row. Each of these is the
  // offset of the window one byte after the one it tells of; kNoWindow, which no window has, at first.
  static constexpr uint64_t kNoWindow = ~uint64_t{0};
  mutable uint64_t digestAfter_ = kNoWindow;   // after the last window whose digest was computed
  mutable uint64_t uniformAfter_ = kNoWindow;  // after the last window known to hold one byte value only
  mutable uint8_t uniformByte_ = 0;
  mutable Md5Digest uniformDigest_;
};

// The per-byte path: one CRC roll, two pointer steps, and a rare move of the buffer.
inline bool SlidingScanner::SlideOne() {
  if (offset_ + 1 >= fileSize_) return FinishScan();
  ++offset_;
  crc_ = CrcRoll(crcWindow_, crc_, *windowStart_++, *windowEnd_++);
  if (windowStart_ < slideLimit_) return true;
  return MoveWindowDownAndRefill();
}
