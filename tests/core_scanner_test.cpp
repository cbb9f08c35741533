#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "core/crc32.h"
#include "core/local_file.h"
#include "core/md5.h"
#include "core/sliding_scanner.h"
#include "core/trail_buffers.h"
#include "core/worker_pool.h"
#include "tests/support/test_support.h"

namespace {

// The block that starts at offset, padded with zeros to blockSize past the end of the data.
Bytes PaddedBlock(const Bytes& data, uint64_t offset, uint64_t blockSize) {
  Bytes block(blockSize, 0);
  if (offset < data.size()) {
    uint64_t held = std::min<uint64_t>(blockSize, data.size() - offset);
    std::copy_n(data.begin() + offset, held, block.begin());
  }
  return block;
}

// A scanner over a file with the given contents in a fresh directory; with a pool, one whose
// workers hash ahead.
class ScannerFixture {
 public:
  ScannerFixture(const Bytes& data, uint64_t blockSize, WorkerPool* pool = nullptr, TrailBuffers* trail = nullptr)
      : window_(blockSize) {
    WriteFile(dir_ / "data", data);
    EXPECT_TRUE(file_.Open(dir_ / "data"));
    scanner_ = std::make_unique<SlidingScanner>(file_, blockSize, window_, pool, trail);
  }
  void EndScanner() { scanner_.reset(); }
  SlidingScanner& scanner() { return *scanner_; }

