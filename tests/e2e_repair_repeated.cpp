// Verifying and repairing files whose content repeats: two copies of the same data in one archive,
// many copies, runs of zeros. A change must cost exactly the blocks it touches, wherever else the
// same data lies, and the scan still jumps over data that holds only blocks found before.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/e2e_repair_set.h"
#include "tests/support/test_support.h"

namespace {

constexpr size_t kBlock = 4096;

Bytes Slice(const Bytes& bytes, size_t from, size_t count) {
  return Bytes(bytes.begin() + from, bytes.begin() + from + count);
}

// An archive of two copies of one file at a distance that is no multiple of the block size, as a
// tar archive of two equal files is: header, copy, padding, header, copy, end.
struct TwoCopies {
  Bytes copy = RandomBytes(100 * kBlock + 1234, 7);
  Bytes header = RandomBytes(777, 8);
  size_t first = header.size();
  size_t second = 2 * header.size() + copy.size();
  Bytes archive = Concat({header, copy, header, copy, Slice(header, 0, 100)});
};

void Flip(Bytes& bytes, size_t at) { bytes[at] ^= 0x5A; }
void Insert(Bytes& bytes, size_t at, size_t count) {
  Bytes junk = RandomBytes(count, 9);
  bytes.insert(bytes.begin() + at, junk.begin(), junk.end());
}
void Erase(Bytes& bytes, size_t at, size_t count) { bytes.erase(bytes.begin() + at, bytes.begin() + at + count); }

struct Case {
  const char* what;
  Bytes original;
  std::function<void(Bytes&)> damage;
  uint32_t lost;  // blocks the damage touches
};

std::vector<Case> Cases() {
  const TwoCopies tar;
  const size_t first = tar.first, second = tar.second;
  Bytes unit = RandomBytes(7 * kBlock + 333, 10);
  Bytes many;
  for (int i = 0; i < 12; ++i) many = Concat({many, unit});
  const Bytes zeros = Concat({RandomBytes(10 * kBlock, 11), Bytes(20 * kBlock, 0), RandomBytes(10 * kBlock, 12)});
  return {
      {"a byte changed in the second copy", tar.archive, [=](Bytes& b) { Flip(b, second + 5000 * 7); }, 1},
      {"a byte changed in the first copy", tar.archive, [=](Bytes& b) { Flip(b, first + 5000 * 7); }, 1},
      {"a byte changed in the first block", tar.archive, [](Bytes& b) { Flip(b, 10); }, 1},
      {"a byte changed in one of many copies", many, [=](Bytes& b) { Flip(b, 5 * unit.size() + 2 * kBlock + 10); }, 1},
      {"a byte changed in a run of zeros", zeros, [](Bytes& b) { Flip(b, 15 * kBlock + 100); }, 1},
      {"two bytes changed in a run of zeros", zeros,
       [](Bytes& b) {
         Flip(b, 12 * kBlock + 3000);
         Flip(b, 20 * kBlock + 50);
       },
       2},
      {"a change, then bytes lost further on in the first copy", tar.archive,
       [=](Bytes& b) {
         Flip(b, first + 3 * kBlock);
         Erase(b, first + 20 * kBlock + 100, 7);
       },
       2},
      {"a change, then bytes inserted further on in the first copy", tar.archive,
       [=](Bytes& b) {
         Flip(b, first + 3 * kBlock);
         Insert(b, first + 20 * kBlock + 100, 7);
       },
       2},
      {"a change, then bytes inserted further on in the second copy", tar.archive,
       [=](Bytes& b) {
         Flip(b, second + 3 * kBlock);
         Insert(b, second + 20 * kBlock, 7);
       },
       2},
  };
}

TEST(RepeatedContent, DamageCostsExactlyTheBlocksItTouches) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "t.bin", c.original);
    RunResult create = RunPar2({"c", "-q", "-q", "-s4096", "-c4", "t.par2", "t.bin"}, dir.path());
    ASSERT_EQ(create.exitCode, 0) << create.err;
    Bytes damaged = c.original;
    c.damage(damaged);
    WriteFile(dir / "t.bin", damaged);
    const std::string blocks = std::to_string((c.original.size() + kBlock - 1) / kBlock);
    const std::string found = std::to_string(std::stoul(blocks) - c.lost);

    RunResult verify = RunPar2({"v", "t.par2"}, dir.path());
    EXPECT_EQ(verify.exitCode, 1) << verify.out << verify.err;
    EXPECT_NE(verify.out.find("Target: \"t.bin\" - damaged. Found " + found + " of " + blocks + " data blocks.\n"),
              std::string::npos)
        << verify.out;
    EXPECT_NE(verify.out.find("You have " + found + " out of " + blocks + " data blocks available.\n"),
              std::string::npos);

    RunResult repair = RunPar2({"r", "t.par2"}, dir.path());
    EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
    EXPECT_EQ(repair.err, "");
    EXPECT_NE(repair.out.find(std::to_string(c.lost) + " recovery blocks will be used to repair.\n"),
              std::string::npos);
    EXPECT_TRUE(ReadFile(dir / "t.bin") == c.original);
    EXPECT_TRUE(ReadFile(dir / "t.bin.1") == damaged);
  }
}

