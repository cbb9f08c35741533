#include "core/sliding_scanner.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/byte_buffer.h"
#include "core/format.h"

namespace {

// Data is read ahead of the window in pieces of at least this size, so that small blocks do not
// mean small reads, and up to at least this much at a time, so that the workers find a good many
// windows to hash ahead. Neither depends on the workers: every scan reads the same.
constexpr uint64_t kReadPiece = 1 << 20;
constexpr uint64_t kReadAhead = 16 << 20;
// A file this small is scanned on the thread that asks: handing its few digests to the workers
// would cost more than computing them.
constexpr uint64_t kScannedAlone = 16 << 10;
constexpr uint64_t kLargestBlock = (uint64_t{1} << 31) - 1;

// Every byte equals the one after it.
bool HoldsOneByteValue(const uint8_t* bytes, uint64_t count) { return std::memcmp(bytes, bytes + 1, count - 1) == 0; }

}  // namespace

bool SlidingScanner::Fits(uint64_t blockSize) { return blockSize > 0 && blockSize <= kLargestBlock; }

SlidingScanner::SlidingScanner(LocalFile& file, uint64_t blockSize, const CrcWindow& window, WorkerPool* pool,
                               TrailBuffers* trail)
    : file_(file), blockSize_(blockSize), crcWindow_(window), fileSize_(file.size()) {
  if (pool != nullptr && pool->Threaded() && fileSize_ > kScannedAlone) {
    pool_ = pool;
    trail_ = trail;
    chain_.emplace(*pool, TaskBatch::Ahead);
    ahead_.emplace(*pool);
  }
}

SlidingScanner::~SlidingScanner() {
  SettleChain();
  GiveBackLent();
}

bool SlidingScanner::LoadFirstWindow() {
  // The window needs blockSize bytes; the data read ahead of it never exceeds what the file has.
  uint64_t readAhead = std::min(std::max(blockSize_, kReadAhead), fileSize_);
  capacity_ = Fits(blockSize_) ? static_cast<uint32_t>(blockSize_ + readAhead) : 0;
  // The zero padding past the file's end relies on the buffer coming zeroed.
  if (capacity_ != 0) buffer_ = AllocateZeroedBytes(capacity_);
  if (!buffer_) return ReportNoBufferMemory();
  uint8_t* start = buffer_.get();
  windowStart_ = tail_ = staleEnd_ = start;
  windowEnd_ = start + blockSize_;
  slideLimit_ = start + capacity_ - blockSize_;
  offset_ = readOffset_ = hashedTo_ = nextAhead_ = shiftedTo_ = bufferOrigin_ = chainTo_ = 0;
  fileHashes_ = HeadAndWholeMd5(format::kHeadLength);
  if (!Refill()) return false;
  if (fileSize_ == 0) {
    EndScan();
    return true;
  }
  crc_ = WindowCrcAt(windowStart_);
  return true;
}

bool SlidingScanner::FinishScan() {
  if (offset_ >= fileSize_) return false;
  EndScan();
  return true;
}

// The chain may still be hashing the buffer when the scan ends; FileDigests waits for it and hashes
// what is left, and nothing else touches the buffer from here on.
void SlidingScanner::EndScan() {
  if (ahead_) ahead_->Settle();
  offset_ = fileSize_;
  crc_ = 0;
}

bool SlidingScanner::Advance(uint64_t distance) {
  if (offset_ >= fileSize_ || distance == 0) return false;
  if (distance == 1) return SlideOne();
  distance = std::min(distance, blockSize_);
  offset_ += distance;
  if (offset_ >= fileSize_) {
    EndScan();
    return true;
  }
  windowStart_ += distance;
  windowEnd_ += distance;
  if (windowStart_ >= slideLimit_ && !MoveWindowDownAndRefill()) return false;
  crc_ = WindowCrcAt(windowStart_);
  return true;
}

