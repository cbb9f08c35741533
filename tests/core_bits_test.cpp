/*
 * Runs CeilDiv over a table of zero, exact and rounded-up quotients, and labels a failure with its
 * division, since one loop line serves all the cases.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "core/bits.h"

namespace {

TEST(CeilDiv, RoundsUpWithoutWrapping) {
  struct Case {
    uint64_t value;
    uint64_t divisor;
    uint64_t quotient;
  } cases[] = {
      {0, 4, 0},
      {1, 4, 1},
      {8, 4, 2},
      {9, 4, 3},
      {UINT64_MAX, 1, UINT64_MAX},
      {UINT64_MAX, 2, uint64_t{1} << 63},  // value + divisor - 1 would wrap
      {UINT64_MAX - 1, UINT64_MAX, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(CeilDiv(c.value, c.divisor), c.quotient) << c.value << " / " << c.divisor;
}

}  // namespace
