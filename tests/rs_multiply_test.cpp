/*
 * Checks the region operation output ^= factor * input, on each path this CPU can run, against
 * products taken one element at a time. MultiplyAdd handles one input and one output,
 * MultiplyAddMany one input and several outputs, and MultiplyAddSums several of both. A multiplier
 * keeps the path chosen by SelectPath, so the loops select a path first and skip it when refused.
 * Most buffers come from RandomBytes with a fixed seed, and the tests rely on equal sizes and
 * seeds giving equal bytes. Whole buffers are compared, so a write outside the requested range
 * also fails.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "rs/galois.h"
#include "rs/multiply_kernels.h"
#include "rs/region_multiplier.h"
#include "support/test_support.h"

namespace {

// Holds paths this CPU may be unable to run as well, which is why the loops test the result of
// SelectPath before multiplying.
const auto& kAllPaths = kMultiplyPaths;

const char* PathName(MultiplyPath path) { return MultiplyPathName(path); }

// output ^= factor * input, one element at a time with the field's own product.
template <typename Field>
void MultiplyAddByElement(Field factor, uint32_t size, const uint8_t* input, uint8_t* output) {
  // The width of an element picks the branch: single bytes for Gf8, pairs of bytes for Gf16.
  if constexpr (sizeof(typename Field::ValueType) == 1) {
    for (uint32_t i = 0; i < size; ++i) output[i] ^= Gf8::Multiply(factor.Value(), input[i]);
  } else {
    // Elements are stored low byte first. With factor 2, the bytes 00 80 are read as 0x8000, the
    // product is 0x100B, and 0B 10 is xored into the output. A last unpaired byte would be left
    // alone.
    for (uint32_t i = 0; i + 1 < size; i += 2) {
      const uint16_t product = Gf16::Multiply(factor.Value(), uint16_t(input[i] | input[i + 1] << 8));
      output[i] ^= uint8_t(product);
      output[i + 1] ^= uint8_t(product >> 8);
    }
  }
}

template <typename Field>
class RegionMultiplyTest : public testing::Test {
 protected:
  // Each test gets a new fixture and so its own multiplier, and a path selected in one test does
  // not carry over to the next. The tests reach it through this-> because the base class depends
  // on the template parameter.
  RegionMultiplier<Field> multiplier;
};

using Fields = testing::Types<Gf8, Gf16>;
TYPED_TEST_SUITE(RegionMultiplyTest, Fields);

TYPED_TEST(RegionMultiplyTest, ZeroFactorLeavesOutputAlone) {
  const Bytes input = RandomBytes(100, 1);
  for (MultiplyPath path : kAllPaths) {
    if (!this->multiplier.SelectPath(path)) continue;
    Bytes output = RandomBytes(100, 2);
    this->multiplier.MultiplyAdd(TypeParam(0), 100, input.data(), output.data());
    // Generating the bytes again from the same seed gives the output's starting contents without
    // keeping a copy.
    EXPECT_EQ(output, RandomBytes(100, 2)) << PathName(path);
  }
}

TYPED_TEST(RegionMultiplyTest, UnitFactorIsPlainXor) {
  // 200 bytes is no multiple of 16, 32 or 64, so a kernel working in blocks of such a size has a
  // remainder to handle.
  const Bytes input = RandomBytes(200, 3);
  for (MultiplyPath path : kAllPaths) {
    if (!this->multiplier.SelectPath(path)) continue;
    Bytes output = RandomBytes(200, 4);
    Bytes expected = output;
    for (size_t i = 0; i < expected.size(); ++i) expected[i] ^= input[i];
    this->multiplier.MultiplyAdd(TypeParam(1), 200, input.data(), output.data());
    EXPECT_EQ(output, expected) << PathName(path);
  }
}

TYPED_TEST(RegionMultiplyTest, AddingTwiceRestoresOutput) {
  const Bytes input = RandomBytes(1000, 5);
  for (MultiplyPath path : kAllPaths) {
    if (!this->multiplier.SelectPath(path)) continue;
    Bytes output = RandomBytes(1000, 6);
    this->multiplier.MultiplyAdd(TypeParam(0x9D), 1000, input.data(), output.data());
    // Without this check, a path that did nothing at all would pass, since the output would
    // trivially equal its start at the end.
    EXPECT_NE(output, RandomBytes(1000, 6));
    this->multiplier.MultiplyAdd(TypeParam(0x9D), 1000, input.data(), output.data());
    EXPECT_EQ(output, RandomBytes(1000, 6)) << PathName(path);
  }
}

struct ElementCase {
  uint32_t factor;
  Bytes input;
  Bytes expectedOutput;  // from a zero output
};

TEST(RegionMultiply, Gf16Examples) {
  const ElementCase cases[] = {
      {2, {0x00, 0x80, 0x00, 0x00}, {0x0B, 0x10, 0x00, 0x00}},       // 2 * x^15 wraps into the generator
      {0x0100, {0x00, 0x01, 0x00, 0x00}, {0x0B, 0x10, 0x00, 0x00}},  // x^8 * x^8, the same value
      {0x0100, {0x00, 0x00, 0x02, 0x00}, {0x00, 0x00, 0x00, 0x02}},  // second element of a word
  };
  RegionMultiplier<Gf16> multiplier;
  for (MultiplyPath path : kAllPaths) {
    if (!multiplier.SelectPath(path)) continue;
    for (const ElementCase& c : cases) {
      // Starting from zero makes the xored result the bare product, so the expected bytes can be
      // read directly as field elements.
      Bytes output(4, 0);
      multiplier.MultiplyAdd(Gf16(c.factor), 4, c.input.data(), output.data());
      EXPECT_EQ(output, c.expectedOutput) << PathName(path) << " factor " << c.factor;
    }
  }
}

TEST(RegionMultiply, Gf8OddSizeStopsAtItsLastByte) {
  const Bytes input = {1, 2, 3, 0x80, 5, 6, 0x80, 9};
  RegionMultiplier<Gf8> multiplier;
  for (MultiplyPath path : kAllPaths) {
    if (!multiplier.SelectPath(path)) continue;
    Bytes output(8, 0);
    // The buffers hold 8 bytes but the size is 7. The last input byte, 9, would give 18 if it were
    // processed, so the final 0 shows that the multiplier stopped in time. Both 0x80 bytes
    // overflow when doubled and reduce to 0x1D.
    multiplier.MultiplyAdd(Gf8(2), 7, input.data(), output.data());
    EXPECT_EQ(output, (Bytes{2, 4, 6, 0x1D, 10, 12, 0x1D, 0})) << PathName(path);
  }
}

// Names the paths the tests above ran on this CPU, and is skipped (so that the run says so) when
// the CPU lacks some of them.
TEST(RegionMultiply, ListsThePathsTested) {
  std::string ran, missing;
  // The conditional yields one of the two strings itself, not a copy, so the name is appended to
  // the list it belongs in.
  for (MultiplyPath path : kAllPaths) (CpuRunsMultiplyPath(path) ? ran : missing) += std::string(" ") + PathName(path);
  std::string sums;
  for (MultiplyPath path : kAllPaths)
    if (PathHasSumForms(path) && CpuRunsMultiplyPath(path)) sums += std::string(" ") + PathName(path);
  std::cout << "multiply paths tested:" << ran << "; with sum forms:" << (sums.empty() ? " none" : sums)
            << "; fastest: " << PathName(FastestMultiplyPath()) << "\n";
  // The skip returns from the test, so it has to follow the printing.
  if (!missing.empty()) GTEST_SKIP() << "this CPU cannot run:" << missing;
}

TEST(RegionMultiply, SelectPathRefusesWhatTheCpuCannotRun) {
  RegionMultiplier<Gf16> multiplier;
  // A new multiplier starts on the fastest path without any call to SelectPath.
  EXPECT_EQ(multiplier.Path(), FastestMultiplyPath());
  EXPECT_TRUE(multiplier.SelectPath(PathReference));
  for (MultiplyPath path : kAllPaths) {
    EXPECT_EQ(multiplier.SelectPath(path), CpuRunsMultiplyPath(path)) << PathName(path);
    // A refused selection must leave the earlier path in force, which is PathReference at this
    // point.
    EXPECT_EQ(multiplier.Path(), CpuRunsMultiplyPath(path) ? path : PathReference) << PathName(path);
    // Goes back to the known path before the next round. Otherwise a refusal following an accepted
    // path would leave that path selected, and the comparison with PathReference would fail.
    multiplier.SelectPath(PathReference);
  }
}

// Every path against the element-by-element product: random factors (and 0 and 1), every size
// the field allows up to 4100 bytes, and input and output at every offset 0 to 31 from an
// aligned address. Bytes around the output range must stay untouched.
template <typename Field>
void ExpectPathsMatchElementProduct(uint32_t sizeStep, uint32_t seed) {
  constexpr uint32_t kMaxSize = 4100;
  // The output range starts 32 to 63 bytes into its buffer. At the largest size and offset it ends
  // at 32 + 31 + 4100 = 4163 of 4164 bytes, so at least one byte behind it is still watched.
  constexpr uint32_t kGuard = 32;
  std::mt19937 random(seed);
  const Bytes source = RandomBytes(kMaxSize + kGuard, seed);
  const Bytes start = RandomBytes(kMaxSize + 2 * kGuard, seed + 1);
  RegionMultiplier<Field> multiplier;
  for (MultiplyPath path : kAllPaths) {
    if (!multiplier.SelectPath(path)) continue;
    uint32_t trial = 0;
    for (uint32_t size = sizeStep; size <= kMaxSize; size += sizeStep, ++trial) {
      // The generator is not reset between paths, so the factors a path gets depend on how many
      // paths ran before it.
      const uint32_t factor = trial == 0 ? 0 : trial == 1 ? 1 : random() % Field::Count;
      const uint32_t inputOffset = trial % 32;
      // For a given input offset, each further round of 32 trials moves the output offset on by
      // one. Trial 0 pairs offsets 0/0 and trial 32 pairs 0/1, so 32 rounds cover all 1024 pairs.
      const uint32_t outputOffset = (trial * 7 + trial / 32) % 32;
      // The fixed alignment makes the offsets count from a known boundary, as kGuard is itself a
      // multiple of 32. The array is static and reused, so it must be refilled from start in each
      // trial.
      alignas(64) static uint8_t output[kMaxSize + 2 * kGuard];
      std::copy(start.begin(), start.end(), output);
      Bytes expected = start;
      MultiplyAddByElement(Field(factor), size, source.data() + inputOffset, expected.data() + kGuard + outputOffset);
      multiplier.MultiplyAdd(Field(factor), size, source.data() + inputOffset, output + kGuard + outputOffset);
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), output))
          << PathName(path) << " size " << size << " factor " << factor << " offsets " << inputOffset << "/"
          << outputOffset;
    }
  }
}

// MultiplyAddMany against one MultiplyAdd per output, on every path: counts around the group sizes
// the kernels use, zero and unit factors among random ones, outputs at their own offsets, odd
// sizes and an unaligned input.
template <typename Field>
void ExpectManyMatchesOneByOne(uint32_t sizeStep, uint32_t seed) {
  constexpr uint32_t kMaxCount = 13;
  std::mt19937 random(seed);
  RegionMultiplier<Field> multiplier;
  for (MultiplyPath path : kAllPaths) {
    if (!multiplier.SelectPath(path)) continue;
    // A count of 0 has nothing to compare and only requires that the call returns normally.
    for (uint32_t count : {0u, 1u, 2u, 3u, 4u, 5u, 8u, 9u, kMaxCount}) {
      for (uint32_t size : {sizeStep, 60 * sizeStep + 4, 1000 * sizeStep + 4, 4096u}) {
        const Bytes input = RandomBytes(size + 3, seed + size);
        std::vector<Field> factors;
        std::vector<Bytes> outputs, expected;
        std::vector<void*> outputPointers;
        for (uint32_t i = 0; i < count; ++i) {
          factors.push_back(Field(i == 0 ? 0 : i == 1 ? 1 : random() % Field::Count));
          // Output i is used from offset 2 * i, which leaves 2 * i bytes in front of its range and
          // 32 behind it to reveal stray writes.
          outputs.push_back(RandomBytes(size + 2 * i + 32, seed + 100 * i));
        }
        // The copy must be taken before the multiplication, so that both sides accumulate onto the
        // same random bytes.
        expected = outputs;
        for (uint32_t i = 0; i < count; ++i) {
          outputPointers.push_back(outputs[i].data() + 2 * i);
          MultiplyAddByElement(factors[i], size, input.data() + 3, expected[i].data() + 2 * i);
        }
        multiplier.MultiplyAddMany(factors.data(), count, size, input.data() + 3, outputPointers.data());
        for (uint32_t i = 0; i < count; ++i)
          ASSERT_EQ(outputs[i], expected[i]) << PathName(path) << " count " << count << " size " << size << " output "
                                             << i << " factor " << factors[i].Value();
      }
    }
  }
}

// MultiplyAddSums against the element-by-element products, on every path: every input count up to
// one more than a sum call takes with every output count up to one more than it takes, and counts
// well beyond; factors 0 and 1 among random ones (and a whole output of zero factors), odd sizes,
// and every input and output at its own odd offset.
template <typename Field>
void ExpectSumsMatchElementProduct(uint32_t sizeStep, uint32_t seed) {
  struct Counts {
    uint32_t inputs, outputs;
  };
  // The pair {33, 17} goes far past the small counts added below, and {2, 0} asks for no outputs
  // at all.
  std::vector<Counts> counts = {{33, 17}, {2, 0}};
  // Going one past kSumInputs and kSumOutputs covers counts that no longer fit into a single sum
  // call.
  for (uint32_t inputs = 1; inputs <= kSumInputs + 1; ++inputs)
    for (uint32_t outputs = 1; outputs <= kSumOutputs + 1; ++outputs) counts.push_back({inputs, outputs});
  std::mt19937 random(seed);
  RegionMultiplier<Field> multiplier;
  for (const Counts& c : counts) {
    for (uint32_t size : {sizeStep, 16 * sizeStep + 4, 333 * sizeStep + 4}) {
      std::vector<Bytes> inputs;
      std::vector<const void*> inputPointers;
      for (uint32_t i = 0; i < c.inputs; ++i) {
        // Input i is read from offset 2 * i + 1, so its range ends exactly at the end of its
        // buffer, with no spare bytes behind it.
        inputs.push_back(RandomBytes(size + 2 * i + 1, seed + 7 * i + size));
        inputPointers.push_back(inputs.back().data() + 2 * i + 1);
      }
      std::vector<Field> factors;  // output o's factors at o * c.inputs
      for (uint32_t k = 0; k < c.inputs * c.outputs; ++k) {
        // Row 1 holds the factors of the second output. With 3 inputs these are k = 3 to 5, all
        // zero, so that output must come out unchanged. With 2 inputs k = 2 falls into this row,
        // and zero takes precedence over the unit factor.
        const bool zeroRow = k / c.inputs == 1;
        factors.push_back(Field(zeroRow || k == 0 ? 0 : k == 2 ? 1 : random() % Field::Count));
      }
      const std::vector<Bytes> start = [&] {
        std::vector<Bytes> outputs;
        for (uint32_t o = 0; o < c.outputs; ++o) outputs.push_back(RandomBytes(size + 3 * o + 40, seed + 100 * o));
        return outputs;
      }();
      // The expected outputs do not depend on the path, so they are computed once for each shape
      // and size, and all paths are held to the same factors and bytes.
      std::vector<Bytes> expected = start;
      for (uint32_t o = 0; o < c.outputs; ++o)
        for (uint32_t i = 0; i < c.inputs; ++i)
          MultiplyAddByElement(factors[o * c.inputs + i], size, inputs[i].data() + 2 * i + 1,
                               expected[o].data() + 3 * o);
      for (MultiplyPath path : kAllPaths) {
        if (!multiplier.SelectPath(path)) continue;
        // Each path needs a fresh copy, because the call accumulates into its outputs. The
        // pointers are rebuilt with it, as they must refer to the new copy.
        std::vector<Bytes> outputs = start;
        std::vector<void*> outputPointers;
        for (uint32_t o = 0; o < c.outputs; ++o) outputPointers.push_back(outputs[o].data() + 3 * o);
        multiplier.MultiplyAddSums(factors.data(), c.inputs, c.outputs, size, inputPointers.data(),
                                   outputPointers.data());
        for (uint32_t o = 0; o < c.outputs; ++o)
          ASSERT_EQ(outputs[o], expected[o]) << PathName(path) << " inputs " << c.inputs << " outputs " << c.outputs
                                             << " size " << size << " output " << o;
      }
    }
  }
}

TEST(RegionMultiply, Gf8SumsMatchElementProduct) { ExpectSumsMatchElementProduct<Gf8>(1, 31); }

// The step of 4 makes the sizes 4, 68 and 1336 bytes, so each holds whole 16-bit elements and
// whole 4-byte words.
TEST(RegionMultiply, Gf16SumsMatchElementProduct) { ExpectSumsMatchElementProduct<Gf16>(4, 32); }

TEST(RegionMultiply, Gf8ManyMatchesElementProduct) { ExpectManyMatchesOneByOne<Gf8>(1, 21); }

TEST(RegionMultiply, Gf16ManyMatchesElementProduct) { ExpectManyMatchesOneByOne<Gf16>(4, 22); }

TEST(RegionMultiply, Gf8PathsMatchElementProduct) { ExpectPathsMatchElementProduct<Gf8>(1, 11); }

// Steps of 4 up to 4100 give 1025 trials for each path, just enough to meet all 1024 pairs of
// offsets.
TEST(RegionMultiply, Gf16PathsMatchElementProduct) { ExpectPathsMatchElementProduct<Gf16>(4, 12); }

}  // namespace
