#include "repair/block_hash_index.h"

#include <algorithm>
#include <compare>
#include <optional>

#include "packets/ifsc_pkt.h"

namespace {

constexpr uint32_t kFewestBuckets = 256;
constexpr uint32_t kMostBuckets = 65536;
// Bits of the CRC-32 bitmap: about 512 per block keeps false hits near 1 in 512, within the
// bounds of a table that stays in a core's own cache (1 MiB at most).
constexpr uint64_t kFilterBitsPerBlock = 512;
constexpr uint64_t kFewestFilterBits = uint64_t{1} << 15;
constexpr uint64_t kMostFilterBits = uint64_t{1} << 23;

std::strong_ordering CompareKey(uint32_t crc, const Md5Digest& digest, const IndexEntry& node) {
  if (crc != node.crc) return crc <=> node.crc;
  return digest <=> node.digest;
}

int32_t Height(const IndexEntry* node) { return node == nullptr ? 0 : node->height; }

void UpdateHeight(IndexEntry* node) { node->height = 1 + std::max(Height(node->lower), Height(node->higher)); }

IndexEntry* RotateRight(IndexEntry* top) {
  IndexEntry* risen = top->lower;
  top->lower = risen->higher;
  risen->higher = top;
  UpdateHeight(top);
  UpdateHeight(risen);
  return risen;
}

IndexEntry* RotateLeft(IndexEntry* top) {
  IndexEntry* risen = top->higher;
  top->higher = risen->lower;
  risen->lower = top;
  UpdateHeight(top);
  UpdateHeight(risen);
  return risen;
}

// AVL rebalancing of a node whose subtrees differ in height by at most two.
IndexEntry* Rebalance(IndexEntry* node) {
  UpdateHeight(node);
  int32_t balance = Height(node->lower) - Height(node->higher);
  if (balance > 1) {
    if (Height(node->lower->lower) < Height(node->lower->higher)) node->lower = RotateLeft(node->lower);
    return RotateRight(node);
  }
  if (balance < -1) {
    if (Height(node->higher->higher) < Height(node->higher->lower)) node->higher = RotateRight(node->higher);
    return RotateLeft(node);
  }
  return node;
}

// Inserts entry below node and returns the subtree's new root. An entry whose key is already
// there joins the end of that node's twin chain instead.
IndexEntry* Insert(IndexEntry* node, IndexEntry* entry) {
  if (node == nullptr) {
    entry->lastTwin = entry;
    return entry;
  }
  std::strong_ordering order = CompareKey(entry->crc, entry->digest, *node);
  if (order == 0) {
    node->lastTwin->twin = entry;
    node->lastTwin = entry;
    return node;
  }
  if (order < 0) {
    node->lower = Insert(node->lower, entry);
  } else {
    node->higher = Insert(node->higher, entry);
  }
  return Rebalance(node);
}

// Continues a search from the first node with the right crc down to the node with the full key.
IndexEntry* FindKey(IndexEntry* node, uint32_t crc, const Md5Digest& digest) {
  while (node != nullptr) {
    std::strong_ordering order = CompareKey(crc, digest, *node);
    if (order == 0) return node;
    node = order < 0 ? node->lower : node->higher;
  }
  return nullptr;
}

// The window's digest, computed at most once per lookup and only when some check needs it.
class WindowDigest {
 public:
  explicit WindowDigest(const SlidingScanner& scanner) : scanner_(scanner) {}
  const Md5Digest& Get() {
    if (!digest_) digest_ = scanner_.WindowDigest();
    return *digest_;
  }