 private:
  TempDir dir_;
  CrcWindow window_;
  LocalFile file_;
  std::unique_ptr<SlidingScanner> scanner_;
};

// Checks everything the window shows against the data it should hold.
void ExpectWindowAt(SlidingScanner& scanner, const Bytes& data, uint64_t offset) {
  Bytes block = PaddedBlock(data, offset, scanner.blockSize());
  ASSERT_EQ(scanner.offset(), offset);
  ASSERT_EQ(scanner.crc(), Crc32Of(block)) << "offset " << offset;
  ASSERT_EQ(scanner.DataLength(), std::min<uint64_t>(scanner.blockSize(), data.size() - offset));
}

TEST(SlidingScanner, FitsOnlyBlockSizesItsBufferCanHold) {
  struct Case {
    uint64_t blockSize;
    bool fits;
  };
  for (Case c : {Case{0, false}, Case{1, true}, Case{(uint64_t{1} << 31) - 1, true}, Case{uint64_t{1} << 31, false},
                 Case{uint64_t{1} << 40, false}, Case{~uint64_t{0}, false}}) {
    EXPECT_EQ(SlidingScanner::Fits(c.blockSize), c.fits) << c.blockSize;
  }
}

TEST(SlidingScanner, FileShorterThanBlockIsOneZeroPaddedWindow) {
  Bytes data = RandomBytes(300, 1);
  ScannerFixture fixture(data, 1000);
  SlidingScanner& scanner = fixture.scanner();
  ASSERT_TRUE(scanner.LoadFirstWindow());
  Bytes padded = PaddedBlock(data, 0, 1000);
  EXPECT_EQ(scanner.crc(), Crc32Of(padded));
  EXPECT_EQ(scanner.WindowDigest(), Md5Of(padded));
  EXPECT_EQ(scanner.DataLength(), 300u);
  EXPECT_TRUE(scanner.IsShort());
}

// Every offset of the file, byte by byte, for block sizes around the read piece and files whose
// length is and is not a multiple of the block.
TEST(SlidingScanner, SlideOneKeepsCrcOfEveryWindow) {
  struct Case {
    uint64_t blockSize;
    size_t fileSize;
  };
  for (Case c : {Case{16, 48}, Case{16, 53}, Case{1000, 3000}, Case{1, 20}, Case{7, (1 << 20) + 13},
                 Case{(1 << 20) + 3, 3 * ((1 << 20) + 3)}}) {
    SCOPED_TRACE(testing::Message() << "block " << c.blockSize << " file " << c.fileSize);
    Bytes data = RandomBytes(c.fileSize, 2);
    ScannerFixture fixture(data, c.blockSize);
    SlidingScanner& scanner = fixture.scanner();
    ASSERT_TRUE(scanner.LoadFirstWindow());
    // Comparing a fresh CRC at every offset of a large block is slow; sample those.
    uint64_t step = c.blockSize > 4096 ? 4099 : 1;
    size_t slides = 0;
    while (scanner.offset() < scanner.fileSize()) {
      if (scanner.offset() % step == 0 || scanner.fileSize() - scanner.offset() < 3) {
        ExpectWindowAt(scanner, data, scanner.offset());
      }
      ASSERT_TRUE(scanner.SlideOne());
      ++slides;
    }
    EXPECT_EQ(slides, c.fileSize);
    EXPECT_EQ(scanner.crc(), 0u);
    EXPECT_FALSE(scanner.SlideOne());
  }
}

TEST(SlidingScanner, AdvanceByBlockLandsOnEachBlock) {
  Bytes data = RandomBytes(3 * 512, 3);
  ScannerFixture fixture(data, 512);
  SlidingScanner& scanner = fixture.scanner();
  ASSERT_TRUE(scanner.LoadFirstWindow());
  ASSERT_TRUE(scanner.Advance(512));
  ExpectWindowAt(scanner, data, 512);
  ASSERT_TRUE(scanner.Advance(512));
  ExpectWindowAt(scanner, data, 1024);
  ASSERT_TRUE(scanner.Advance(512));
  EXPECT_EQ(scanner.offset(), scanner.fileSize());
  EXPECT_FALSE(scanner.Advance(512));
  EXPECT_FALSE(scanner.SlideOne());
}

TEST(SlidingScanner, AdvanceRefusesZeroAndMovesAtMostOneBlock) {
  Bytes data = RandomBytes(10 * 100, 4);
  ScannerFixture fixture(data, 100);
  SlidingScanner& scanner = fixture.scanner();
  ASSERT_TRUE(scanner.LoadFirstWindow());
  EXPECT_FALSE(scanner.Advance(0));
  ExpectWindowAt(scanner, data, 0);
  ASSERT_TRUE(scanner.Advance(500));
  ExpectWindowAt(scanner, data, 100);
  ASSERT_TRUE(scanner.Advance(1));
  ExpectWindowAt(scanner, data, 101);
}

// Any mix of moves, over a file larger than the read-ahead so that the buffer moves down at
// every kind of position: mostly whole blocks, as over intact data, where the workers' digests
// are taken; runs of single bytes; and moves by any distance, which put the windows off the
// stride of those hashed ahead. The same with and without workers.
TEST(SlidingScanner, MixedMovesShowTheRightWindowAndDigests) {
  WorkerPool workers(4);
  for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), &workers}) {
    for (uint64_t blockSize : {uint64_t{4096}, uint64_t{300000}}) {
      SCOPED_TRACE(testing::Message() << "block " << blockSize << (pool ? " with workers" : ""));
      Bytes data = RandomBytes((35 << 20) + 777, 5);
      ScannerFixture fixture(data, blockSize, pool);
      SlidingScanner& scanner = fixture.scanner();
      ASSERT_TRUE(scanner.LoadFirstWindow());
      std::mt19937 random(6);
      while (scanner.offset() < scanner.fileSize()) {
        uint64_t offset = scanner.offset();
        ExpectWindowAt(scanner, data, offset);
        if (random() % 2 == 0) {
          ASSERT_EQ(scanner.WindowDigest(), Md5Of(PaddedBlock(data, offset, blockSize)));
        }
        uint32_t move = random() % 8;
        if (move == 0) {
          for (int i = 0; i < 50 && scanner.offset() < scanner.fileSize(); ++i) ASSERT_TRUE(scanner.SlideOne());
        } else if (move == 1) {
          ASSERT_TRUE(scanner.Advance(1 + random() % (blockSize + blockSize / 8)));
        } else {
          ASSERT_TRUE(scanner.Advance(blockSize));
        }
      }
      Md5Digest whole, head;
      scanner.FileDigests(whole, head);
      EXPECT_EQ(whole, Md5Of(data));
      EXPECT_EQ(head, Md5Of({data.data(), 16384}));
    }
  }
}

