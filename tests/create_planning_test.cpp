/*
 * Runs the planning steps of a create job on listed sizes and names, and checks the numbers they
 * settle on or the message they refuse with. Each case builds options with CreateOptions, hands
 * them to a fresh CreateJob through TakeSettings and then calls the step under test. The job keeps
 * its results as state, so ChooseBlockSize has to come before the steps that count recovery
 * blocks, pass length or volumes; the name check needs only TakeSettings.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "create/create_job.h"
#include "tests/support/test_support.h"

namespace {

// The options of `par2 c` for the given sizes once the command line has filled in its defaults.
CommandOptions CreateOptions(const std::vector<uint64_t>& sizes) {
  CommandOptions options;
  options.jobKind = JobCreate;
  options.formatVersion = FormatPar2;
  options.verbosity = NoiseDefault;
  options.sizeScheme = SchemeDefault;
  options.recoveryFileName = "/nowhere/set";
  options.memoryLimit = 64 << 20;
  for (size_t i = 0; i < sizes.size(); ++i) {
    options.listedFiles.push_back({"/nowhere/f" + std::to_string(i), sizes[i]});
    options.listedTotalSize += sizes[i];
    // Sizes {5, 13, 7} leave a total of 25 and a largest of 13; with one block per file the
    // expected block size is that 13 rounded up to a multiple of four, 16.
    options.listedLargestSize = std::max(options.listedLargestSize, sizes[i]);
  }
  return options;
}

struct BlockCase {
  const char* label;
  std::vector<uint64_t> sizes;
  uint32_t blockCount;  // -b
  uint64_t blockSize;   // -s
  bool ok;
  uint64_t expectedBlockSize;
  uint32_t expectedBlocks;
  const char* expectedError;
  friend void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.label; }
};

class ChooseBlockSizeTest : public testing::TestWithParam<BlockCase> {};

TEST_P(ChooseBlockSizeTest, PlansOrRefuses) {
  const BlockCase& c = GetParam();
  CommandOptions options = CreateOptions(c.sizes);
  options.blockCount = c.blockCount;
  options.blockSize = c.blockSize;
  CreateJob job;
  job.TakeSettings(options);
  testing::internal::CaptureStderr();
  bool ok = job.ChooseBlockSize(options.listedFiles);
  // The capture is read before the first ASSERT because a fatal assertion returns at once and
  // would leave standard error redirected for later tests.
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(ok, c.ok);
  if (ok) {
    EXPECT_EQ(job.blockSize(), c.expectedBlockSize);
    EXPECT_EQ(job.sourceBlockCount(), c.expectedBlocks);
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(err, std::string(c.expectedError) + "\n");
  }
}

// Blocks of 40 bytes cut 1000 and 3000 into 25 + 75 = 100. Ten bytes hold three words of four, so
// asking for 2000 blocks yields three one-word blocks. For 36 bytes and four blocks, size 8 gives
// five and size 12 gives three; both miss by one and 8 is expected. 160000 bytes make 40000 blocks
// of one word or 20000 of two, and 32768 lies between. A given size of 64 counts 2 + 4 = 6, since
// files do not share a block. 131076 / 4 is 32769, one above the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseBlockSizeTest,
    testing::Values(BlockCase{"SearchFindsExactCount", {1000, 3000}, 100, 0, true, 40, 100, ""},
                    BlockCase{"FewerWordsThanAskedGivesOneWordBlocks", {10}, 2000, 0, true, 4, 3, ""},
                    BlockCase{"OneBlockPerFileUsesLargestFile", {5, 13, 7}, 3, 0, true, 16, 3, ""},
                    BlockCase{"CountBelowFileCount", {1, 2, 3}, 2, 0, false, 0, 0, "Block count is too small."},
                    BlockCase{"TieGoesToFirstEvaluated", {36}, 4, 0, true, 8, 5, ""},
                    BlockCase{
                        "SearchCannotReachCount", {160000}, 32768, 0, false, 0, 0, "Error calculating block size."},
                    BlockCase{"GivenSizeCountsEachFile", {100, 200}, 0, 64, true, 64, 6, ""},
                    BlockCase{"GivenSizeAtTheLimit", {131072}, 0, 4, true, 4, 32768, ""},
                    BlockCase{"GivenSizeTooSmall",
                              {131076},
                              0,
                              4,
                              false,
                              0,
                              0,
                              "Block size is too small. It would require 32769blocks."}),
    [](const testing::TestParamInfo<BlockCase>& test) { return std::string(test.param.label); });

struct RecoveryCase {
  uint32_t sourceBlocks;
  uint32_t redundancy;
  uint32_t firstExponent;
  bool ok;
  uint32_t expected;
  const char* expectedError;
};

// Ten blocks at 14% are 1.4 and round to 1, at 15% they are 1.5 and round to 2; 1% would round to
// 0 but is raised to 1. The first number and the count are limited together: 32767 + 32768 = 65535
// passes, 32768 + 32768 = 65536 is refused. At 201% the count alone, about 65864, is too large.
TEST(CountRecoveryBlocksTest, RoundsToNearestAndChecksLimits) {
  for (RecoveryCase c : {RecoveryCase{10, 5, 0, true, 1, ""}, RecoveryCase{10, 1, 0, true, 1, ""},
                         RecoveryCase{10, 14, 0, true, 1, ""}, RecoveryCase{10, 15, 0, true, 2, ""},
                         RecoveryCase{2000, 10, 0, true, 200, ""}, RecoveryCase{32768, 100, 32767, true, 32768, ""},
                         RecoveryCase{32768, 100, 32768, false, 0, "First recovery block number is too high."},
                         RecoveryCase{32768, 201, 0, false, 0, "Too many recovery blocks requested."}}) {
    SCOPED_TRACE(testing::Message() << c.sourceBlocks << " blocks, " << c.redundancy << "%, -f" << c.firstExponent);
    CommandOptions options = CreateOptions({uint64_t{c.sourceBlocks} * 4});
    options.blockSize = 4;
    options.firstRecoveryBlock = c.firstExponent;
    CreateJob job;
    job.TakeSettings(options);
    // The percentage is taken of the source block count, which is known only after this call.
    ASSERT_TRUE(job.ChooseBlockSize(options.listedFiles));
    testing::internal::CaptureStderr();
    bool ok = job.CountRecoveryBlocks(c.redundancy);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_EQ(job.recoveryBlockCount(), c.expected);
    } else {
      EXPECT_EQ(err, std::string(c.expectedError) + "\n");
    }
  }
}

struct PassCase {
  uint32_t recoveryBlocks;
  uint64_t blockSize;
  uint32_t expectedPassLength;
  bool expectedHashDuringPass;
};

// Three blocks of 1 MiB share the 1 MiB limit: 1048576 / 3 is 349525, cut to the multiple of four
// 349524. A pass then covers only part of a block, so hashing cannot ride along. Three blocks of
// 256 KiB need 786432 bytes and fit whole; one block of 1 MiB fits exactly. Without recovery
// blocks the pass length is 0.
TEST(ChoosePassLengthTest, FollowsTheMemoryLimit) {
  for (PassCase c : {PassCase{3, 1 << 20, 349524, false}, PassCase{3, 256 << 10, 256 << 10, true},
                     PassCase{1, 1 << 20, 1 << 20, true}, PassCase{0, 1 << 20, 0, false}}) {
    SCOPED_TRACE(testing::Message() << c.recoveryBlocks << " x " << c.blockSize);
    CommandOptions options = CreateOptions({c.blockSize});
    options.blockSize = c.blockSize;
    options.recoveryBlockCount = c.recoveryBlocks;
    CreateJob job;
    job.TakeSettings(options);
    ASSERT_TRUE(job.ChooseBlockSize(options.listedFiles));
    // The limit that counts is this argument; under the 64 MiB set by CreateOptions the first case
    // would fit whole.
    job.ChoosePassLength(1 << 20);
    EXPECT_EQ(job.passLength(), c.expectedPassLength);
    EXPECT_EQ(job.hashDuringPass(), c.expectedHashDuringPass);
  }
}

struct VolumeCountCase {
  RecoveryFileScheme scheme;
  uint32_t recoveryBlocks;
  uint32_t askedFiles;  // -n
  uint32_t largestFileBlocks;
  bool ok;
  uint32_t expected;
};

// For 100 blocks, 1 + 2 + 4 + 8 + 16 + 32 is 63 and a seventh file takes the other 37. As many
// files as blocks are accepted, one more is refused.
TEST(CountVolumesTest, CountsFilesUnderEachScheme) {
  for (VolumeCountCase c :
       {VolumeCountCase{SchemeDefault, 100, 0, 1, true, 7}, VolumeCountCase{SchemeUniform, 100, 0, 1, true, 7},
        VolumeCountCase{SchemeDefault, 100, 100, 1, true, 100}, VolumeCountCase{SchemeDefault, 100, 101, 1, false, 0},
        VolumeCountCase{SchemeLimited, 23, 0, 5, true, 7}, VolumeCountCase{SchemeLimited, 3, 0, 5, true, 2},
        VolumeCountCase{SchemeDefault, 0, 0, 1, true, 0}}) {
    SCOPED_TRACE(testing::Message() << "scheme " << c.scheme << ", " << c.recoveryBlocks << " blocks, -n"
                                    << c.askedFiles);
    CommandOptions options = CreateOptions({4 * uint64_t{c.largestFileBlocks}, 4});
    options.blockSize = 4;
    options.sizeScheme = c.scheme;
    options.recoveryBlockCount = c.recoveryBlocks;
    options.recoveryFileCount = c.askedFiles;
    CreateJob job;
    job.TakeSettings(options);
    ASSERT_TRUE(job.ChooseBlockSize(options.listedFiles));
    testing::internal::CaptureStderr();
    bool ok = job.CountVolumes();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_EQ(job.recoveryFileCount(), c.expected);
    } else {
      EXPECT_EQ(err, "Too many recovery files specified.\n");
    }
  }
}

TEST(CheckStoredNamesTest, RefusesTwoSourcesWithOneName) {
  struct Case {
    std::vector<std::string> paths;
    const char* expectedError;
  };
  // On Windows names that differ only in letter case, or in a character it spells in hex, are one name.
  for (const Case& c :
       {Case{{"/d/a/x.bin", "/d/b/y.bin"}, ""},
        Case{{"/d/a/x.bin", "/d/b/x.bin"}, "Duplicate source file name \"x.bin\": /d/a/x.bin and /d/b/x.bin\n"},
        Case{{"/d/x.bin", "/d/y", "/d/x.bin"}, "Duplicate source file name \"x.bin\": /d/x.bin and /d/x.bin\n"},
        Case{{"/d/X.bin", "/d/x.bin"}, kWindows ? "Duplicate source file name \"x.bin\": /d/X.bin and /d/x.bin\n" : ""},
        Case{{"/d/a:b.bin", "/d/a3Ab.bin"},
             kWindows ? "Duplicate source file name \"a3Ab.bin\": /d/a:b.bin and /d/a3Ab.bin\n" : ""},
        Case{{"/d/a\tb.bin", "/d/a09b.bin"},
             kWindows ? "Duplicate source file name \"a09b.bin\": /d/a\\x09b.bin and /d/a09b.bin\n" : ""},
        Case{{"/d/a\tb.bin", "/e/a\tb.bin"},
             kWindows ? "Duplicate source file name \"a09b.bin\": /d/a\\x09b.bin and /e/a\\x09b.bin\n"
                      : "Duplicate source file name \"a\\x09b.bin\": /d/a\\x09b.bin and /e/a\\x09b.bin\n"}}) {
    CommandOptions options = CreateOptions({});
    for (const std::string& path : c.paths) options.listedFiles.push_back({Native(path), 1});
    CreateJob job;
    job.TakeSettings(options);
    testing::internal::CaptureStderr();
    bool ok = job.CheckStoredNames();
    // The message goes through Native like the paths it quotes, so both sides are converted alike.
    // An empty expectation means the names are accepted.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), Native(c.expectedError));
    EXPECT_EQ(ok, std::string(c.expectedError).empty());
  }
}

}  // namespace
