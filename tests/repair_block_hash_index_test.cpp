#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/local_file.h"
#include "core/md5.h"
#include "core/sliding_scanner.h"
#include "packets/ifsc_pkt.h"
#include "repair/block_hash_index.h"
#include "repair/repair_source.h"
#include "tests/support/test_support.h"

namespace {

struct Checksum {
  uint32_t crc;
  Md5Digest digest;
};

// Block i of data, zero-padded to the block size.
Checksum BlockChecksum(const Bytes& data, uint64_t blockSize, size_t i) {
  Bytes block(blockSize, 0);
  size_t start = i * blockSize;
  std::copy(data.begin() + start, data.begin() + std::min<size_t>(data.size(), start + blockSize), block.begin());
  uint32_t size = static_cast<uint32_t>(blockSize);
  return Checksum{Crc32Of({block.data(), size}), Md5Of({block.data(), size})};
}

// A small recovery set held in memory: source records with slice checksums, their data slots,
// and the index over them, plus files on disk to scan.
class TestSet {
 public:
  explicit TestSet(uint64_t blockSize) : blockSize_(blockSize), window_(blockSize) { slots_.reserve(kSlotRoom); }

  // A source whose blocks are those of content.
  RepairSource& AddSource(const Bytes& content) {
    size_t blocks = (content.size() + blockSize_ - 1) / blockSize_;
    std::vector<Checksum> sums;
    for (size_t i = 0; i < blocks; ++i) sums.push_back(BlockChecksum(content, blockSize_, i));
    return AddSource(sums, content.size());
  }

  // A source with the given slice checksums and file length.
  RepairSource& AddSource(const std::vector<Checksum>& sums, uint64_t fileLength) {
    RepairSource& record = *sources_.emplace_back(std::make_unique<RepairSource>());
    uint32_t count = static_cast<uint32_t>(sums.size());
    record.ifscPkt = std::make_unique<IfscPkt>();
    record.ifscPkt->Build(count);
    for (uint32_t i = 0; i < count; ++i) record.ifscPkt->SetEntry(i, sums[i].digest, sums[i].crc);
    record.fileBlocks = count;
    EXPECT_LE(slots_.size() + count, kSlotRoom);
    record.firstDataSlot = slots_.data() + slots_.size();
    for (uint32_t i = 0; i < count; ++i) {
      BlockSpan& slot = slots_.emplace_back();
      slot.length = std::min(blockSize_, fileLength - i * blockSize_);
    }
    index.AddFile(record);
    return record;
  }

  // A scanner over a new file holding data, moved on to offset.
  SlidingScanner& ScanAt(const Bytes& data, uint64_t offset) {
    std::string path = dir_ / ("file" + std::to_string(files_.size()));
    WriteFile(path, data);
    LocalFile& file = *files_.emplace_back(std::make_unique<LocalFile>());
    EXPECT_TRUE(file.Open(path));
    SlidingScanner& scanner = *scanners_.emplace_back(std::make_unique<SlidingScanner>(file, blockSize_, window_));
    EXPECT_TRUE(scanner.LoadFirstWindow());
    while (scanner.offset() < offset) EXPECT_TRUE(scanner.Advance(offset - scanner.offset()));
    return scanner;
  }

  // Records that block entry was found in the scanned file at the scanner's offset.
  static void Found(IndexEntry* entry, SlidingScanner& scanner) {
    ASSERT_NE(entry, nullptr);
    entry->slot->file = const_cast<LocalFile*>(&scanner.file());
    entry->slot->offset = scanner.offset();
  }

  IndexEntry* Lookup(IndexEntry* expected, RepairSource* source, SlidingScanner& scanner, bool& duplicate) {
    return index.Lookup(expected, source, scanner, duplicate);
  }

  // The entry of block i of record, whose blocks are those of content: block 0 is what a scan of
  // content for record takes at offset 0, and the others follow it. Call it before any block of
  // record is recorded as found.
  IndexEntry* EntryOf(RepairSource& record, const Bytes& content, uint32_t i) {
    bool duplicate = false;
    IndexEntry* entry = Lookup(nullptr, &record, ScanAt(content, 0), duplicate);
    EXPECT_NE(entry, nullptr);
    EXPECT_EQ(entry->source, &record);
    for (uint32_t k = 0; k < i && entry != nullptr; ++k) entry = entry->nextInFile;
    return entry;
  }

  BlockHashIndex index;

 private:
  static constexpr size_t kSlotRoom = 4096;

  uint64_t blockSize_;
  CrcWindow window_;
  TempDir dir_;
  std::vector<BlockSpan> slots_;
  std::vector<std::unique_ptr<RepairSource>> sources_;
  std::vector<std::unique_ptr<LocalFile>> files_;
  std::vector<std::unique_ptr<SlidingScanner>> scanners_;
};

}  // namespace

