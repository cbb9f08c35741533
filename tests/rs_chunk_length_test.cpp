/*
 * Checks against a table how many bytes of each block are handled at once under a memory limit.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "rs/chunk_length.h"

namespace {

struct ChunkCase {
  uint64_t blockLength;
  uint64_t rows;
  uint64_t memoryLimit;
  uint64_t expected;
};

// 2999 bytes over 3 rows give 999, cut to 996 as a multiple of 4. With 7 rows in 3 bytes the share
// is 0, and one word of 4 is the least.
TEST(ChunkLengthTest, WholeBlocksWhileTheyFitThenWordsOfTheLimitsShare) {
  for (ChunkCase c :
       {ChunkCase{1000, 3, 3000, 1000}, ChunkCase{1000, 3, 2999, 996}, ChunkCase{1 << 20, 3, 1 << 20, 349524},
        ChunkCase{1000, 0, 0, 1000}, ChunkCase{1000, 1, 5, 4}, ChunkCase{1000, 7, 3, 4},
        // A product of these would wrap; the division does not.
        ChunkCase{uint64_t{1} << 62, 8, UINT32_MAX, 536870908}}) {
    SCOPED_TRACE(testing::Message() << c.rows << " x " << c.blockLength << " in " << c.memoryLimit);
    EXPECT_EQ(ChunkLength(c.blockLength, c.rows, c.memoryLimit), c.expected);
    EXPECT_EQ(WholeBlocksFit(c.blockLength, c.rows, c.memoryLimit), c.expected == c.blockLength);
  }
}

}  // namespace
