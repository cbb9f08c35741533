#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/block_span.h"
#include "repair/block_hash_index.h"
#include "repair/repair_source.h"
#include "repair/scan_course.h"

namespace {

constexpr uint64_t kBlock = 100;
constexpr int kNone = -1;

// One source file of ten blocks, linked as the index links them.
struct TenBlocks {
  TenBlocks() {
    record.firstDataSlot = slots.data();
    record.fileBlocks = 10;
    for (size_t i = 0; i < 10; ++i) {
      slots[i].length = kBlock;
      entries[i].source = &record;
      entries[i].slot = &slots[i];
      entries[i].isFirstBlock = i == 0;
      entries[i].crc = uint32_t(i);
      if (i + 1 < 10) entries[i].nextInFile = &entries[i + 1];
    }
  }
  std::array<BlockSpan, 10> slots;
  std::array<IndexEntry, 10> entries;
  RepairSource record;
};

enum Action { Take, Miss, Jump };

// At offset, the block the course tries first (kNone: none), then what the scan does there and
// how far the course moves the window.
struct Step {
  uint64_t offset;
  int expected;
  Action action;
  int block;  // the block taken, for Take
  uint64_t distance;
};

struct Scenario {
  const char* what;
  std::vector<Step> steps;
};

// Up to the course's next mark after offset, a window without a block is tried for nothing and
// moves on by one byte, so a scan may slide past it without asking.
void ExpectNothingHappensBeforeTheNextMark(const ScanCourse& course, uint64_t offset) {
  const uint64_t mark = course.NextMark(offset);
  for (uint64_t p = offset + 1; p < std::min(mark, offset + 4 * kBlock); ++p) {
    ScanCourse probe = course;
    ASSERT_EQ(probe.ExpectedAt(p), nullptr) << "at " << p << ", next mark " << mark;
    ASSERT_EQ(probe.Missed(false, p), 1u) << "at " << p << ", next mark " << mark;
  }
}

TEST(ScanCourse, KeepsItsPlaceAndMovesAsTheScanNeeds) {
  const Scenario scenarios[] = {
      {"a target's blocks in sequence from its start",
       {{0, 0, Take, 0, 100}, {100, 1, Take, 1, 100}, {200, 2, Take, 2, 100}}},
      {"a jump over a duplicate stops at the place and goes on from there",
       {{0, 0, Take, 0, 100},
        {100, 1, Take, 1, 100},
        {200, 2, Miss, 0, 1},
        {250, kNone, Jump, 0, 50},
        {300, 3, Miss, 0, 50},
        {350, kNone, Jump, 0, 50},
        {400, 4, Take, 4, 100},
        {500, 5, Take, 5, 100}}},
      {"a block met where the place puts it, a little early, is in sequence",
       {{0, 0, Take, 0, 100},
        {100, 1, Take, 1, 100},
        {200, 2, Miss, 0, 1},
        {293, kNone, Take, 3, 100},
        {393, 4, Take, 4, 100}}},
      {"a copy of data from further on is taken, but the window slides on to the place",
       {{0, 0, Take, 0, 100},
        {100, 1, Take, 1, 100},
        {200, 2, Miss, 0, 1},
        {250, kNone, Take, 7, 1},
        {251, kNone, Miss, 0, 1},
        {300, 3, Take, 3, 100},
        {400, 4, Take, 4, 100}}},
      {"two blocks that agree on a far shift move the place",
       {{0, 0, Take, 0, 100},
        {100, 1, Take, 1, 100},
        {200, 2, Miss, 0, 1},
        {250, kNone, Take, 7, 1},
        {251, kNone, Miss, 0, 1},
        {300, 3, Miss, 0, 1},
        {350, 8, Take, 8, 100},
        {450, 9, Take, 9, 100}}},
      {"a file that may hold anything starts without a place",
       {{0, kNone, Miss, 0, 1}, {40, kNone, Take, 5, 100}, {140, 6, Take, 6, 100}}},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.what);
    TenBlocks file;
    bool target = scenario.steps.front().expected == 0;
    ScanCourse course(kBlock, target ? &file.entries[0] : nullptr);
    for (const Step& step : scenario.steps) {
      SCOPED_TRACE("offset " + std::to_string(step.offset));
      IndexEntry* expected = step.expected == kNone ? nullptr : &file.entries[step.expected];
      EXPECT_EQ(course.ExpectedAt(step.offset), expected);
      uint64_t distance = 0;
      if (step.action == Take) {
        IndexEntry& found = file.entries[step.block];
        EXPECT_TRUE(course.Takes(found, step.offset));
        distance = course.Took(found, step.offset);
      } else {
        distance = course.Missed(step.action == Jump, step.offset);
      }
      EXPECT_EQ(distance, step.distance);
      if (distance == 1) ExpectNothingHappensBeforeTheNextMark(course, step.offset);
    }
  }
}

