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

// Repeated steps show what the same steps one by one show, and end where they do: steps smaller
// than, equal to and larger than a tenth of a percent, from the start and from the middle, and
// steps of nothing.
TEST(ProgressMeter, RepeatedStepsShowWhatSingleStepsShow) {
  struct Case {
    uint64_t total, from, step, times;
  };
  for (Case c : {Case{1000, 0, 1, 1000}, Case{3000, 7, 2, 1000}, Case{100000, 0, 37, 2000}, Case{100000, 50, 1000, 40},
                 Case{100000, 0, 4321, 23}, Case{1000, 10, 0, 5}, Case{1u << 20, 3, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << c.total << " " << c.from << " " << c.step << " " << c.times);
    ProgressMeter one("p ", c.total, true), many("p ", c.total, true);
    testing::internal::CaptureStdout();
    uint64_t done = c.from;
    for (uint64_t k = 0; k < c.times; ++k) one.Step(done += c.step);
    const std::string single = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_EQ(many.StepRepeatedly(c.from, c.step, c.times), done);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), single);
  }
}

TEST(ProgressMeter, SilentWhenHiddenOrEmpty) {
  EXPECT_EQ(Output(ProgressMeter("a ", 1000, false), {0, 500, 1000}), "");
  EXPECT_EQ(Output(ProgressMeter("a ", 0, true), {0, 1}), "");
}

}  // namespace
