/*
 * Tests the Reed Solomon coder over both fields, from the base value of each input to blocks
 * rebuilt from recovery data. A coder is used in a fixed order: inputs are declared, then output
 * rows, then the matrix is built, and only then are blocks multiplied in, column by column. Encode
 * makes recovery blocks that way, Rebuild solves for lost inputs with them, and MissingData
 * supplies the blocks to compare with. Choosing independent exponents needs the declared inputs
 * alone. Expected console output is compared byte for byte, so a change to a message or a progress
 * step shows up here.
 */
#include "rs/rs_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/worker_pool.h"
#include "support/test_support.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

struct Printed {
  bool result;
  std::string out;
  std::string err;
};

// Runs the build with both streams captured. Googletest allows one capture per stream at a time,
// so this must not be called while another capture is open, and both must be collected before
// returning.
template <typename Coder>
Printed BuildCaptured(Coder& coder, Verbosity noise) {
  CaptureStdout();
  CaptureStderr();
  const bool result = coder.BuildMatrix(noise);
  std::string out = GetCapturedStdout();
  return {result, out, GetCapturedStderr()};
}

// Every index in missing must be below count, since the vector is indexed without a check.
std::vector<bool> PresenceWithout(uint32_t count, const std::vector<uint32_t>& missing) {
  std::vector<bool> presence(count, true);
  for (uint32_t i : missing) presence[i] = false;
  return presence;
}

// Two digits per byte of the field's value, after a space: 2 prints as " 02" in Gf8 and " 0002" in
// Gf16. The longest text is five characters, which fits the buffer with its terminator.
template <typename Field>
std::string Hex(Field value) {
  char text[8];
  std::snprintf(text, sizeof text, " %0*x", int(2 * sizeof(typename Field::ValueType)), unsigned(value.Value()));
  return text;
}

TEST(RsCoderBase, Gf16BaseValuesArePowersOfTwoWithLogarithmsCoprimeTo65535) {
  RsCoder<Gf16> coder;
  ASSERT_TRUE(coder.DeclareInputs(9));
  // The logarithms are 1, 2, 4, 7, 8, 11, 13, 14 and 16; those between share a factor with 65535 =
  // 3 * 5 * 17 * 257. The ninth value, 2 to the 16th, overflows 16 bits and is reduced with
  // 0x1100B to 0x100B.
  const uint32_t expected[] = {0x0002, 0x0004, 0x0010, 0x0080, 0x0100, 0x0800, 0x2000, 0x4000, 0x1100B ^ 0x10000};
  for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(coder.InputBase(i), Gf16(expected[i])) << i;
}

TEST(RsCoderBase, Gf8BaseIsInputNumberPlusOneAsAByte) {
  RsCoder<Gf8> coder;
  ASSERT_TRUE(coder.DeclareInputs(std::vector<bool>(258, true)));
  // Input 255 gets 256 cut to a byte, which is 0, and input 256 starts again at 1. The tests of
  // singular systems and of zero bases rely on exactly these two inputs.
  const std::pair<uint32_t, uint32_t> expected[] = {{0, 1}, {1, 2}, {2, 3}, {254, 255}, {255, 0}, {256, 1}, {257, 2}};
  for (auto [input, base] : expected) EXPECT_EQ(coder.InputBase(input), Gf8(base)) << input;
}

// There are 2 * 4 * 16 * 256 = 32768 numbers below 65535 coprime to it. The second coder declares
// its inputs as missing, which shows that the limit counts all inputs and not just present ones.
TEST(RsCoderBase, Gf16RunsOutOfBaseValuesAfter32768Inputs) {
  RsCoder<Gf16> enough;
  EXPECT_TRUE(enough.DeclareInputs(32768));
  RsCoder<Gf16> tooMany;
  CaptureStderr();
  EXPECT_FALSE(tooMany.DeclareInputs(std::vector<bool>(32769, false)));
  EXPECT_EQ(GetCapturedStderr(), "Too many input blocks for Reed Solomon matrix.\n");
}