// The window's bytes and those read after it move to the buffer's start, or, while the chain is
// still hashing the buffer, to a buffer from trail_, and the chain goes on from the lent one.
bool SlidingScanner::MoveWindowDownAndRefill() {
  // While the scan is under way the window starts inside the file, so tail_ lies beyond it.
  if (ahead_) ahead_->Settle();
  ByteBuffer next;
  if (trail_ && WantsFileDigests() && ChainRunning()) {
    next = trail_->Lend(capacity_, [this] { return !ChainRunning(); });
  }
  if (!next) {
    SettleChain();
    GiveBackLent();                                // hashed by now, or no longer wanted
    if (hashedTo_ < offset_) HashFileTo(offset_);  // the bytes before the window leave the buffer
  }
  uint8_t* start = next ? next.get() : buffer_.get();
  size_t kept = tail_ - windowStart_;
  std::memmove(start, windowStart_, kept);
  // A lent buffer comes back holding anything.
  staleEnd_ = next ? start + capacity_ : std::max(staleEnd_, tail_);
  {
    std::lock_guard lock(chainMutex_);
    if (next) {
      lent_.push_back(LentBuffer{std::move(buffer_), bufferOrigin_, readOffset_});
      buffer_ = std::move(next);
    }
    bufferOrigin_ = offset_;
  }
  tail_ = start + kept;
  windowStart_ = start;
  windowEnd_ = start + blockSize_;
  slideLimit_ = start + capacity_ - blockSize_;
  return Refill();
}

bool SlidingScanner::ChainRunning() {
  std::lock_guard lock(chainMutex_);
  return chainRunning_;
}

// Only while the chain does not run.
void SlidingScanner::GiveBackLent() {
  std::deque<LentBuffer> done;
  {
    std::lock_guard lock(chainMutex_);
    done.swap(lent_);
  }
  for (LentBuffer& buffer : done) trail_->GiveBack(std::move(buffer.bytes), capacity_);
}

bool SlidingScanner::Refill() {
  uint8_t* end = buffer_.get() + capacity_;
  const uint64_t piece = std::max(blockSize_, kReadPiece);
  while (tail_ < end && readOffset_ < fileSize_) {
    uint64_t count = std::min<uint64_t>({uint64_t(end - tail_), fileSize_ - readOffset_, piece});
    if (!file_.Read(readOffset_, {tail_, count})) return false;
    readOffset_ += count;
    tail_ += count;
    ExtendChain();
    QueueWindowsAhead();
  }
  if (tail_ < staleEnd_) std::memset(tail_, 0, staleEnd_ - tail_);
  staleEnd_ = tail_;
  return true;
}

void SlidingScanner::HashFileTo(uint64_t end) const {
  if (!fileDigests_.load(std::memory_order_relaxed)) return;
  while (hashedTo_ < end) {
    uint64_t length = 0;
    const uint8_t* bytes = NextToHash(length);
    Hash(bytes, static_cast<uint32_t>(std::min(length, end - hashedTo_)));
  }
}

const uint8_t* SlidingScanner::NextToHash(uint64_t& length) const {
  std::unique_lock lock(chainMutex_);
  while (!lent_.empty()) {
    LentBuffer& first = lent_.front();
    if (hashedTo_ < first.end) {
      length = first.end - hashedTo_;
      return first.bytes.get() + (hashedTo_ - first.origin);
    }
    ByteBuffer done = std::move(first.bytes);
    lent_.pop_front();
    lock.unlock();
    trail_->GiveBack(std::move(done), capacity_);
    lock.lock();
  }
  // Every byte from hashedTo_ on is still in the buffer.
  length = capacity_ - (hashedTo_ - bufferOrigin_);
  return buffer_.get() + (hashedTo_ - bufferOrigin_);
}

void SlidingScanner::Hash(const uint8_t* bytes, uint32_t count, Md5Hasher* alongside) const {
  fileHashes_.Update({bytes, count}, alongside);
  hashedTo_ += count;
}

