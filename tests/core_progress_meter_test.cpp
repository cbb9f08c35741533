#include "core/progress_meter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Output(ProgressMeter meter, const std::vector<uint64_t>& steps) {
  testing::internal::CaptureStdout();
  for (uint64_t done : steps) meter.Step(done);
  return testing::internal::GetCapturedStdout();
}

TEST(ProgressMeter, ShowsEachChangeOfTheTenthOfAPercentOnce) {
  EXPECT_EQ(Output(ProgressMeter("Scan: ", 1000, true), {0, 1, 1, 2, 5, 999, 1000}),
            "Scan: 0.1%\rScan: 0.2%\rScan: 0.5%\rScan: 99.9%\rScan: 100.0%\r");
  EXPECT_EQ(Output(ProgressMeter("x ", 3000, true), {0, 2, 3, 5, 6, 2999}), "x 0.1%\rx 0.2%\rx 99.9%\r");
}

TEST(ProgressMeter, FollowsEveryStepOfALongTask) {
  testing::internal::CaptureStdout();
  ProgressMeter meter("p ", 1u << 20, true);
  for (uint64_t done = 0; done <= (1u << 20); ++done) meter.Step(done);
  std::string out = testing::internal::GetCapturedStdout();
  size_t lines = 0;
  for (char c : out) lines += c == '\r';
  EXPECT_EQ(lines, 1000u);
}

// A rebuild counts block size x blocks x lost blocks, which can pass 2^64 / 1000: the per-mille
// values must still be those of the exact quotient.
TEST(ProgressMeter, HugeTotalsKeepTheirPerMille) {
  const uint64_t total = uint64_t{1} << 62;
  EXPECT_EQ(Output(ProgressMeter("r ", total, true), {1, total / 1000, total / 1000 + 1, total / 2, total - 1, total}),
            "r 0.1%\rr 50.0%\rr 99.9%\rr 100.0%\r");
}

TEST(ProgressMeter, SilentWhenHiddenOrEmpty) {
  EXPECT_EQ(Output(ProgressMeter("a ", 1000, false), {0, 500, 1000}), "");
  EXPECT_EQ(Output(ProgressMeter("a ", 0, true), {0, 1}), "");
}

}  // namespace