 private:
  const SlidingScanner& scanner_;
  std::optional<Md5Digest> digest_;
};

// The entry's file was found complete elsewhere; a verdict still pending is given first, so that
// the answer is the one of a scan that gives each verdict at once.
bool FileMatchedWhole(const IndexEntry& entry, const std::function<void()>& giveVerdicts) {
  if (entry.source->verdictPending) giveVerdicts();
  return entry.source->matchedFile != nullptr;
}

// The window holds the expected block. It must hold every byte the block covers, so that the
// block can later be read from this place in the file.
bool IsExpectedBlock(const IndexEntry& expected, const SlidingScanner& scanner, WindowDigest& window,
                     const std::function<void()>& giveVerdicts) {
  uint64_t length = expected.slot->length;
  if (scanner.DataLength() < length) return false;
  if (expected.nextInFile == nullptr) {
    // A file's last block may be short: compare exactly the bytes it covers. It may be taken
    // again where it was found, but not once its file was matched whole elsewhere: then it is a
    // duplicate like the file's other blocks.
    if (scanner.PrefixCrc(length) != expected.crc || scanner.PrefixDigest(length) != expected.digest) return false;
    return !FileMatchedWhole(expected, giveVerdicts);
  }
  return expected.slot->file == nullptr && expected.crc == scanner.crc() && window.Get() == expected.digest;
}

// A short window can only be a block of exactly the length that is left of the file.
bool LengthFits(const IndexEntry& entry, const SlidingScanner& scanner) {
  return !scanner.IsShort() || scanner.DataLength() == entry.slot->length;
}

IndexEntry* ChooseUnique(IndexEntry& entry, const IndexEntry* expected, const SlidingScanner& scanner, bool& duplicate,
                         const std::function<void()>& giveVerdicts) {
  if (FileMatchedWhole(entry, giveVerdicts)) {
    duplicate = true;
    return nullptr;
  }
  if (!LengthFits(entry, scanner)) return nullptr;
  if (entry.isFirstBlock && scanner.offset() == 0) return &entry;
  const LocalFile* holder = entry.slot->file;
  bool available = holder == nullptr || (&entry == expected && holder != &scanner.file());
  if (available) return &entry;
  duplicate = true;
  return nullptr;
}

IndexEntry* ChooseTwin(IndexEntry& first, const RepairSource* source, const SlidingScanner& scanner, bool& duplicate) {
  IndexEntry* firstFitting = nullptr;
  for (IndexEntry* entry = &first; entry != nullptr; entry = entry->twin) {
    if (entry->slot->file != nullptr || !LengthFits(*entry, scanner)) continue;
    if (source == nullptr || entry->source == source) return entry;
    if (firstFitting == nullptr) firstFitting = entry;
  }
  if (firstFitting == nullptr) duplicate = true;
  return firstFitting;
}

}  // namespace

void BlockHashIndex::SizeFor(uint32_t count) {
  uint32_t buckets = kFewestBuckets;
  while (buckets < count && buckets < kMostBuckets) buckets *= 2;
  entries_.clear();
  firstEntries_.clear();
  buckets_.assign(buckets, nullptr);
  bucketMask_ = buckets - 1;
  uint64_t filterBits = kFewestFilterBits;
  while (filterBits < kFilterBitsPerBlock * count && filterBits < kMostFilterBits) filterBits *= 2;
  crcFilter_.assign(filterBits / 64, 0);
  filterMask_ = static_cast<uint32_t>(filterBits - 1);
}

void BlockHashIndex::AddFile(RepairSource& record) {
  if (!record.ifscPkt || record.firstDataSlot == nullptr) return;
  // The slots run out where the file's blocks do, whatever the packet claims.
  uint32_t count = std::min(record.ifscPkt->entryCount(), record.fileBlocks);
  IndexEntry* previous = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    IndexEntry& entry = entries_.emplace_back();
    entry.source = &record;
    entry.slot = record.firstDataSlot + i;
    entry.isFirstBlock = i == 0;
    entry.crc = record.ifscPkt->blockCrc(i);
    entry.digest = record.ifscPkt->blockHash(i);
    IndexEntry*& root = buckets_[entry.crc & bucketMask_];
    root = Insert(root, &entry);
    uint32_t bit = entry.crc & filterMask_;
    crcFilter_[bit / 64] |= uint64_t{1} << (bit % 64);
    if (previous == nullptr) firstEntries_.emplace(&record, &entry);
    if (previous != nullptr) previous->nextInFile = &entry;
    previous = &entry;
  }
}

IndexEntry* BlockHashIndex::FirstEntry(const RepairSource& record) const {
  auto first = firstEntries_.find(&record);
  return first == firstEntries_.end() ? nullptr : first->second;
}

IndexEntry* BlockHashIndex::FindCrc(uint32_t crc) const {
  IndexEntry* node = buckets_[crc & bucketMask_];
  while (node != nullptr && node->crc != crc) node = node->crc < crc ? node->higher : node->lower;
  return node;
}

IndexEntry* BlockHashIndex::FullLookup(IndexEntry* expected, RepairSource* source, const SlidingScanner& scanner,
                                       bool& duplicate) {
  WindowDigest window(scanner);
  if (expected != nullptr && IsExpectedBlock(*expected, scanner, window, giveVerdicts_)) return expected;
  IndexEntry* node = FindCrc(scanner.crc());
  if (node == nullptr) return nullptr;
  node = FindKey(node, scanner.crc(), window.Get());
  if (node == nullptr) return nullptr;
  if (node->twin == nullptr) return ChooseUnique(*node, expected, scanner, duplicate, giveVerdicts_);
  return ChooseTwin(*node, source, scanner, duplicate);
}