namespace {

constexpr uint64_t kBlock = 64;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Block(uint32_t seed) { return RandomBytes(kBlock, seed); }

TEST(BlockHashIndex, SizeForDoublesFrom256UpTo65536) {
  struct Case {
    uint32_t count;
    uint32_t buckets;
  };
  BlockHashIndex index;
  for (Case c :
       {Case{0, 256}, Case{256, 256}, Case{257, 512}, Case{1000, 1024}, Case{65536, 65536}, Case{1000000, 65536}}) {
    index.SizeFor(c.count);
    EXPECT_EQ(index.bucketCount(), c.buckets) << c.count;
  }
}

TEST(BlockHashIndex, EqualFilesPreferTheScannedSourceThenTheFirstAdded) {
  TestSet set(kBlock);
  Bytes content = Concat({Block(1), Block(2), Block(3)});
  RepairSource& a = set.AddSource(content);
  RepairSource& b = set.AddSource(content);
  IndexEntry* aBlock = set.EntryOf(a, content, 1);
  IndexEntry* bBlock = set.EntryOf(b, content, 1);
  ASSERT_EQ(aBlock->twin, bBlock);

  SlidingScanner& scanner = set.ScanAt(content, kBlock);
  bool duplicate = true;
  EXPECT_EQ(set.Lookup(nullptr, &b, scanner, duplicate), bBlock);
  EXPECT_FALSE(duplicate);
  EXPECT_EQ(set.Lookup(nullptr, &a, scanner, duplicate), aBlock);
  EXPECT_EQ(set.Lookup(nullptr, nullptr, scanner, duplicate), aBlock);

  TestSet::Found(aBlock, scanner);
  EXPECT_EQ(set.Lookup(nullptr, nullptr, scanner, duplicate), bBlock);
  EXPECT_EQ(set.Lookup(nullptr, &a, scanner, duplicate), bBlock);
  EXPECT_FALSE(duplicate);

  TestSet::Found(bBlock, scanner);
  EXPECT_EQ(set.Lookup(nullptr, &a, scanner, duplicate), nullptr);
  EXPECT_TRUE(duplicate);
  EXPECT_EQ(set.Lookup(nullptr, nullptr, scanner, duplicate), nullptr);
  EXPECT_TRUE(duplicate);
}

TEST(BlockHashIndex, UniqueFirstBlockIsTakenAtTheStartOfAFileUnlessItsFileIsComplete) {
  TestSet set(kBlock);
  Bytes content = Concat({Block(4), Block(5)});
  RepairSource& record = set.AddSource(content);
  IndexEntry* first = set.EntryOf(record, content, 0);
  SlidingScanner& elsewhere = set.ScanAt(Concat({RandomBytes(5, 6), content}), 5);
  bool duplicate = false;
  ASSERT_EQ(set.Lookup(nullptr, nullptr, elsewhere, duplicate), first);
  TestSet::Found(first, elsewhere);

  EXPECT_EQ(set.Lookup(nullptr, nullptr, elsewhere, duplicate), nullptr);
  EXPECT_TRUE(duplicate);
  SlidingScanner& atStart = set.ScanAt(content, 0);
  EXPECT_EQ(set.Lookup(nullptr, nullptr, atStart, duplicate), first);
  EXPECT_FALSE(duplicate);

  LocalFile complete;
  record.matchedFile = &complete;
  EXPECT_EQ(set.Lookup(nullptr, nullptr, atStart, duplicate), nullptr);
  EXPECT_TRUE(duplicate);
}

// One unique block held twice in a file, neither copy at offset 0 nor expected: the first copy is
// the block, the second a duplicate.
TEST(BlockHashIndex, UniqueBlockHeldTwiceIsADuplicateTheSecondTime) {
  TestSet set(kBlock);
  Bytes x = Block(7), y = Block(8), z = Block(9);
  RepairSource& record = set.AddSource(Concat({x, y, z}));
  IndexEntry* yEntry = set.EntryOf(record, Concat({x, y, z}), 1);
  Bytes scanned = Concat({RandomBytes(10, 10), y, y});
  SlidingScanner& first = set.ScanAt(scanned, 10);
  bool duplicate = true;
  ASSERT_EQ(set.Lookup(nullptr, &record, first, duplicate), yEntry);
  EXPECT_FALSE(duplicate);
  TestSet::Found(yEntry, first);
  ASSERT_TRUE(first.Advance(kBlock));
  EXPECT_EQ(set.Lookup(yEntry->nextInFile, &record, first, duplicate), nullptr);
  EXPECT_TRUE(duplicate);
}

// A found unique block that is expected again is taken from another file, but not twice from one.
TEST(BlockHashIndex, ExpectedBlockFoundBeforeIsTakenOnlyFromAnotherFile) {
  TestSet set(kBlock);
  Bytes content = Concat({Block(11), Block(12), Block(13)});
  RepairSource& record = set.AddSource(content);
  IndexEntry* second = set.EntryOf(record, content, 1);
  SlidingScanner& other = set.ScanAt(content, kBlock);
  TestSet::Found(second, other);

  bool duplicate = true;
  SlidingScanner& fresh = set.ScanAt(content, kBlock);
  EXPECT_EQ(set.Lookup(second, &record, fresh, duplicate), second);
  EXPECT_FALSE(duplicate);
  EXPECT_EQ(set.Lookup(second, &record, other, duplicate), nullptr);
  EXPECT_TRUE(duplicate);
}

// Blocks 0 and 1 of one file are equal: each is matched in its own place, and elsewhere the first
// one not yet found is taken.
TEST(BlockHashIndex, EqualBlocksOfOneFileAreTakenInOrder) {
  TestSet set(kBlock);
  Bytes x = Block(14);
  Bytes content = Concat({x, x, Block(15)});
  RepairSource& record = set.AddSource(content);
  IndexEntry* block0 = set.EntryOf(record, content, 0);
  IndexEntry* block1 = block0->nextInFile;
  ASSERT_EQ(block0->twin, block1);

  SlidingScanner& own = set.ScanAt(content, 0);
  bool duplicate = false;
  ASSERT_EQ(set.Lookup(nullptr, &record, own, duplicate), block0);
  TestSet::Found(block0, own);
  ASSERT_TRUE(own.Advance(kBlock));
  EXPECT_EQ(set.Lookup(block1, &record, own, duplicate), block1);

  TestSet again(kBlock);
  RepairSource& copy = again.AddSource(content);
  IndexEntry* copy0 = again.EntryOf(copy, content, 0);
  SlidingScanner& shifted = again.ScanAt(Concat({RandomBytes(7, 16), x}), 7);
  ASSERT_EQ(again.Lookup(nullptr, nullptr, shifted, duplicate), copy0);
  TestSet::Found(copy0, shifted);
  EXPECT_EQ(again.Lookup(nullptr, nullptr, shifted, duplicate), copy0->nextInFile);
  TestSet::Found(copy0->nextInFile, shifted);
  EXPECT_EQ(again.Lookup(nullptr, nullptr, shifted, duplicate), nullptr);
  EXPECT_TRUE(duplicate);
}

// 20 bytes are left at the end of the scanned file. A full block equal to them padded with zeros
// does not fit there; a last block of exactly 20 bytes does.
TEST(BlockHashIndex, ShortWindowMatchesOnlyABlockOfTheLengthLeft) {
  Bytes tail = RandomBytes(20, 17);
  Bytes padded = tail;
  padded.resize(kBlock, 0);
  Bytes scanned = Concat({RandomBytes(30, 18), tail});

  TestSet fullOnly(kBlock);
  fullOnly.AddSource(padded);
  bool duplicate = true;
  EXPECT_EQ(fullOnly.Lookup(nullptr, nullptr, fullOnly.ScanAt(scanned, 30), duplicate), nullptr);
  EXPECT_FALSE(duplicate);

  TestSet both(kBlock);
  both.AddSource(padded);
  Bytes shortFile = Concat({Block(19), tail});
  RepairSource& last = both.AddSource(shortFile);
  IndexEntry* found = both.Lookup(nullptr, nullptr, both.ScanAt(scanned, 30), duplicate);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->source, &last);
  EXPECT_EQ(found->slot->length, 20u);
}