// Digests asked at every offset, as when a checksum's CRC-32 matches each window of a run: windows
// inside runs of one byte value, and those that enter and leave them, all show their own digest.
TEST(SlidingScanner, DigestsAtEveryOffsetThroughRunsOfOneByteValue) {
  WorkerPool workers(4);
  for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), &workers}) {
    SCOPED_TRACE(pool ? "with workers" : "without workers");
    const uint64_t blockSize = 64;
    Bytes data = RandomBytes(200, 7);
    data[blockSize - 1] = 0;  // the first window ends in the byte of the run that follows
    data.insert(data.end(), 3 * blockSize, 0);
    data.push_back(1);
    data.insert(data.end(), 2 * blockSize, 0);
    data.insert(data.end(), blockSize + 5, 0xAB);
    const Bytes tail = RandomBytes(17 << 10, 8);  // a file large enough for the workers to take part
    data.insert(data.end(), tail.begin(), tail.end());
    data.insert(data.end(), blockSize + 9, 0);  // the last windows: zeros, then the padding's
    ScannerFixture fixture(data, blockSize, pool);
    SlidingScanner& scanner = fixture.scanner();
    ASSERT_TRUE(scanner.LoadFirstWindow());
    for (;;) {
      const uint64_t offset = scanner.offset();
      ASSERT_EQ(scanner.WindowDigest(), Md5Of(PaddedBlock(data, offset, blockSize))) << "offset " << offset;
      if (offset + 1 >= scanner.fileSize()) break;
      ASSERT_TRUE(scanner.SlideOne());
    }
    Md5Digest whole, head;
    scanner.FileDigests(whole, head);
    EXPECT_EQ(whole, Md5Of(data));
  }
}

// A scan that no longer wants the file's digests still shows every window right, and the workers
// stop hashing the file.
TEST(SlidingScanner, SkippingTheFileDigestsLeavesTheWindowsRight) {
  WorkerPool workers(4);
  for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), &workers}) {
    SCOPED_TRACE(pool ? "with workers" : "alone");
    Bytes data = RandomBytes((20 << 20) + 3, 11);
    ScannerFixture fixture(data, 65536, pool);
    SlidingScanner& scanner = fixture.scanner();
    ASSERT_TRUE(scanner.LoadFirstWindow());
    for (int block = 0; scanner.offset() < scanner.fileSize(); ++block) {
      if (block == 3) scanner.SkipFileDigests();
      ASSERT_EQ(scanner.WindowDigest(), Md5Of(PaddedBlock(data, scanner.offset(), 65536)));
      ASSERT_TRUE(scanner.Advance(block % 50 == 7 ? 1000 : 65536));
    }
  }
}

// Against a scan that slides one byte at a time and looks at every window: the fast slide stops
// at the same window with the same CRC-32, for stretches of every length (across the buffer's
// moves and up to the file's end), with a bitmap that holds none of the windows, one in 3 and one
// in 64, and when the scan jumps back into a stretch the lanes rolled over before; alone, and with
// workers that roll the parts of long stretches.
TEST(SlidingScanner, SlideToCandidateStopsWhereSlidingByteByByteWould) {
  WorkerPool workers(4);
  for (uint64_t blockSize : {uint64_t{4096}, uint64_t{300000}}) {
    for (uint32_t density : {0u, 3u, 64u}) {
      for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), &workers}) {
        SCOPED_TRACE(testing::Message() << "block " << blockSize << " one in " << density << (pool ? " workers" : ""));
        std::mt19937 random(12);
        std::vector<uint64_t> bits(4096 / 64, 0);
        for (uint32_t bit = 0; bit < 4096 && density != 0; ++bit) {
          if (random() % density == 0) bits[bit / 64] |= uint64_t{1} << (bit % 64);
        }
        const CrcBitmap bitmap{bits.data(), 4095};
        Bytes data = RandomBytes((20 << 20) + 333, 13);
        ScannerFixture fastFixture(data, blockSize, pool), slowFixture(data, blockSize);
        SlidingScanner& fast = fastFixture.scanner();
        SlidingScanner& slow = slowFixture.scanner();
        ASSERT_TRUE(fast.LoadFirstWindow());
        ASSERT_TRUE(slow.LoadFirstWindow());
        uint64_t stopAt = 0;
        while (fast.offset() < fast.fileSize()) {
          const uint64_t offset = fast.offset();
          // A scan keeps its mark until it gets there.
          if (offset >= stopAt) stopAt = offset + 1 + random() % (16 * blockSize);
          ASSERT_TRUE(fast.SlideToCandidate(stopAt, bitmap));
          ASSERT_TRUE(slow.SlideOne());
          while (slow.offset() < std::min(stopAt, slow.fileSize() - 1) && !bitmap.MayHold(slow.crc())) {
            ASSERT_TRUE(slow.SlideOne());
          }
          ASSERT_EQ(fast.offset(), slow.offset()) << "from " << offset;
          ASSERT_EQ(fast.crc(), slow.crc());
          if (fast.offset() < fast.fileSize() && random() % 16 == 0) {
            ExpectWindowAt(fast, data, fast.offset());
            const uint64_t jump = 1 + random() % blockSize;
            ASSERT_TRUE(fast.Advance(jump));
            ASSERT_TRUE(slow.Advance(jump));
          }
        }
        EXPECT_EQ(slow.offset(), slow.fileSize());
      }
    }
  }
}