void SlidingScanner::ExtendChain() {
  if (!chain_ || !fileDigests_.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(chainMutex_);
  chainTo_ = readOffset_;
  if (chainRunning_) return;
  chainRunning_ = true;
  chain_->Add([this] { RunChain(); });
}

// One task runs the chain at a time; it goes on while reads extend it.
void SlidingScanner::RunChain() {
  std::unique_lock lock(chainMutex_);
  while (hashedTo_ < chainTo_ && fileDigests_.load(std::memory_order_relaxed)) {
    const uint64_t end = chainTo_;
    lock.unlock();
    HashFileTo(end);
    lock.lock();
  }
  chainRunning_ = false;
  lock.unlock();
  if (trail_) trail_->Wake();  // a scan may wait for this chain to be done
}

void SlidingScanner::SettleChain() {
  if (chain_) chain_->Wait();
}

void SlidingScanner::FileDigests(Md5Digest& whole, Md5Digest& head) {
  SettleChain();
  HashFileTo(readOffset_);
  HeadAndWholeMd5 copy = fileHashes_;
  copy.Final(whole, head);
}

uint64_t SlidingScanner::DataLength() const { return std::min(blockSize_, fileSize_ - offset_); }

uint32_t SlidingScanner::WindowCrcAt(const uint8_t* start) const {
  // Past tail_ the window holds zeros, which are fed without reading them.
  return PaddedCrc(start, start < tail_ ? std::min<uint64_t>(tail_ - start, blockSize_) : 0);
}

uint32_t SlidingScanner::PaddedCrc(const uint8_t* start, uint64_t length) const {
  uint32_t reg = CrcFeed(0xFFFFFFFFu, {start, length});
  return ~CrcFeedZeros(reg, static_cast<uint32_t>(blockSize_ - length));
}

bool SlidingScanner::SlideToCandidate(uint64_t stopAt, const CrcBitmap& bitmap) {
  if (!SlideOne()) return false;
  const uint64_t last = std::min(stopAt, fileSize_ - 1);
  while (offset_ < last && !bitmap.MayHold(crc_)) {
    if (JumpAlongCandidates(last)) continue;
    FindCandidates(last, bitmap);
    // With the window at the end of the buffer nothing was rolled: it moves down first.
    if (!JumpAlongCandidates(last) && !SlideOne()) return false;
  }
  return true;
}

// To the next window found after this one, if it is not past last, or else to the end of the
// stretch rolled over, if that is not past last either.
bool SlidingScanner::JumpAlongCandidates(uint64_t last) {
  if (offset_ < candidatesFrom_ || offset_ >= candidatesTo_) return false;
  while (nextCandidate_ < candidates_.size() && candidates_[nextCandidate_].offset <= offset_) ++nextCandidate_;
  if (nextCandidate_ < candidates_.size() && candidates_[nextCandidate_].offset <= last) {
    JumpTo(candidates_[nextCandidate_]);
    return true;
  }
  if (candidatesTo_ > last) return false;
  JumpTo({candidatesTo_, crcAtTo_});
  return true;
}

void SlidingScanner::FindCandidates(uint64_t last, const CrcBitmap& bitmap) {
  // Every window rolled to starts before slideLimit_, so that it lies in the buffer.
  const uint64_t count = std::min<uint64_t>(last - offset_, slideLimit_ - 1 - windowStart_);
  candidates_.clear();
  nextCandidate_ = 0;
  candidatesFrom_ = offset_;
  candidatesTo_ = offset_ + count;
  // A lane starts with a CRC-32 of a whole window, which costs about as much as rolling over a
  // thirty-second of a block; a shorter stretch is rolled in one lane. A stretch of many lanes is
  // cut into parts of four lanes, which the workers roll side by side.
  const uint64_t laneMinimum = std::max<uint64_t>(4096, blockSize_ / 32);
  const uint64_t lanes = count / laneMinimum;
  const uint64_t parts = pool_ ? std::min<uint64_t>(lanes / kLanes, pool_->Workers()) : 0;
  if (parts > 1) {
    crcAtTo_ = RollParts(count, uint32_t(parts), bitmap);
    return;
  }
  LaneFinds& finds = partFinds_.front();
  if (lanes >= kLanes) {
    crcAtTo_ = RollLanes<kLanes>(windowStart_, offset_, crc_, count, bitmap, finds);
  } else {
    crcAtTo_ = RollLanes<1>(windowStart_, offset_, crc_, count, bitmap, finds);
  }
  KeepFinds(finds);
}

// Part k rolls from the window k parts of count / parts after this one, whose CRC-32 it computes
// afresh; the last part also takes the rest. The parts' finds are kept in the order of the parts.
uint32_t SlidingScanner::RollParts(uint64_t count, uint32_t parts, const CrcBitmap& bitmap) {
  const uint64_t length = count / parts;
  if (partFinds_.size() < parts) partFinds_.resize(parts);
  std::vector<uint32_t> ends(parts);
  std::vector<std::function<void()>> tasks;
  for (uint32_t k = 0; k < parts; ++k) {
    tasks.push_back([this, k, parts, length, count, &bitmap, &ends] {
      const uint64_t skipped = k * length;
      const uint8_t* start = windowStart_ + skipped;
      const uint32_t crc = k == 0 ? crc_ : WindowCrcAt(start);
      const uint64_t steps = k + 1 == parts ? count - skipped : length;
      ends[k] = RollLanes<kLanes>(start, offset_ + skipped, crc, steps, bitmap, partFinds_[k]);
    });
  }
  // The scan waits for these windows now, so they go before the digests queued ahead.
  TaskBatch batch(*pool_, TaskBatch::Ahead);
  batch.AddAll(std::move(tasks));
  batch.Wait();
  for (uint32_t k = 0; k < parts; ++k) KeepFinds(partFinds_[k]);
  return ends[parts - 1];
}

void SlidingScanner::KeepFinds(const LaneFinds& finds) {
  for (const std::vector<RolledWindow>& lane : finds) candidates_.insert(candidates_.end(), lane.begin(), lane.end());
}

// Lane k rolls from the window at start + k × length (file offset offset + k × length), whose
// CRC-32 it computes afresh (the first lane has crc, that of the window at start); the last lane
// also takes the rest of count. Each lane keeps its CRC-32 with the window's mask taken off, which
// leaves the roll one table step, and the windows the bitmap may hold in its own list, so lane by
// lane they are in file order. Returns the CRC-32 of the window count bytes after start. Only
// reads the buffer and writes finds.
template <size_t Lanes>
uint32_t SlidingScanner::RollLanes(const uint8_t* start, uint64_t offset, uint32_t crc, uint64_t count,
                                   const CrcBitmap& bitmap, LaneFinds& finds) const {
  const uint64_t length = count / Lanes;
  const uint64_t block = blockSize_;
  const uint64_t first = offset + 1;
  const CrcWindow& window = crcWindow_;
  const uint32_t mask = window.mask;
  const CrcBitmap bits = bitmap;
  std::array<const uint8_t*, Lanes> leaving;
  std::array<uint32_t, Lanes> x;
  for (size_t k = 0; k < Lanes; ++k) {
    leaving[k] = start + k * length;
    x[k] = (k == 0 ? crc : WindowCrcAt(leaving[k])) ^ mask;
  }
  for (std::vector<RolledWindow>& lane : finds) lane.clear();
  auto roll = [&](uint32_t unmasked, const uint8_t* at) { return CrcRollUnmasked(window, unmasked, at[0], at[block]); };
  for (uint64_t i = 0; i < length; ++i) {
    // Unrolled, so that each lane's CRC-32 stays in a register.
#pragma GCC unroll 4
    for (size_t k = 0; k < Lanes; ++k) {
      x[k] = roll(x[k], leaving[k] + i);
      if (bits.MayHold(x[k] ^ mask)) [[unlikely]] {
        finds[k].push_back({first + k * length + i, x[k] ^ mask});
      }
    }
  }
  uint32_t tail = x[Lanes - 1];
  for (uint64_t i = Lanes * length; i < count; ++i) {
    tail = roll(tail, start + i);
    if (bits.MayHold(tail ^ mask)) finds[Lanes - 1].push_back({first + i, tail ^ mask});
  }
  return tail ^ mask;
}

void SlidingScanner::JumpTo(const RolledWindow& window) {
  windowStart_ += window.offset - offset_;
  windowEnd_ = windowStart_ + blockSize_;
  offset_ = window.offset;
  crc_ = window.crc;
}

void SlidingScanner::QueueWindowsAhead() const {
  if (!ahead_ || offset_ >= fileSize_) return;
  // The windows ahead keep to the blocks' stride; the scan may have moved past some of them.
  if (nextAhead_ < offset_) nextAhead_ += (offset_ - nextAhead_ + blockSize_ - 1) / blockSize_ * blockSize_;
  const uint64_t held = readOffset_ - offset_;  // file bytes in the buffer from the window's start
  const uint64_t skipped = nextAhead_ - offset_;
  if (skipped + blockSize_ > held) return;
  const uint64_t count = (held - skipped) / blockSize_;
  ahead_->Queue(nextAhead_, windowStart_ + skipped, static_cast<uint32_t>(blockSize_), count);
  nextAhead_ += count * blockSize_;
}

Md5Digest SlidingScanner::WindowDigest() const {
  if (ahead_ && DataLength() == blockSize_) {
    Md5Digest digest;
    if (ahead_->Take(offset_, digest)) return digest;
    // A window off the stride of those queued is most often one whose CRC-32 matched by chance.
    // The next one a block on is asked for only when this one was a block: the blocks then lie
    // off the stride, and the windows are queued afresh from there.
    if (offset_ == shiftedTo_) {
      ahead_->Drop();
      nextAhead_ = offset_ + blockSize_;
      QueueWindowsAhead();
    }
    shiftedTo_ = offset_ + blockSize_;
  }
  // The zeros past the end of the file are in the buffer: a short window is checked like any other.
  const uint64_t after = offset_ + 1;
  if (offset_ == uniformAfter_ && windowStart_[blockSize_ - 1] == uniformByte_) {
    uniformAfter_ = after;
    return uniformDigest_;
  }
  Md5Digest digest = ComputeWindowDigest();
  if (offset_ == digestAfter_ && HoldsOneByteValue(windowStart_, blockSize_)) {
    uniformAfter_ = after;
    uniformByte_ = windowStart_[0];
    uniformDigest_ = digest;
  }
  digestAfter_ = after;
  return digest;
}

Md5Digest SlidingScanner::ComputeWindowDigest() const {
  Md5Hasher window;
  const uint32_t length = static_cast<uint32_t>(DataLength());
  uint32_t paired = 0;
  if (!chain_ && fileDigests_ && hashedTo_ <= offset_ && offset_ < fileSize_) {
    // The file hashers take the window's file bytes with it.
    HashFileTo(offset_);
    Hash(windowStart_, length, &window);
    paired = length;
  }
  window.Update({windowStart_ + paired, blockSize_ - paired});
  Md5Digest digest;
  window.Final(digest);
  return digest;
}

uint32_t SlidingScanner::PrefixCrc(uint64_t length) const {
  // The window's bytes past the file's end are zero already.
  if (length >= DataLength()) return crc_;
  return PaddedCrc(windowStart_, length);
}

Md5Digest SlidingScanner::PrefixDigest(uint64_t length) const {
  if (length >= DataLength()) return WindowDigest();
  Md5Hasher hasher;
  hasher.Update({windowStart_, length});
  hasher.UpdateZeros(static_cast<uint32_t>(blockSize_ - length));
  Md5Digest digest;
  hasher.Final(digest);
  return digest;
}
