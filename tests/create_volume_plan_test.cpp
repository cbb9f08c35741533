/*
 * Checks how recovery blocks are shared out over volumes and how those volumes are numbered and
 * named. SpreadRecoveryBlocks turns a scheme and a volume count into block totals, and
 * LimitedVolumeCount supplies that count for the limited scheme. PlanVolumes turns totals into
 * names and first block numbers and puts the index file last. The tests compare returned values
 * and write no files.
 */
#include "create/volume_plan.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct SpreadCase {
  const char* label;
  RecoveryFileScheme scheme;
  uint32_t recoveryBlocks;
  uint32_t volumes;
  uint32_t largestFileBlocks;
  std::vector<uint32_t> expected;
  friend void PrintTo(const SpreadCase& c, std::ostream* os) { *os << c.label; }
};

class SpreadTest : public testing::TestWithParam<SpreadCase> {};

TEST_P(SpreadTest, GivesEachVolumeItsShare) {
  const SpreadCase& c = GetParam();
  EXPECT_EQ(SpreadRecoveryBlocks(c.scheme, c.recoveryBlocks, c.volumes, c.largestFileBlocks), c.expected);
}

// Doubling gives the last volume what is left: 1 + 2 + 4 leaves 3 of 10. With two volumes 1 + 2
// and 2 + 4 fall short of 10, so the unit grows to 4 and the split is 4 and 6. Under the limited
// scheme with limit 5, 23 blocks fill three volumes and the other 8 double as 1, 2, 4, 1. An exact
// 20 also fills three, not four, and spreads the last 5 as 1, 2, 2.
INSTANTIATE_TEST_SUITE_P(
    Schemes, SpreadTest,
    testing::Values(SpreadCase{"DoublingTen", SchemeDefault, 10, 4, 0, {1, 2, 4, 3}},
                    SpreadCase{"DoublingHundred", SchemeDefault, 100, 7, 0, {1, 2, 4, 8, 16, 32, 37}},
                    SpreadCase{"DoublingFewFilesDoublesUnit", SchemeDefault, 10, 2, 0, {4, 6}},
                    SpreadCase{"DoublingTooManyFilesLeavesEmpty", SchemeDefault, 10, 5, 0, {1, 2, 4, 3, 0}},
                    SpreadCase{"DoublingManyFiles", SchemeDefault, 3, 40, 0,
                               [] {
                                 std::vector<uint32_t> v(40, 0);
                                 v[0] = 1;
                                 v[1] = 2;
                                 return v;
                               }()},
                    SpreadCase{"UniformRemainderFirst", SchemeUniform, 10, 3, 0, {4, 3, 3}},
                    SpreadCase{"UniformEven", SchemeUniform, 12, 4, 0, {3, 3, 3, 3}},
                    SpreadCase{"LimitedFullVolumesLast", SchemeLimited, 23, 7, 5, {1, 2, 4, 1, 5, 5, 5}},
                    SpreadCase{"LimitedBelowTwiceLimit", SchemeLimited, 9, 4, 5, {1, 2, 4, 2}},
                    SpreadCase{"LimitedExactMultiple", SchemeLimited, 20, 6, 5, {1, 2, 2, 5, 5, 5}},
                    SpreadCase{"NoVolumes", SchemeDefault, 0, 0, 0, {}}),
    [](const testing::TestParamInfo<SpreadCase>& test) { return std::string(test.param.label); });

