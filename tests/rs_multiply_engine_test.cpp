// The multiply engine against the plain coder: for every field, size, number of rows and inputs,
// and worker count, the engine's outputs equal those of MultiplyAccumulate applied input by input
// and row by row, and the bytes between the outputs are left alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/worker_pool.h"
#include "rs/galois.h"
#include "rs/multiply_engine.h"
#include "rs/rs_coder.h"
#include "support/test_support.h"

namespace {

// Gf8 columns 255 and 256 have the bases 0 and 1: factors 0 and 1 at every exponent above 0.
constexpr uint32_t kInputCount = 300;
const uint32_t kColumns[] = {0, 1, 2, 254, 255, 256, 299, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};

template <typename Field>
void BuildCoder(RsCoder<Field>& coder, uint32_t rows) {
  if constexpr (std::is_same_v<Field, Gf16>) {
    ASSERT_TRUE(coder.DeclareInputs(kInputCount));
  } else {
    ASSERT_TRUE(coder.DeclareInputs(std::vector<bool>(kInputCount, true)));
  }
  coder.DeclareOutputs(false, 0, uint16_t(rows - 1));  // exponent 0 makes every factor 1
  ASSERT_TRUE(coder.BuildMatrix(NoiseSilence));
}

template <typename Field>
class MultiplyEngineTest : public testing::Test {};

using Fields = testing::Types<Gf8, Gf16>;
TYPED_TEST_SUITE(MultiplyEngineTest, Fields);

TYPED_TEST(MultiplyEngineTest, MatchesThePlainCoderForEveryShapeAndWorkerCount) {
  struct Case {
    uint32_t size;
    uint32_t rows;
    uint32_t inputs;
  };
  const Case cases[] = {{4, 1, 1},     {68, 3, 2},      {4100, 70, 5},  {33004, 9, 19},
                        {65536, 2, 3}, {262148, 40, 4}, {100000, 1, 12}};
  const uint32_t workerLimits[] = {1, 2, 5, 0};
  for (const Case& c : cases) {
    RsCoder<TypeParam> coder;
    BuildCoder(coder, c.rows);
    // Odd strides and input offsets: the engine must take buffers at any address.
    const uint64_t stride = c.size + 13;
    std::vector<Bytes> inputs;
    std::vector<EngineInput> group;
    for (uint32_t g = 0; g < c.inputs; ++g) {
      inputs.push_back(RandomBytes(c.size + 1, 10 + g));
      group.push_back({inputs.back().data() + 1, kColumns[g]});
    }
    const Bytes start = RandomBytes(stride * c.rows, 99);
    Bytes expected = start;
    for (const EngineInput& input : group) {
      for (uint32_t r = 0; r < c.rows; ++r) {
        coder.MultiplyAccumulate(c.size, input.column, input.bytes, r, expected.data() + r * stride);
      }
    }
    for (uint32_t limit : workerLimits) {
      WorkerPool pool(limit);
      Bytes outputs = start;
      {
        TaskBatch batch(pool);
        MultiplyEngine<TypeParam>(coder, pool).Accumulate(batch, group, c.size, outputs.data(), stride, c.rows);
      }
      EXPECT_TRUE(outputs == expected) << "size " << c.size << ", rows " << c.rows << ", inputs " << c.inputs
                                       << ", worker limit " << limit;
    }
  }
}

TEST(InputGroups, GroupsComeFromTheMemoryLeftWithinBounds) {
  WorkerPool one(1);
  struct Case {
    uint64_t memoryLimit;
    uint64_t outputBytes;
    uint32_t outputRows;
    uint64_t slotBytes;
    uint32_t inputCount;
    uint32_t expectedOneWorker;
  };
  const uint64_t MiB = 1 << 20;
  const Case cases[] = {
      {1 * MiB, 1 * MiB, 1, 1 * MiB, 1000, uint32_t(InputGroups::kLeastBytes / MiB)},      // nothing left: the least
      {1000 * MiB, 10 * MiB, 10, 1 * MiB, 1000, uint32_t(InputGroups::kMostBytes / MiB)},  // plenty left: the most
      {1000 * MiB, 10 * MiB, 1, 4096, 100000, 1024},  // 4 MiB of inputs per stretch at most
      {1000 * MiB, 10 * MiB, 2, 65536, 1000, 128},    // few rows: stretches of 32 KiB
      {1000 * MiB, 10 * MiB, 64, 65536, 1000, 512},   // many rows: stretches of 8 KiB
      {1000 * MiB, 10 * MiB, 1, 1 * MiB, 7, 7},       // no more than the inputs
      {64 * MiB, 40 * MiB, 40, 1 * MiB, 1000, 24},    // what is left
      {64 * MiB, 0, 1, 100 * MiB, 3, 1},              // always one
  };
  for (const Case& c : cases) {
    InputGroups groups;
    ASSERT_TRUE(groups.Allocate(one, c.memoryLimit, c.outputBytes, c.outputRows, c.slotBytes, c.inputCount));
    EXPECT_EQ(groups.groupSize(), c.expectedOneWorker) << c.memoryLimit << " " << c.slotBytes;
  }
}

// The half the next group takes can go on in another buffer while the group before last, which it
// still holds, is needed elsewhere.
TEST(InputGroups, TheHalfOfTheGroupBeforeLastCanBeSwappedForAnother) {
  if (!WorkerPool(2).Threaded()) GTEST_SKIP() << "one CPU: no worker threads";
  WorkerPool two(2);
  TaskBatch batch(two);
  InputGroups groups;
  ASSERT_TRUE(groups.Allocate(two, 64 << 20, 0, 1, 4096, 1000));
  ASSERT_TRUE(groups.Overlapped());
  std::vector<const uint8_t*> groupStarts;
  for (uint8_t fill : {0xA1, 0xB2}) {
    groupStarts.push_back(groups.NextSlot());
    std::memset(groups.NextSlot(), fill, 4096);
    groups.Add(0);
    groups.Queued(batch);
  }
  EXPECT_EQ(groups.NextSlot(), groupStarts[0]);
  ByteBuffer fresh = AllocateBytes(groups.HalfBytes());
  const uint8_t* freshStart = fresh.get();
  ByteBuffer before = groups.SwapReadHalf(std::move(fresh));
  EXPECT_EQ(before.get(), groupStarts[0]);
  EXPECT_EQ(before.get()[4095], 0xA1);
  EXPECT_EQ(groups.NextSlot(), freshStart);
  groups.Add(0);
  groups.Queued(batch);
  EXPECT_EQ(groups.NextSlot(), groupStarts[1]);
}

}  // namespace