TEST(RsCoderDeclare, PresenceSplitsInputsAndOutputsCountRows) {
  RsCoder<Gf16> coder;
  ASSERT_TRUE(coder.DeclareInputs(std::vector<bool>{true, false, true, false, false}));
  EXPECT_EQ(coder.InputCount(), 5u);
  EXPECT_EQ(coder.PresentInputs(), (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(coder.MissingInputs(), (std::vector<uint32_t>{1, 3, 4}));
  EXPECT_TRUE(coder.DeclareOutputs(true, 7, 7));
  EXPECT_TRUE(coder.DeclareOutputs(true, 5, 4));  // empty range
  // 65535 is the highest 16-bit exponent, so a loop over the range with a 16-bit counter would
  // wrap to 0 and not end. The three calls add 1, 0 and 2 rows.
  EXPECT_TRUE(coder.DeclareOutputs(false, 65534, 65535));
  ASSERT_EQ(coder.Rows().size(), 3u);
  EXPECT_EQ(coder.Rows()[2].exponent, 65535);
  EXPECT_FALSE(coder.Rows()[2].present);
}

TEST(RsCoderMatrix, CreationMatrixIsPowersOfTheBases) {
  RsCoder<Gf16> coder;
  ASSERT_TRUE(coder.DeclareInputs(3));
  ASSERT_TRUE(coder.DeclareOutputs(false, 0, 1));
  const Printed printed = BuildCaptured(coder, NoiseDefault);
  ASSERT_TRUE(printed.result);
  EXPECT_EQ(printed.out,
            "Computing Reed Solomon matrix.\nConstructing: 0.0%\rConstructing: 50.0%\rConstructing: done.\n");
  EXPECT_EQ(printed.err, "");
  // Row e holds each base to the power e: exponent 0 gives ones, exponent 1 the bases themselves.
  const uint32_t expected[2][3] = {{1, 1, 1}, {0x0002, 0x0004, 0x0010}};
  for (uint32_t row = 0; row < 2; ++row)
    for (uint32_t col = 0; col < 3; ++col) EXPECT_EQ(coder.Coefficient(row, col), Gf16(expected[row][col]));
}

// With exponent 0 every coefficient starts as 1, and dividing the row by the pivot 1 changes
// nothing. Columns 0 to 2 are the present inputs and column 3 is the recovery block.
TEST(RsCoderMatrix, OneMissingBlockFromParityIsPlainXor) {
  RsCoder<Gf16> coder;
  ASSERT_TRUE(coder.DeclareInputs(PresenceWithout(4, {2})));
  ASSERT_TRUE(coder.DeclareOutputs(true, 0, 0));
  ASSERT_TRUE(BuildCaptured(coder, NoiseQuiet).result);
  for (uint32_t col = 0; col < 4; ++col) EXPECT_EQ(coder.Coefficient(0, col), Gf16(1)) << col;
}

struct FailureCase {
  const char* name;
  std::vector<bool> presence;
  std::vector<std::pair<bool, uint16_t>> outputs;
  const char* message;
};

TEST(RsCoderMatrix, FailuresPrintOneMessageAndNothingElse) {
  const FailureCase cases[] = {
      {"two missing, one recovery row", {true, false, false}, {{true, 0}}, "Not enough recovery blocks.\n"},
      {"missing blocks, only wanted rows", {false}, {{false, 0}}, "Not enough recovery blocks.\n"},
      {"nothing missing, nothing wanted", {true, true}, {{true, 0}}, "No output blocks.\n"},
      {"no rows at all", {true}, {}, "No output blocks.\n"},
  };
  for (const FailureCase& c : cases) {
    RsCoder<Gf16> coder;
    ASSERT_TRUE(coder.DeclareInputs(c.presence));
    for (auto [present, exponent] : c.outputs) coder.DeclareOutputs(present, exponent, exponent);
    // The loudest level is used so that an empty standard output proves the checks come before the
    // first progress line.
    const Printed printed = BuildCaptured(coder, NoiseVeryVerbose);
    EXPECT_FALSE(printed.result) << c.name;
    EXPECT_EQ(printed.out, "") << c.name;
    EXPECT_EQ(printed.err, c.message) << c.name;
  }
}

TEST(RsCoderMatrix, ProgressLinesFollowTheNoiseLevel) {
  // Two rows are constructed in steps of 50%. Solving counts every row for every pivot, 2 * 2 = 4
  // steps of 25%, and the last step of each phase prints "done" in place of 100%.
  const std::string progress =
      "Computing Reed Solomon matrix.\n"
      "Constructing: 0.0%\rConstructing: 50.0%\rConstructing: done.\n"
      "Solving: 25.0%\rSolving: 50.0%\rSolving: 75.0%\rSolving: done.\n";
  const std::pair<Verbosity, std::string> levels[] = {
      {NoiseSilence, ""}, {NoiseQuiet, ""}, {NoiseDefault, progress}, {NoiseVerbose, progress}};
  for (const auto& [noise, expected] : levels) {
    RsCoder<Gf16> coder;
    ASSERT_TRUE(coder.DeclareInputs(PresenceWithout(3, {0, 2})));
    ASSERT_TRUE(coder.DeclareOutputs(true, 0, 1));
    const Printed printed = BuildCaptured(coder, noise);
    EXPECT_TRUE(printed.result);
    EXPECT_EQ(printed.out, expected) << "noise " << noise;
    EXPECT_EQ(printed.err, "");
  }
}

// The dump shows both matrices bracketed: first, middle and last rows, before and after solving.
template <typename Field>
std::string ExpectedDump(const std::vector<std::vector<Field>>& left, const std::vector<std::vector<Field>>& right) {
  // The left matrix belongs to the columns that are multiplied with blocks, the right one to the
  // missing inputs. Both must have the same number of rows.
  std::string text;
  for (size_t row = 0; row < left.size(); ++row) {
    const bool first = row == 0;
    // A single row counts as the first and not as the last, so it gets the opening brackets alone.
    const bool last = !first && row + 1 == left.size();
    text += first ? "/" : last ? "\\" : "|";
    for (Field value : left[row]) text += Hex(value);
    text += first ? " \\ /" : last ? " / \\" : " | |";
    for (Field value : right[row]) text += Hex(value);
    text += first ? " \\\n" : last ? " /\n" : " |\n";
  }
  return text;
}

TEST(RsCoderMatrix, VeryVerboseDumpsBothMatricesBeforeAndAfterSolving) {
  RsCoder<Gf8> coder;  // bases 1, 2, 3; exponents 0, 1, 2
  ASSERT_TRUE(coder.DeclareInputs(PresenceWithout(3, {0, 1, 2})));
  ASSERT_TRUE(coder.DeclareOutputs(true, 0, 2));
  const Printed printed = BuildCaptured(coder, NoiseVeryVerbose);
  ASSERT_TRUE(printed.result);
  using M = std::vector<std::vector<Gf8>>;
  // No input is present, so the left matrix has only the columns of the three recovery blocks and
  // starts as the identity. Solving turns the right matrix into the identity and leaves the
  // inverse on the left.
  const M identity = {{Gf8(1), Gf8(0), Gf8(0)}, {Gf8(0), Gf8(1), Gf8(0)}, {Gf8(0), Gf8(0), Gf8(1)}};
  // Row e holds 1, 2 and 3 to the power e. In Gf8 addition is exclusive or, so 3 * 3 is 5 and not
  // 9.
  const M powers = {{Gf8(1), Gf8(1), Gf8(1)}, {Gf8(1), Gf8(2), Gf8(3)}, {Gf8(1), Gf8(4), Gf8(5)}};
  // Read back from the coder, so the dump is checked against the coefficients in use; that these
  // are right is left to the round trips.
  M solved(3, std::vector<Gf8>(3));
  for (uint32_t row = 0; row < 3; ++row)
    for (uint32_t col = 0; col < 3; ++col) solved[row][col] = coder.Coefficient(row, col);
  std::string solving;
  // Three pivots over three rows make 9 steps. Step 2 stands at 222 tenths of a percent: 2 * 111 /
  // 10 is 22 and the digit behind the point is the step number itself, so 22.2%.
  for (uint32_t step = 1; step < 9; ++step)
    solving += "Solving: " + std::to_string(step * 111 / 10) + "." + std::to_string(step) + "%\r";
  EXPECT_EQ(printed.out,
            "Computing Reed Solomon matrix.\nConstructing: 0.0%\rConstructing: 33.3%\rConstructing: 66.6%\r"
            "Constructing: done.\n" +
                ExpectedDump(identity, powers) + solving + "Solving: done.\n" + ExpectedDump(solved, identity));
}

TEST(RsCoderMatrix, SingleRowDumpUsesFirstRowBracketsAndFourDigitsForGf16) {
  RsCoder<Gf16> coder;  // input 0 (base 2) present, input 1 (base 4) missing, exponent 1
  ASSERT_TRUE(coder.DeclareInputs(PresenceWithout(2, {1})));
  ASSERT_TRUE(coder.DeclareOutputs(true, 1, 1));
  const Printed printed = BuildCaptured(coder, NoiseVeryVerbose);
  ASSERT_TRUE(printed.result);
  // The row starts as 2 and 1 on the left and 4 on the right; solving divides it by 4. One pivot
  // over one row is a single step, so no percentage appears before "done".
  EXPECT_EQ(printed.out,
            "Computing Reed Solomon matrix.\nConstructing: 0.0%\rConstructing: done.\n"
            "/ 0002 0001 \\ / 0004 \\\nSolving: done.\n/" +
                Hex(Gf16(2) / Gf16(4)) + Hex(Gf16(1) / Gf16(4)) + " \\ / 0001 \\\n");
}

// Recovery blocks of the given exponents over `data`, computed by a coder set up as a creator is.
template <typename Field>
std::vector<Bytes> Encode(const std::vector<Bytes>& data, uint16_t exponentCount) {
  RsCoder<Field> coder;
  EXPECT_TRUE(coder.DeclareInputs(std::vector<bool>(data.size(), true)));
  // exponentCount must be at least 1, since 0 would wrap to a last exponent of 65535. Starting at
  // 0 makes row e the block of exponent e, which lets callers index the result by exponent.
  coder.DeclareOutputs(false, 0, uint16_t(exponentCount - 1));
  EXPECT_TRUE(coder.BuildMatrix(NoiseSilence));
  // The products are added to what the buffers hold, so they must start as zeros. The size comes
  // from the first block, so data must not be empty and its blocks must be equally long.
  std::vector<Bytes> recovery(exponentCount, Bytes(data[0].size(), 0));
  for (uint32_t col = 0; col < data.size(); ++col)
    for (uint32_t row = 0; row < exponentCount; ++row)
      coder.MultiplyAccumulate(uint32_t(data[col].size()), col, data[col].data(), row, recovery[row].data());
  return recovery;
}

// The missing blocks computed as a repairer does, from the present blocks and the recovery blocks
// of `used` exponents (recovery[e] has exponent e); nothing when the matrix cannot be solved.
template <typename Field>
std::optional<std::vector<Bytes>> Rebuild(const std::vector<Bytes>& data, const std::vector<uint32_t>& missing,
                                          const std::vector<Bytes>& recovery, const std::vector<uint16_t>& used) {
  RsCoder<Field> coder;
  EXPECT_TRUE(coder.DeclareInputs(PresenceWithout(uint32_t(data.size()), missing)));
  // One row per exponent, in the order given; the same order decides the recovery columns below.
  for (uint16_t exponent : used) coder.DeclareOutputs(true, exponent, exponent);
  CaptureStderr();
  const bool built = coder.BuildMatrix(NoiseSilence);
  const std::string err = GetCapturedStderr();
  // A singular matrix is the one failure accepted here. Any other message, such as too few
  // recovery blocks, fails the test even though the caller still gets nothing.
  if (!built) {
    EXPECT_EQ(err, "RS computation error.\n");
    return std::nullopt;
  }
  const uint32_t size = uint32_t(data[0].size());
  // Row r rebuilds the r-th missing input in ascending order, so missing must be sorted for the
  // results to line up with MissingData.
  std::vector<Bytes> rebuilt(missing.size(), Bytes(size, 0));
  uint32_t col = 0;
  // Adds one block's share to every rebuilt block and moves to the next column. Each call uses up
  // a column, so blocks must come in matrix order.
  auto addColumn = [&](const Bytes& block) {
    for (uint32_t row = 0; row < missing.size(); ++row)
      coder.MultiplyAccumulate(size, col, block.data(), row, rebuilt[row].data());
    ++col;
  };
  // Present inputs fill the first columns and recovery blocks follow. Swapping the two loops would
  // pair blocks with the wrong coefficients.
  for (uint32_t input : coder.PresentInputs()) addColumn(data[input]);
  for (uint16_t exponent : used) addColumn(recovery[exponent]);
  return rebuilt;
}

template <typename Field>
std::vector<Bytes> MissingData(const std::vector<Bytes>& data, const std::vector<uint32_t>& missing) {
  std::vector<Bytes> blocks;
  for (uint32_t input : missing) blocks.push_back(data[input]);
  return blocks;
}

// Random erasures and random sets of recovery blocks: whenever the chosen exponents are as many
// as the missing blocks, the rebuilt blocks are the lost data; the first choice is kept whenever
// it solves; fewer are chosen only when the first choice does not solve either.
template <typename Field>
void ExpectRoundTrips(uint32_t inputCount, uint16_t exponentCount, uint32_t seed) {
  // The seed is fixed and the standard defines the generator's sequence, so a failing trial can be
  // run again.
  std::mt19937 random(seed);
  std::vector<Bytes> data;
  for (uint32_t i = 0; i < inputCount; ++i) data.push_back(RandomBytes(64, seed * 1000 + i));
  const std::vector<Bytes> recovery = Encode<Field>(data, exponentCount);
  uint32_t solved = 0;
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<uint32_t> missing;
    std::vector<uint16_t> candidates;
    // Between 1 and exponentCount inputs are lost, so exponentCount must not exceed inputCount or
    // the draw below could not find enough.
    const uint32_t lost = 1 + random() % exponentCount;
    // Picks exactly lost inputs in ascending order: each is taken with the chance of those still
    // needed over those left. With 12 inputs and 2 lost, if none is taken by input 10, the test
    // becomes a remainder of 2 below 2, which always holds.
    for (uint32_t i = 0; i < inputCount; ++i)
      if (random() % (inputCount - i) < lost - missing.size()) missing.push_back(i);
    // Drops about a third of the exponents, but takes one regardless when no more are left than
    // are needed. With 7 exponents, 3 lost and 1 candidate by exponent 5, the last two are both
    // taken, so the first choice below always has its lost entries.
    for (uint16_t e = 0; e < exponentCount; ++e)
      if (random() % 3 != 0 || uint32_t(exponentCount - e) <= lost - candidates.size()) candidates.push_back(e);
    const std::vector<uint16_t> firstChoice(candidates.begin(), candidates.begin() + lost);
    const auto firstResult = Rebuild<Field>(data, missing, recovery, firstChoice);

    RsCoder<Field> chooser;
    ASSERT_TRUE(chooser.DeclareInputs(PresenceWithout(inputCount, missing)));
    const std::vector<uint16_t> chosen = chooser.ChooseIndependentExponents(candidates, lost);
    // The chooser keeps each exponent that raises the rank, in order, so a first choice that
    // solves must come back unchanged.
    if (firstResult) {
      EXPECT_EQ(chosen, firstChoice);
      EXPECT_EQ(*firstResult, MissingData<Field>(data, missing));
    }
    // A full choice promises a solvable matrix, so a failed rebuild is an error here, unlike for
    // the first choice.
    if (chosen.size() == lost) {
      const auto result = Rebuild<Field>(data, missing, recovery, chosen);
      ASSERT_TRUE(result.has_value()) << "trial " << trial;
      EXPECT_EQ(*result, MissingData<Field>(data, missing)) << "trial " << trial;
      ++solved;
    } else {
      EXPECT_FALSE(firstResult.has_value()) << "trial " << trial;
    }
  }
  // Without this the test would pass even if the chooser came up short in every trial.
  EXPECT_GT(solved, 30u);
}

TEST(RsCoderRoundTrip, Gf16RandomErasures) { ExpectRoundTrips<Gf16>(12, 7, 1); }

TEST(RsCoderRoundTrip, Gf8RandomErasures) { ExpectRoundTrips<Gf8>(12, 7, 2); }

// Up to 80 lost inputs of 121 (rows of an odd number of columns): the solve takes its pivots in
// several blocks, the last one short.
TEST(RsCoderRoundTrip, ErasuresSolvedOverSeveralBlocksOfPivots) {
  // Each round trip loses between 1 and 80 inputs, so small systems are covered as well as those
  // of several blocks.
  ExpectRoundTrips<Gf16>(121, 80, 3);
  ExpectRoundTrips<Gf8>(121, 80, 4);
}

// Forty lost inputs of a hundred and forty random exponents in the small field, many times over:
// now and then a pivot turns zero at the end of a block of pivots and only a row past the block
// can take its place. Whenever the exponents are independent, the solve must rebuild the inputs.
TEST(RsCoderSolve, ZeroPivotsAreExchangedWithRowsPastTheirBlock) {
  std::mt19937 random(11);
  std::vector<Bytes> data;
  for (uint32_t i = 0; i < 100; ++i) data.push_back(RandomBytes(4, 700 + i));
  // Exponents 0 to 254 are all the distinct ones: a nonzero Gf8 value to the power 255 is 1 again,
  // the same as to the power 0.
  const std::vector<Bytes> recovery = Encode<Gf8>(data, 255);
  for (int trial = 0; trial < 1500; ++trial) {
    std::vector<uint32_t> missing;
    for (uint32_t i = 0; i < 100; ++i)
      if (random() % (100 - i) < 40 - missing.size()) missing.push_back(i);
    std::vector<uint16_t> exponents;
    while (exponents.size() < 40) {
      const uint16_t e = uint16_t(random() % 255);
      // A repeated exponent would give two equal rows and make the system singular for certain.
      if (std::find(exponents.begin(), exponents.end(), e) == exponents.end()) exponents.push_back(e);
    }
    RsCoder<Gf8> chooser;
    ASSERT_TRUE(chooser.DeclareInputs(PresenceWithout(100, missing)));
    // Dependent exponents rightly have no solution, so such a trial says nothing about row
    // exchanges and is passed over.
    if (chooser.ChooseIndependentExponents(exponents, 40).size() < 40) continue;
    const auto rebuilt = Rebuild<Gf8>(data, missing, recovery, exponents);
    ASSERT_TRUE(rebuilt.has_value()) << "trial " << trial;
    ASSERT_EQ(*rebuilt, MissingData<Gf8>(data, missing)) << "trial " << trial;
  }
}

// Missing inputs and a wanted recovery block in one matrix: rows 0 and 1 rebuild the inputs, row 2
// yields the recovery block of exponent 3 as if every input had been present.
TEST(RsCoderRoundTrip, WantedRecoveryBlockBesideMissingInputs) {
  std::vector<Bytes> data;
  for (uint32_t i = 0; i < 6; ++i) data.push_back(RandomBytes(32, 70 + i));
  const std::vector<Bytes> recovery = Encode<Gf16>(data, 4);
  const std::vector<uint32_t> missing = {1, 4};
  RsCoder<Gf16> coder;
  ASSERT_TRUE(coder.DeclareInputs(PresenceWithout(6, missing)));
  // The wanted row is declared first but still ends up as row 2: rows that rebuild missing inputs
  // come before it whatever the order of the calls.
  coder.DeclareOutputs(false, 3, 3);
  coder.DeclareOutputs(true, 0, 1);
  ASSERT_TRUE(coder.BuildMatrix(NoiseSilence));
  std::vector<Bytes> outputs(3, Bytes(32, 0));
  // The four present inputs, then the recovery blocks of exponents 0 and 1. The block of exponent
  // 3 is not fed in, so row 2 has to work it out.
  const std::vector<const Bytes*> columns = {&data[0], &data[2], &data[3], &data[5], &recovery[0], &recovery[1]};
  uint32_t col = 0;
  for (const Bytes* block : columns) {
    for (uint32_t row = 0; row < 3; ++row) coder.MultiplyAccumulate(32, col, block->data(), row, outputs[row].data());
    ++col;
  }
  EXPECT_EQ(outputs[0], data[1]);
  EXPECT_EQ(outputs[1], data[4]);
  EXPECT_EQ(outputs[2], recovery[3]);
}

// Expands along the first row. The result is zero exactly when the three rows are dependent and
// the system has no single solution.
template <typename Field>
Field Determinant3(const Field m[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

struct ExchangeCase {
  uint32_t inputCount;
  std::vector<uint32_t> missing;
  std::vector<uint16_t> exponents;
};

// Three missing inputs (0, a, b) and exponents (0, e1, e2) such that inputs 0 and a have equal
// powers at e1: after the first elimination step the second pivot is 0, yet the whole system is
// solvable. Found by walking small inputs and exponents with the field arithmetic.
template <typename Field>
ExchangeCase FindExchangeCase(uint32_t maxInput, uint32_t maxExponent) {
  RsCoder<Field> bases;
  // Inputs must be declared before their bases can be asked for. The third input is a + 1, which
  // reaches maxInput + 1, hence a count of maxInput + 2.
  bases.DeclareInputs(std::vector<bool>(maxInput + 2, true));
  for (uint32_t a = 1; a <= maxInput; ++a)
    for (uint32_t e1 = 1; e1 <= maxExponent; ++e1) {
      // Row 0 is all ones, so clearing column 0 leaves the difference of these two powers as the
      // second pivot, which is 0 when they agree. In Gf16 input 0 has logarithm 1 and input 128
      // has 256; at exponent 257 they differ by 255 * 257 = 65535, a full turn, and are equal.
      if (bases.InputBase(0).Power(uint16_t(e1)) != bases.InputBase(a).Power(uint16_t(e1))) continue;
      const uint32_t b = a + 1;
      for (uint32_t e2 = 1; e2 <= maxExponent; ++e2) {
        const uint16_t exponents[3] = {0, uint16_t(e1), uint16_t(e2)};
        Field m[3][3];
        for (int row = 0; row < 3; ++row) {
          m[row][0] = bases.InputBase(0).Power(exponents[row]);
          m[row][1] = bases.InputBase(a).Power(exponents[row]);
          m[row][2] = bases.InputBase(b).Power(exponents[row]);
        }
        // A nonzero determinant shows that the third row can stand in for the zero pivot. The
        // count b + 1 makes b the last input.
        if (Determinant3(m) != Field(0)) return {b + 1, {0, a, b}, {0, uint16_t(e1), uint16_t(e2)}};
      }
    }
  ADD_FAILURE() << "no case found";
  return {};
}

template <typename Field>
void ExpectExchangeSolves(const ExchangeCase& c) {
  std::vector<Bytes> data;
  for (uint32_t i = 0; i < c.inputCount; ++i) data.push_back(RandomBytes(16, 50 + i));
  const uint16_t top = *std::max_element(c.exponents.begin(), c.exponents.end());
  // Encode takes a count, so the highest exponent needs one more for recovery to be indexed by
  // each exponent of the case. The exponents need not ascend: for Gf16 they come out as 0, 257 and
  // 1.
  const std::vector<Bytes> recovery = Encode<Field>(data, uint16_t(top + 1));
  const auto rebuilt = Rebuild<Field>(data, c.missing, recovery, c.exponents);
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_EQ(*rebuilt, MissingData<Field>(data, c.missing));
}

TEST(RsCoderSolve, ExchangesRowsWhenAPivotBecomesZero) {
  ExpectExchangeSolves<Gf16>(FindExchangeCase<Gf16>(200, 600));
  // 254 is the last useful exponent in Gf8, since 255 repeats 0 for nonzero bases.
  ExpectExchangeSolves<Gf8>(FindExchangeCase<Gf8>(60, 254));
}

// Rebuild checks the printed message itself, so an empty result here also means that the
// computation error was reported.
TEST(RsCoderSolve, SingularSystemIsAComputationError) {
  // Gf8 inputs 0 and 256 share the base 1, so no pair of rows tells them apart.
  std::vector<Bytes> data;
  for (uint32_t i = 0; i < 257; ++i) data.push_back(RandomBytes(8, i));
  const std::vector<Bytes> recovery = Encode<Gf8>(data, 2);
  EXPECT_FALSE(Rebuild<Gf8>(data, {0, 256}, recovery, {0, 1}).has_value());
}

// The expected list may be shorter than needed: the chooser returns what it could find instead of
// failing.
struct ChoiceCase {
  const char* name;
  uint32_t inputCount;
  std::vector<uint32_t> missing;
  std::vector<uint16_t> candidates;
  uint32_t needed;
  std::vector<uint16_t> expected;
};

template <typename Field>
void ExpectChoices(const std::vector<ChoiceCase>& cases) {
  for (const ChoiceCase& c : cases) {
    RsCoder<Field> coder;
    ASSERT_TRUE(coder.DeclareInputs(PresenceWithout(c.inputCount, c.missing)));
    EXPECT_EQ(coder.ChooseIndependentExponents(c.candidates, c.needed), c.expected) << c.name;
  }
}

TEST(RsCoderChoice, KeepsRowsThatRaiseTheRank) {
  const ExchangeCase gf16 = FindExchangeCase<Gf16>(200, 600);
  const uint32_t a = gf16.missing[1];
  const uint16_t e1 = gf16.exponents[1];  // inputs 0 and a have equal powers at e1
  // At exponents 0 and e1 the columns of inputs 0 and a are equal, so e1 adds no rank and is
  // passed over for e1 + 1. Repeated exponents are dropped the same way, and a lack of candidates
  // gives a short list, not an empty one.
  ExpectChoices<Gf16>({
      {"first choice independent", 5, {1, 3}, {0, 1, 2}, 2, {0, 1}},
      {"nothing needed", 5, {1}, {4}, 0, {}},
      {"first choice singular", a + 1, {0, a}, {0, e1, uint16_t(e1 + 1)}, 2, {0, uint16_t(e1 + 1)}},
      {"duplicates add nothing", 5, {0, 2, 4}, {3, 3, 5, 3, 6}, 3, {3, 5, 6}},
      {"not enough candidates", 5, {0, 2, 4}, {3, 5}, 3, {3, 5}},
  });
  // Inputs 0 and 256 share the base 1, so every row is 1, 1 and the rank stays at 1. Input 255 has
  // base 0: its powers at 5 and 9 are 0 and add nothing, while exponent 0 gives 1, so {5, 0}
  // yields just 0.
  ExpectChoices<Gf8>({
      {"shared base", 257, {0, 256}, {0, 1, 2, 3}, 2, {0}},
      {"zero base only at exponent 0", 256, {255}, {5, 9}, 1, {}},
      {"zero base with exponent 0", 256, {255}, {5, 0}, 1, {0}},
      {"first choice independent", 10, {2, 7, 9}, {0, 1, 2, 3}, 3, {0, 1, 2}},
  });
}

TEST(RsCoderChoice, SingularFirstChoiceFailsButTheChosenOneRebuilds) {
  const ExchangeCase c = FindExchangeCase<Gf16>(200, 600);
  const std::vector<uint32_t> missing = {0, c.missing[1]};
  const uint16_t e1 = c.exponents[1];
  std::vector<Bytes> data;
  for (uint32_t i = 0; i <= missing[1]; ++i) data.push_back(RandomBytes(8, 90 + i));
  // Exponents up to e1 + 1 are used below, which takes e1 + 2 recovery blocks.
  const std::vector<Bytes> recovery = Encode<Gf16>(data, uint16_t(e1 + 2));
  EXPECT_FALSE(Rebuild<Gf16>(data, missing, recovery, {0, e1}).has_value());
  RsCoder<Gf16> chooser;
  ASSERT_TRUE(chooser.DeclareInputs(PresenceWithout(uint32_t(data.size()), missing)));
  const std::vector<uint16_t> chosen = chooser.ChooseIndependentExponents({0, e1, uint16_t(e1 + 1)}, 2);
  const auto rebuilt = Rebuild<Gf16>(data, missing, recovery, chosen);
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_EQ(*rebuilt, MissingData<Gf16>(data, missing));
}

}  // namespace

namespace {

// A solve large enough to be spread over the workers gives the matrix and the progress lines of
// the solve on one thread. (PAR 1.0 systems are too small to be spread.)
template <typename Field>
void ExpectSameSolveWithWorkers(uint32_t inputs, uint32_t missing) {
  std::vector<uint32_t> lost;
  // Spreads the losses unevenly but in strictly ascending order: with 32768 inputs and 130 missing
  // the stride is 252, giving 0, 253, 506, 756 and so on up to 32508, still within range.
  for (uint32_t k = 0; k < missing; ++k) lost.push_back(k * (inputs / missing) + k % 3);
  std::optional<RsCoder<Field>> coders[2];
  WorkerPool pool;
  Printed printed[2];
  for (int n = 0; n < 2; ++n) {
    RsCoder<Field>& coder = coders[n].emplace();
    // Only the second coder gets the workers, and it gets them before the matrix is built; the
    // first is the reference.
    if (n == 1) coder.UseWorkers(pool);
    ASSERT_TRUE(coder.DeclareInputs(PresenceWithout(inputs, lost)));
    for (uint32_t e = 0; e < missing; ++e) coder.DeclareOutputs(true, uint16_t(e), uint16_t(e));
    printed[n] = BuildCaptured(coder, NoiseDefault);
    ASSERT_TRUE(printed[n].result) << printed[n].err;
  }
  EXPECT_EQ(printed[1].out, printed[0].out);
  for (uint32_t row = 0; row < missing; ++row) {
    // A row has one column per present input and one per recovery block. As many recovery blocks
    // are used as inputs are missing, so that is the number of inputs again.
    for (uint32_t col = 0; col < inputs; ++col) {
      ASSERT_EQ(coders[1]->Coefficient(row, col), coders[0]->Coefficient(row, col)) << row << ", " << col;
    }
  }
}

// 32768 is the most inputs Gf16 can take, which makes each row as long as it can be here.
TEST(RsCoderSolve, WorkersGiveTheSameMatrixAndProgress) { ExpectSameSolveWithWorkers<Gf16>(32768, 130); }

}  // namespace
