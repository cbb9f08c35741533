#include "mend/pending_verdicts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/console.h"
#include "core/worker_pool.h"

namespace {

// Defers verdicts "a", "b", ... each printing its name, with a line printed after each, and records
// which verdicts had been given when each was deferred.
struct Deferrals {
  std::vector<std::string> given;
  std::vector<size_t> givenAtDefer;
  std::string out;
};

Deferrals DeferFour(uint32_t threads, uint32_t fileLimit, uint64_t bytes, uint64_t heldBytes) {
  Deferrals run;
  WorkerPool pool(threads);
  testing::internal::CaptureStdout();
  {
    PendingVerdicts verdicts(pool, fileLimit, bytes, 0);
    for (const char* name : {"a", "b", "c", "d"}) {
      verdicts.Defer(heldBytes, [&run, name] {
        run.given.push_back(name);
        PrintLine(std::string("verdict ") + name);
      });
      run.givenAtDefer.push_back(run.given.size());
      PrintLine(std::string("after ") + name);
    }
  }
  run.out = testing::internal::GetCapturedStdout();
  return run;
}

// Whatever waits, the output is that of verdicts given at once; what waits is bounded by the
// count, by -T and by the bytes held.
TEST(PendingVerdicts, GivesEachVerdictInTurnWithinItsLimits) {
  const std::string inTurn = "verdict a\nafter a\nverdict b\nafter b\nverdict c\nafter c\nverdict d\nafter d\n";
  const struct {
    const char* what;
    uint32_t threads;
    uint32_t fileLimit;
    uint64_t bytes;
    std::vector<size_t> givenAtDefer;
  } cases[] = {
      {"one CPU", 1, 0, 1000, {1, 2, 3, 4}},
      {"four wait", 5, 0, 1000, {0, 0, 0, 0}},
      {"two threads, one waits", 2, 0, 1000, {0, 1, 2, 3}},
      {"-T2, one waits", 3, 2, 1000, {0, 1, 2, 3}},
      {"-T1, none waits", 2, 1, 1000, {1, 2, 3, 4}},
      {"room for two", 5, 0, 25, {0, 0, 1, 2}},
      {"no room", 2, 0, 5, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    if (WorkerPool(c.threads).Workers() < c.threads) continue;  // a machine of fewer CPUs
    const Deferrals run = DeferFour(c.threads, c.fileLimit, c.bytes, 10);
    EXPECT_EQ(run.out, inTurn) << c.what;
    EXPECT_EQ(run.given, (std::vector<std::string>{"a", "b", "c", "d"})) << c.what;
    EXPECT_EQ(run.givenAtDefer, c.givenAtDefer) << c.what;
  }
}

}  // namespace
