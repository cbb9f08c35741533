// The index of every data block of the source files that have slice checksums, keyed by the
// block's CRC-32 and MD5, which tells a scan whether the window it holds is a known block and, when
// several blocks are equal, which one the window is taken for.
//
// The index owns its entries. An entry refers to its source record and to its data slot, which
// belong to the job; Lookup reads the slots (a slot that holds a file is a block already found),
// so its answers change as the scan records what it finds. The bucket is chosen by the low bits of
// the CRC-32 and each bucket is a binary search tree over (crc, digest), kept balanced so that no
// set of checksums can make building or searching it slow. A bitmap over more low bits of the
// CRC-32 lets the common window, which matches nothing, be turned away without a tree walk.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

#include "core/block_span.h"
#include "core/md5.h"
#include "core/sliding_scanner.h"
#include "repair/repair_source.h"

struct IndexEntry {
  RepairSource* source = nullptr;  // the file the block belongs to
  BlockSpan* slot = nullptr;       // its data slot: the block's length and, once found, where it lies
  bool isFirstBlock = false;       // block 0 of its file
  uint32_t crc = 0;                // finished CRC-32 of the block, zero-padded to the block size
  Md5Digest digest;                // MD5 of the same bytes

  IndexEntry* lower = nullptr;       // tree child with a smaller key
  IndexEntry* higher = nullptr;      // tree child with a larger key
  IndexEntry* twin = nullptr;        // the next entry with the same crc and digest, in the order added
  IndexEntry* nextInFile = nullptr;  // the next block of the same file; none for its last block

  // Kept by the index on tree nodes: the node's subtree height and the end of its twin chain.
  int32_t height = 1;
  IndexEntry* lastTwin = nullptr;
};

class BlockHashIndex {
 public:
  BlockHashIndex() { SizeFor(0); }
  BlockHashIndex(const BlockHashIndex&) = delete;
  BlockHashIndex& operator=(const BlockHashIndex&) = delete;

  // Empties the index and makes room for about count blocks: 256 buckets, doubled while fewer than
  // count and fewer than 65536, and a CRC-32 bitmap of about 512 bits per block (from 32 Kib to
  // 8 Mib), so that a window of data that holds no block seldom needs a look.
  void SizeFor(uint32_t count);

  // Adds one entry per slice checksum of the record, in block order. A record without slice
  // checksums or without data slots adds nothing.
  void AddFile(RepairSource& record);

  // The entry the scanner's window is taken for, or nullptr. The preference: the expected block
  // (the one after the last block found in this file); a block that occurs once in the set, block 0
  // of a file always at the start of a file; among equal blocks, one not yet found of source, then
  // one not yet found of any file, in the order added. duplicate is set when the window is a block
  // already accounted for, so that the scan may jump a whole block. expected and source may be null.
  // A lookup may first give the pending verdicts (see WhenVerdictPending), which print lines.
  IndexEntry* Lookup(IndexEntry* expected, RepairSource* source, const SlidingScanner& scanner, bool& duplicate);

  // Has a lookup call give before it asks whether a file was matched whole while that file's
  // verdict is pending (RepairSource::verdictPending); give must give it.
  void WhenVerdictPending(std::function<void()> give) { giveVerdicts_ = std::move(give); }

  // The entry of block 0 of the record, or nullptr when the record added none.
  IndexEntry* FirstEntry(const RepairSource& record) const;

  // The low bits of the CRC-32s of the entries: a window whose CRC-32 is not among them is none.
  CrcBitmap crcBitmap() const { return {crcFilter_.data(), filterMask_}; }

  uint32_t bucketCount() const { return bucketMask_ + 1; }
  size_t entryCount() const { return entries_.size(); }

 private:
  // False when no entry has a CRC-32 with the same low bits as crc. Inline: for most window
  // positions it is all that a lookup costs.
  bool MayHold(uint32_t crc) const { return crcBitmap().MayHold(crc); }
  // The tree node in the bucket of crc that has this crc, or nullptr; all entries with this crc
  // lie in its subtree.
  IndexEntry* FindCrc(uint32_t crc) const;
  IndexEntry* FullLookup(IndexEntry* expected, RepairSource* source, const SlidingScanner& scanner, bool& duplicate);

  std::vector<IndexEntry*> buckets_;
  uint32_t bucketMask_ = 0;
  std::vector<uint64_t> crcFilter_;
  uint32_t filterMask_ = 0;
  std::deque<IndexEntry> entries_;
  std::unordered_map<const RepairSource*, IndexEntry*> firstEntries_;
  std::function<void()> giveVerdicts_;
};

inline IndexEntry* BlockHashIndex::Lookup(IndexEntry* expected, RepairSource* source, const SlidingScanner& scanner,
                                          bool& duplicate) {
  duplicate = false;
  if (expected == nullptr && !MayHold(scanner.crc())) return nullptr;
  return FullLookup(expected, source, scanner, duplicate);
}