TEST(SlidingScanner, WindowsNearTheEndArePaddedWithZeros) {
  Bytes data = RandomBytes(2 * 1000 + 300, 7);
  ScannerFixture fixture(data, 1000);
  SlidingScanner& scanner = fixture.scanner();
  ASSERT_TRUE(scanner.LoadFirstWindow());
  ASSERT_TRUE(scanner.Advance(1000));
  ASSERT_TRUE(scanner.Advance(1000));
  Bytes tail = PaddedBlock(data, 2000, 1000);
  EXPECT_EQ(scanner.DataLength(), 300u);
  EXPECT_TRUE(scanner.IsShort());
  EXPECT_EQ(scanner.crc(), Crc32Of(tail));
  EXPECT_EQ(scanner.WindowDigest(), Md5Of(tail));
  ASSERT_TRUE(scanner.Advance(250));
  Bytes last = PaddedBlock(data, 2250, 1000);
  EXPECT_EQ(scanner.crc(), Crc32Of(last));
  EXPECT_EQ(scanner.WindowDigest(), Md5Of(last));
}

// The CRC and MD5 of the window's first n bytes padded with zeros, inside the file and at its end.
TEST(SlidingScanner, PrefixChecksumsArePaddedWithZeros) {
  Bytes data = RandomBytes(1000 + 400, 8);
  ScannerFixture fixture(data, 1000);
  SlidingScanner& scanner = fixture.scanner();
  ASSERT_TRUE(scanner.LoadFirstWindow());
  struct Case {
    uint64_t offset;
    uint64_t length;
  };
  for (Case c : {Case{0, 0}, Case{0, 1}, Case{0, 399}, Case{0, 1000}, Case{1000, 100}, Case{1000, 400}, Case{1000, 700},
                 Case{1000, 1000}}) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " length " << c.length);
    if (scanner.offset() < c.offset) {
      ASSERT_TRUE(scanner.Advance(c.offset - scanner.offset()));
    }
    Bytes prefix = PaddedBlock(data, c.offset, c.length);
    prefix.resize(1000, 0);
    EXPECT_EQ(scanner.PrefixCrc(c.length), Crc32Of(prefix));
    EXPECT_EQ(scanner.PrefixDigest(c.length), Md5Of(prefix));
  }
}

// With and without the digest of every window asked for on the way, as the scan of an intact file
// asks it: the file digests take the windows' bytes along with them, or with workers run beside.
TEST(SlidingScanner, FileDigestsCoverWholeFileAndFirst16KiB) {
  WorkerPool workers(4);
  for (size_t fileSize : {size_t{1}, size_t{100}, size_t{16383}, size_t{16384}, size_t{16385}, size_t{(2 << 20) + 5},
                          size_t{(17 << 20) + 9}}) {
    for (uint64_t blockSize : {uint64_t{1000}, uint64_t{16384}, uint64_t{20000}}) {
      for (int kind = 0; kind < 4; ++kind) {
        const bool windowDigests = kind & 1;
        WorkerPool* pool = kind & 2 ? &workers : nullptr;
        if (fileSize > (4 << 20) && !pool) continue;  // the buffer moving down under the workers
        SCOPED_TRACE(testing::Message() << "file " << fileSize << " block " << blockSize << " digests " << windowDigests
                                        << (pool ? " with workers" : ""));
        Bytes data = RandomBytes(fileSize, 9);
        ScannerFixture fixture(data, blockSize, pool);
        SlidingScanner& scanner = fixture.scanner();
        ASSERT_TRUE(scanner.LoadFirstWindow());
        while (scanner.offset() < scanner.fileSize()) {
          if (windowDigests) {
            ASSERT_EQ(scanner.WindowDigest(), Md5Of(PaddedBlock(data, scanner.offset(), blockSize)));
          }
          ASSERT_TRUE(scanner.Advance(blockSize));
        }
        Md5Digest whole, head;
        scanner.FileDigests(whole, head);
        EXPECT_EQ(whole, Md5Of(data));
        EXPECT_EQ(head, Md5Of({data.data(), std::min<size_t>(fileSize, 16384)}));
      }
    }
  }
}

