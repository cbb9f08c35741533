/*
 * Checks the figures behind a repair's verdict in two halves. First, targets in six different
 * states are counted and the totals compared. Then ready-made tallies are paired with a recovery
 * need and reported, and both the returned verdict and the exact printed text are compared. Stdout
 * is captured afresh for each report, so one case's lines stay out of the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/local_file.h"
#include "core/verbosity.h"
#include "mend/repair_tally.h"
#include "mend/target.h"

namespace {

TEST(RepairTallyTest, CountsEachFileByItsState) {
  LocalFile here;
  LocalFile elsewhere;
  Target complete{"c", "c", true, false, &here, &here};
  Target misnamed{"m", "m", false, false, nullptr, &elsewhere};
  Target misnamedOverDamage{"o", "o", true, false, &here, &elsewhere};
  Target damaged{"d", "d", true, false, &here, nullptr};
  Target missing{"x", "x", false, false, nullptr, nullptr};
  // A blocked target has no file either, so it raises two counts: missing and blocked.
  Target blocked{"b", "b", false, true, nullptr, nullptr};
  RepairTally tally;
  for (const Target* target : {&complete, &misnamed, &misnamedOverDamage, &damaged, &missing, &blocked}) {
    tally.Count(target);
  }
  // A null target counts as missing. With "x" and the blocked "b" that makes the three missing
  // files expected below.
  tally.Count(nullptr);
  EXPECT_EQ(tally.completeFileCount, 1u);
  EXPECT_EQ(tally.misnamedFileCount, 2u);
  EXPECT_EQ(tally.damagedFileCount, 1u);
  EXPECT_EQ(tally.missingFileCount, 3u);
  EXPECT_EQ(tally.blockedFileCount, 1u);
  EXPECT_FALSE(tally.AllCorrect());
  // Without the clear, the earlier misnamed, damaged and missing files would keep AllCorrect
  // false.
  tally.Clear();
  tally.Count(&complete);
  EXPECT_TRUE(tally.AllCorrect());
}

struct ReportCase {
  const char* name;
  RepairTally tally;
  RecoveryNeed need;
  Verbosity verbosity;
  bool possible;
  const char* output;
};

// The lines of both formats, in their order, from one report.
TEST(RepairTallyTest, ReportsInTheUnitItIsGiven) {
  // Tallies list complete, misnamed, damaged, missing and blocked files, and left-out counts are
  // zero. A need gives the unit, then how many are needed and available: 2 and 5 leave an excess
  // of 3, while 3 and 1 leave 2 more to find. The blocked case has enough recovery files, 1 for 1,
  // and is still not possible.
  const ReportCase cases[] = {
      {"all correct", {3}, {"files", 0, 2}, NoiseDefault, true, "All files are correct, repair is not required.\n"},
      {"blocks, possible",
       {1, 1, 1, 0},
       {"blocks", 2, 5, true, 8, 10},
       NoiseDefault,
       true,
       "Repair is required.\n1 file(s) have the wrong name.\n1 file(s) exist but are damaged.\n1 file(s) are ok.\n"
       "You have 8 out of 10 data blocks available.\nYou have 5 recovery blocks available.\nRepair is possible.\n"
       "You have an excess of 3 recovery blocks.\n2 recovery blocks will be used to repair.\n"},
      {"files, not possible",
       {0, 0, 1, 2},
       {"files", 3, 1},
       NoiseDefault,
       false,
       "Repair is required.\n2 file(s) are missing.\n1 file(s) exist but are damaged.\nRepair is not possible.\n"
       "You need 2 more recovery files to be able to repair.\n"},
      {"only renames",
       {1, 1},
       {"files", 0, 2},
       NoiseDefault,
       true,
       "Repair is required.\n1 file(s) have the wrong name.\n1 file(s) are ok.\nRepair is possible.\n"
       "You have an excess of 2 recovery files.\nNone of the recovery files will be used for the repair.\n"},
      {"blocked",
       {0, 0, 0, 1, 1},
       {"files", 1, 1},
       NoiseQuiet,
       false,
       "Repair is required.\nRepair is not possible.\n1 file(s) cannot be created under their own names.\n"},
      {"silent", {0, 0, 0, 1}, {"blocks", 4, 1, true, 0, 4}, NoiseSilence, false, ""},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    // The verdict is returned even at NoiseSilence, where nothing is printed.
    EXPECT_EQ(c.tally.Report(c.need, c.verbosity), c.possible);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
  }
}

}  // namespace