// b.bin holds a.bin behind a short header, as an archive of it would. More than a block inserted
// near a.bin's end shifts its last blocks past where its own blocks were expected; the blocks of
// b.bin met on the way there must not lead the scan past them: every block is still on disk.
TEST(RepeatedContent, AShiftNearTheEndOfAFileCopiedIntoAnotherCostsNoBlock) {
  TempDir dir;
  const Bytes a = RandomBytes(12 * kBlock, 13);
  WriteFile(dir / "a.bin", a);
  WriteFile(dir / "b.bin", Concat({RandomBytes(7, 14), a}));
  RunResult create = RunPar2({"c", "-q", "-q", "-s4096", "-c1", "t.par2", "a.bin", "b.bin"}, dir.path());
  ASSERT_EQ(create.exitCode, 0) << create.err;
  Bytes shifted = a;
  Insert(shifted, 9 * kBlock, kBlock + 1000);
  WriteFile(dir / "a.bin", shifted);

  RunResult verify = RunPar2({"v", "t.par2"}, dir.path());
  EXPECT_EQ(verify.exitCode, 1) << verify.out << verify.err;
  EXPECT_NE(verify.out.find("Target: \"a.bin\" - damaged. Found 12 of 12 data blocks.\n"), std::string::npos)
      << verify.out;
  EXPECT_NE(verify.out.find("You have 25 out of 25 data blocks available.\n"), std::string::npos);
}

// An extra file that holds only blocks found before, off their alignment, is read by whole-block
// jumps: it shows one progress value per block at most, where sliding byte by byte through it would
// show one per mille.
TEST(RepeatedContent, FileOfBlocksFoundBeforeIsJumpedOver) {
  TempDir dir;
  const TwoCopies tar;
  WriteFile(dir / "t.bin", tar.archive);
  RunResult create = RunPar2({"c", "-q", "-q", "-s4096", "-c4", "t.par2", "t.bin"}, dir.path());
  ASSERT_EQ(create.exitCode, 0) << create.err;
  Bytes damaged = tar.archive;
  Flip(damaged, 10);
  WriteFile(dir / "t.bin", damaged);
  WriteFile(dir / "dup.bin", Concat({Bytes(17, 0xEE), Slice(tar.archive, 50 * kBlock, 40 * kBlock)}));

  RunResult verify = RunPar2({"v", "t.par2", "dup.bin"}, dir.path());
  EXPECT_EQ(verify.exitCode, 1) << verify.out << verify.err;
  EXPECT_NE(verify.out.find("File: \"dup.bin\" - found 40 duplicate data blocks.\n"), std::string::npos) << verify.out;
  EXPECT_LE(Occurrences(verify.out, "Scanning: \"dup.bin\": "), 41u);
}

}  // namespace