// While the window slides on after a copy of data from further on, only blocks in sequence are
// taken; another copy ends the slide.
TEST(ScanCourse, WhileSlidingOnlyBlocksInSequenceAreTaken) {
  TenBlocks file;
  ScanCourse course(kBlock, &file.entries[0]);
  course.Took(file.entries[0], 0);
  course.Took(file.entries[1], 100);
  course.Missed(false, 200);
  EXPECT_EQ(course.Took(file.entries[7], 250), 1u);
  EXPECT_FALSE(course.Takes(file.entries[5], 260));
  EXPECT_TRUE(course.Takes(file.entries[3], 299));
  EXPECT_TRUE(course.Takes(file.entries[2], 210));
  // Passed over, as far as the place, then as far as the block behind the copy.
  EXPECT_EQ(course.Missed(true, 260), 40u);
  EXPECT_EQ(course.ExpectedAt(300), &file.entries[3]);
  EXPECT_EQ(course.Missed(false, 300), 50u);
  EXPECT_EQ(course.ExpectedAt(350), &file.entries[8]);
}

// The data shifted by more than a block near the file's end: the window passes the place at the
// last block before it finds the shifted blocks. The place still rules out the blocks of another
// file met while sliding, so that the scan does not follow that file's alignment past its own.
TEST(ScanCourse, APlacePastTheLastBlockStillHoldsWhileSliding) {
  TenBlocks file, other;
  ScanCourse course(kBlock, &file.entries[0]);
  for (int k = 0; k < 7; ++k) ASSERT_EQ(course.Took(file.entries[k], uint64_t(k) * kBlock), kBlock);
  for (uint64_t offset : {700, 800}) ASSERT_EQ(course.Missed(false, offset), 1u);
  EXPECT_EQ(course.Took(file.entries[7], 850), 1u);
  EXPECT_EQ(course.Missed(false, 900), 1u);
  EXPECT_EQ(course.ExpectedAt(1000), nullptr);
  EXPECT_FALSE(course.Takes(other.entries[3], 920));
  EXPECT_EQ(course.Missed(true, 920), 30u);
  EXPECT_EQ(course.ExpectedAt(950), &file.entries[8]);
  EXPECT_EQ(course.Took(file.entries[8], 950), kBlock);
  EXPECT_EQ(course.ExpectedAt(1050), &file.entries[9]);
}

// The same shift, but another file's copy of the data is met first: while sliding on after it,
// the file's own shifted blocks are still taken, as nothing of the file is expected any more.
TEST(ScanCourse, PastTheLastBlockTheFilesOwnShiftedBlocksAreTaken) {
  TenBlocks file, other;
  ScanCourse course(kBlock, &file.entries[0]);
  for (int k = 0; k < 8; ++k) ASSERT_EQ(course.Took(file.entries[k], uint64_t(k) * kBlock), kBlock);
  for (uint64_t offset : {800, 900}) ASSERT_EQ(course.Missed(false, offset), 1u);
  EXPECT_EQ(course.Took(other.entries[8], 949), 1u);
  EXPECT_TRUE(course.Takes(file.entries[8], 950));
  EXPECT_EQ(course.Took(file.entries[8], 950), kBlock);
  EXPECT_EQ(course.ExpectedAt(1050), &file.entries[9]);
}

// Where the place followed a copy of another file's data and passed that file's last block, only
// the scanned file's own blocks are taken wherever they lie; the other file's are not.
TEST(ScanCourse, PastAnotherFilesLastBlockOnlyTheScannedFilesBlocksAreTaken) {
  TenBlocks file, other;
  ScanCourse course(kBlock, &file.entries[0]);
  for (int k = 0; k < 5; ++k) ASSERT_EQ(course.Took(file.entries[k], uint64_t(k) * kBlock), kBlock);
  ASSERT_EQ(course.Took(other.entries[7], 505), 1u);
  ASSERT_EQ(course.Missed(true, 506), 94u);
  ASSERT_EQ(course.Missed(false, 600), 5u);
  ASSERT_EQ(course.Took(other.entries[8], 605), kBlock);
  ASSERT_EQ(course.ExpectedAt(705), &other.entries[9]);
  ASSERT_EQ(course.Missed(false, 705), 1u);
  ASSERT_EQ(course.Took(other.entries[2], 720), 1u);
  EXPECT_TRUE(course.Takes(file.entries[6], 730));
  EXPECT_FALSE(course.Takes(other.entries[5], 740));
}

}  // namespace