// The expected last block is compared over the bytes it covers only, and is taken even when it
// was found before.
TEST(BlockHashIndex, ExpectedLastBlockIsComparedOverItsOwnLength) {
  TestSet set(kBlock);
  Bytes content = Concat({Block(20), Block(21), RandomBytes(20, 22)});
  RepairSource& record = set.AddSource(content);
  IndexEntry* last = set.EntryOf(record, content, 2);
  ASSERT_EQ(last->nextInFile, nullptr);
  SlidingScanner& atEnd = set.ScanAt(content, 2 * kBlock);
  TestSet::Found(last, atEnd);

  bool duplicate = true;
  EXPECT_EQ(set.Lookup(last, &record, atEnd, duplicate), last);
  SlidingScanner& followed = set.ScanAt(Concat({content, RandomBytes(100, 23)}), 2 * kBlock);
  EXPECT_EQ(set.Lookup(last, &record, followed, duplicate), last);
  EXPECT_FALSE(duplicate);
}

// A block whose last bytes are zeros, in a file cut inside those zeros: the window's padded
// checksums equal the block's, but the file no longer holds the whole block, so it is not found
// there, as expected block or otherwise.
TEST(BlockHashIndex, BlockCutShortInsideItsTrailingZerosIsNotFound) {
  Bytes zeroEnded = RandomBytes(40, 24);
  zeroEnded.resize(kBlock, 0);
  struct Case {
    const char* name;
    Bytes content;  // the source file
    size_t cutAt;   // the scanned file is the source cut to this length
  };
  for (const Case& c :
       {Case{"full block", Concat({Block(25), zeroEnded, Block(26)}), kBlock + 50},
        Case{"last block", Concat({Block(27), Bytes(zeroEnded.begin(), zeroEnded.begin() + 54)}), kBlock + 45}}) {
    SCOPED_TRACE(c.name);
    TestSet set(kBlock);
    RepairSource& record = set.AddSource(c.content);
    IndexEntry* cut = set.EntryOf(record, c.content, 1);
    Bytes scanned(c.content.begin(), c.content.begin() + c.cutAt);
    SlidingScanner& scanner = set.ScanAt(scanned, kBlock);
    ASSERT_EQ(scanner.crc(), cut->crc);
    bool duplicate = true;
    EXPECT_EQ(set.Lookup(cut, &record, scanner, duplicate), nullptr);
    EXPECT_FALSE(duplicate);
    EXPECT_EQ(set.Lookup(nullptr, nullptr, scanner, duplicate), nullptr);
  }
}