// A scan that outruns the file's MD5 lends its full buffers to it (when the cap has room for
// them) and the digests stay those of the file, also when the scan gives them up half way; every
// buffer lent comes back, so that the cap's room is whole again for the next scan.
TEST(SlidingScanner, BuffersLentToTheFileDigestsGiveTheSameDigests) {
  if (!WorkerPool(2).Threaded()) GTEST_SKIP() << "one CPU: no worker threads";
  WorkerPool workers(4);
  const Bytes data = RandomBytes((70 << 20) + 4321, 12);
  for (uint64_t cap : {uint64_t{0}, uint64_t{40} << 20, uint64_t{200} << 20}) {
    for (bool skip : {false, true}) {
      SCOPED_TRACE(testing::Message() << "cap " << cap << (skip ? ", digests given up" : ""));
      TrailBuffers trail(cap);
      for (int scan = 0; scan < 2; ++scan) {
        ScannerFixture fixture(data, 65536, &workers, &trail);
        SlidingScanner& scanner = fixture.scanner();
        ASSERT_TRUE(scanner.LoadFirstWindow());
        for (int block = 0; scanner.offset() < scanner.fileSize(); ++block) {
          if (skip && block == 600) scanner.SkipFileDigests();
          ASSERT_TRUE(scanner.Advance(block % 300 == 299 ? 777 : 65536));
        }
        if (!skip) {
          Md5Digest whole, head;
          scanner.FileDigests(whole, head);
          EXPECT_EQ(whole, Md5Of(data));
          EXPECT_EQ(head, Md5Of({data.data(), 16384}));
        }
        fixture.EndScanner();
      }
      if (cap == 0) {
        EXPECT_EQ(trail.MostLent(), 0u);
      } else if (!skip) {
        EXPECT_GT(trail.MostLent(), 0u);
      }
      EXPECT_LE(trail.MostLent(), cap);
      // Whatever was lent is back: the whole cap can be lent again.
      const uint64_t buffer = (16 << 20) + 65536;
      for (uint64_t lent = 0; lent + buffer <= cap; lent += buffer) {
        EXPECT_TRUE(trail.Lend(buffer, [] { return true; }));
      }
    }
  }
}

TEST(SlidingScanner, EmptyFileIsOverAtOnce) {
  ScannerFixture fixture(Bytes{}, 64);
  SlidingScanner& scanner = fixture.scanner();
  ASSERT_TRUE(scanner.LoadFirstWindow());
  EXPECT_EQ(scanner.offset(), 0u);
  EXPECT_EQ(scanner.fileSize(), 0u);
  EXPECT_FALSE(scanner.SlideOne());
  EXPECT_FALSE(scanner.Advance(64));
  Md5Digest whole, head;
  scanner.FileDigests(whole, head);
  Md5Digest empty;
  Md5Hasher().Final(empty);
  EXPECT_EQ(whole, empty);
  EXPECT_EQ(head, whole);
}

// A file that shrinks after it was opened: the read of its missing bytes fails and says so.
TEST(SlidingScanner, ReadFailureStopsTheScan) {
  TempDir dir;
  // The file shrinks to 100 bytes after it was measured: while it is open here, or on Windows,
  // where nobody may write to a file open for reading, before.
  WriteFile(dir / "data", RandomBytes(kWindows ? 100 : 5000, 10));
  LocalFile file;
  ASSERT_TRUE(file.Open(dir / "data", 5000));
  if (!kWindows) std::filesystem::resize_file(dir / "data", 100);
  CrcWindow window(1000);
  SlidingScanner scanner(file, 1000, window);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(scanner.LoadFirstWindow());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not read"), std::string::npos);
}

}  // namespace