TEST(LimitedVolumeCountTest, MatchesTheFilesTheLimitedSpreadFills) {
  struct Case {
    uint32_t recoveryBlocks, largestFileBlocks, expected;
  };
  for (Case c : {Case{23, 5, 7}, Case{9, 5, 4}, Case{20, 5, 6}, Case{1, 5, 1}, Case{5, 5, 3}, Case{100, 1, 100}}) {
    SCOPED_TRACE(testing::Message() << c.recoveryBlocks << " blocks, limit " << c.largestFileBlocks);
    uint32_t count = LimitedVolumeCount(c.recoveryBlocks, c.largestFileBlocks);
    EXPECT_EQ(count, c.expected);
    std::vector<uint32_t> totals = SpreadRecoveryBlocks(SchemeLimited, c.recoveryBlocks, count, c.largestFileBlocks);
    uint32_t sum = 0;
    for (uint32_t total : totals) {
      // The count and the spread have to agree: a count too high would show up as an empty volume,
      // one too low as a volume above the limit or a wrong sum.
      EXPECT_GE(total, 1u);
      EXPECT_LE(total, c.largestFileBlocks);
      sum += total;
    }
    EXPECT_EQ(sum, c.recoveryBlocks);
  }
}

std::vector<std::string> Names(const std::vector<VolumePlanEntry>& plan) {
  std::vector<std::string> names;
  for (const VolumePlanEntry& entry : plan) names.push_back(entry.volumeName);
  return names;
}

// Start numbers are padded to the end of the range, 10, which the index entry carries, so they
// take two digits although the last volume begins at 7. Block counts reach 4 and need one digit.
TEST(PlanVolumesTest, NamesPadBothNumbersToTheWidestValue) {
  std::vector<VolumePlanEntry> plan = PlanVolumes("set", {1, 2, 4, 3}, 0);
  EXPECT_EQ(Names(plan), (std::vector<std::string>{"set.vol00+1.par2", "set.vol01+2.par2", "set.vol03+4.par2",
                                                   "set.vol07+3.par2", "set.par2"}));
  EXPECT_EQ(plan.back().firstBlock, 10u);
  EXPECT_EQ(plan.back().blockTotal, 0u);
}

TEST(PlanVolumesTest, HundredBlocksUseThreeAndTwoDigits) {
  std::vector<VolumePlanEntry> plan = PlanVolumes("/d/set", {1, 2, 4, 8, 16, 32, 37}, 0);
  EXPECT_EQ(plan.front().volumeName, "/d/set.vol000+01.par2");
  EXPECT_EQ(plan[6].volumeName, "/d/set.vol063+37.par2");
  EXPECT_EQ(plan.back().volumeName, "/d/set.par2");
}

// Starts run on from 5 by each total: 6, 8, 12 and finally 15 for the index entry, whose two
// digits turn the first start into 05.
TEST(PlanVolumesTest, FirstExponentShiftsRangesAndWidth) {
  std::vector<VolumePlanEntry> plan = PlanVolumes("set", {1, 2, 4, 3}, 5);
  std::vector<uint32_t> firsts;
  for (const VolumePlanEntry& entry : plan) firsts.push_back(entry.firstBlock);
  EXPECT_EQ(firsts, (std::vector<uint32_t>{5, 6, 8, 12, 15}));
  EXPECT_EQ(plan.front().volumeName, "set.vol05+1.par2");
}

TEST(PlanVolumesTest, EmptyVolumeIsNamedAfterTheEndOfTheRange) {
  std::vector<VolumePlanEntry> plan = PlanVolumes("set", {1, 2, 4, 3, 0}, 0);
  EXPECT_EQ(plan[4].volumeName, "set.vol10+0.par2");
}

TEST(PlanVolumesTest, LongNamesAreNeverCut) {
  std::string base(400, 'x');
  std::vector<VolumePlanEntry> plan = PlanVolumes(base, {1}, 0);
  EXPECT_EQ(plan.front().volumeName, base + ".vol0+1.par2");
  EXPECT_EQ(plan.back().volumeName, base + ".par2");
}

TEST(PlanVolumesTest, NoVolumesLeavesOnlyTheIndexFile) {
  std::vector<VolumePlanEntry> plan = PlanVolumes("set", {}, 7);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].volumeName, "set.par2");
  EXPECT_EQ(plan[0].firstBlock, 7u);
}

}  // namespace