TEST(BlockHashIndex, WindowOfNoBlockIsNoMatch) {
  Bytes content = Concat({Block(28), Block(29)});
  Bytes stranger = Block(30);
  TestSet set(kBlock);
  set.AddSource(content);
  // The same CRC-32 as the stranger's window, with another MD5.
  set.AddSource({Checksum{BlockChecksum(stranger, kBlock, 0).crc, Md5Digest{}}}, kBlock);
  bool duplicate = true;
  EXPECT_EQ(set.Lookup(nullptr, nullptr, set.ScanAt(Block(31), 0), duplicate), nullptr);
  EXPECT_FALSE(duplicate);
  EXPECT_EQ(set.Lookup(nullptr, nullptr, set.ScanAt(stranger, 0), duplicate), nullptr);
  EXPECT_FALSE(duplicate);
}

// Thousands of entries with one CRC-32, added in ascending order of their MD5, as a crafted set
// could give them: the one whose MD5 matches is still found.
TEST(BlockHashIndex, ManyEntriesWithOneCrcStillFindTheMatchingOne) {
  Bytes wanted = Block(32);
  Checksum real = BlockChecksum(wanted, kBlock, 0);
  std::vector<Checksum> sums;
  for (uint32_t i = 0; i < 3000; ++i) {
    Checksum fake{real.crc, Md5Digest{}};
    fake.digest.bytes[15] = static_cast<uint8_t>(i >> 8);
    fake.digest.bytes[14] = static_cast<uint8_t>(i);
    sums.push_back(fake);
    if (i == 1700) sums.push_back(real);
  }
  TestSet set(kBlock);
  RepairSource& record = set.AddSource(sums, sums.size() * kBlock);
  bool duplicate = true;
  IndexEntry* found = set.Lookup(nullptr, nullptr, set.ScanAt(Concat({Block(33), wanted}), kBlock), duplicate);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->source, &record);
  EXPECT_EQ(found->digest, real.digest);
  EXPECT_FALSE(duplicate);
}

// Many files and blocks: a scan that follows each match with a jump of the block's length finds
// every block of every file in its place.
TEST(BlockHashIndex, ScanFindsEveryBlockOfEveryFile) {
  constexpr uint64_t kSmall = 16;
  TestSet set(kSmall);
  std::vector<Bytes> contents;
  std::vector<RepairSource*> records;
  for (uint32_t f = 0; f < 40; ++f) {
    contents.push_back(RandomBytes(25 * kSmall - f % 7, 100 + f));
    records.push_back(&set.AddSource(contents.back()));
  }
  for (size_t f = 0; f < contents.size(); ++f) {
    SlidingScanner& scanner = set.ScanAt(Concat({RandomBytes(3, 200), contents[f]}), 0);
    IndexEntry* expected = nullptr;
    uint32_t found = 0;
    while (scanner.offset() < scanner.fileSize()) {
      bool duplicate = false;
      IndexEntry* entry = set.Lookup(expected, records[f], scanner, duplicate);
      if (entry == nullptr) {
        ASSERT_TRUE(scanner.SlideOne());
        expected = nullptr;
        continue;
      }
      ASSERT_EQ(entry->source, records[f]);
      ASSERT_EQ(scanner.offset(), 3 + found * kSmall);
      ++found;
      expected = entry->nextInFile;
      TestSet::Found(entry, scanner);
      ASSERT_TRUE(scanner.Advance(entry->slot->length));
    }
    EXPECT_EQ(found, records[f]->fileBlocks) << "file " << f;
  }
}

}  // namespace
