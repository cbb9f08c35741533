/*
 * Checks how Parse turns a program name and its arguments into CommandOptions, and what it prints
 * when it refuses them. The tests, many of them tables of command lines, go through
 * CommandLineTest::Run, which replaces "@/" by a temporary directory, calls Parse with both output
 * streams captured and returns everything as a ParseResult. Accept builds on it for command lines
 * that must succeed without output. SetUp has to fill the directory first, because the outcome
 * depends on which names exist, their sizes and whether they are directories. The tests at the end
 * call MemoryLimitBytes, PrintUsage and PrintBanner directly and need no files.
 */
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/platform.h"
#include "entry/banner.h"
#include "entry/command_line.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint32_t kMiB = 1048576;
// The largest whole number of MiB that fits in 32 bits: 4096 MiB would be 2^32, one more than a
// uint32_t can hold.
constexpr uint32_t kMemoryCap = 4293918720;  // 4095 MiB

// What one call of Parse left behind: its return value, the captured text of both streams and the
// options it filled in. After a refusal the tests look at ok and err and leave the options alone.
struct ParseResult {
  bool ok = false;
  std::string out;
  std::string err;
  CommandOptions options;
};

// A directory of small files that the command lines below name. In arguments and expected texts
// "@" stands for the directory's path.
class CommandLineTest : public testing::Test {
 protected:
  // Names and sizes are chosen for the tests below, so a new file here can change what their
  // patterns match. a.dat and b.dat differ in size to tell the total (150) from the largest (100).
  // both.par2 and both.par settle which format is preferred, and x.dat is a directory that a
  // pattern for data files also matches.
  void SetUp() override {
    WriteFile(dir_ / "set.par2", "x");
    WriteFile(dir_ / "a.dat", RandomBytes(100, 1));
    WriteFile(dir_ / "b.dat", RandomBytes(50, 2));
    WriteFile(dir_ / "zero.dat", "");
    WriteFile(dir_ / "empty.bin", "");
    WriteFile(dir_ / "notes.txt", "notes");
    WriteFile(dir_ / "old.P07", "x");
    WriteFile(dir_ / "old.par.par2", "x");
    WriteFile(dir_ / "upper.PAR2", "x");
    WriteFile(dir_ / "v1.PAR", "x");
    WriteFile(dir_ / "both.par2", "x");
    WriteFile(dir_ / "both.par", "x");
    MakeDirectory(dir_ / "x.dat");
  }

  // "@/" is the directory and the platform's separator.
  std::string Expand(const std::string& text) const {
    std::string expanded;
    for (size_t i = 0; i < text.size(); ++i) {
      // At the last character compare sees one character, which can't equal "@/", so the end of
      // the text needs no check of its own. A lone "@" is copied as it is.
      if (text.compare(i, 2, "@/") == 0) {
        expanded += dir_ / "";
        // Skips the slash as well, since the directory's path was added with its separator. Later
        // slashes stay: "@/./sub/../set" changes in its first two characters.
        ++i;
      } else {
        expanded += text[i];
      }
    }
    return expanded;
  }

  // Parses program name + args, capturing what the parse printed.
  ParseResult Run(const std::string& program, const std::vector<std::string>& args) const {
    std::vector<std::string> words{program};
    for (const std::string& arg : args) words.push_back(Expand(arg));
    // The pointers are taken after the last word was added. Adding to words later could move its
    // strings and leave argv pointing at freed memory.
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    ParseResult result;
    // The capture covers nothing but the parse. Both streams must be fetched again before
    // returning, because googletest allows one capture of a stream at a time and the next Run
    // starts new ones.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // argv has no closing null pointer as main's has, so Parse has to go by the count.
    result.ok = Parse(int(argv.size()), argv.data(), result.options);
    result.err = testing::internal::GetCapturedStderr();
    result.out = testing::internal::GetCapturedStdout();
    return result;
  }

  // "par2" is not one of the names that imply an operation, so the first argument must be the
  // operation word.
  ParseResult Run(const std::vector<std::string>& args) const { return Run("par2", args); }

  // Parses args, expecting success and no output.
  CommandOptions Accept(const std::vector<std::string>& args) const {
    // The checks are EXPECTs because googletest's ASSERT macros can't be used in a function that
    // returns a value. A command line that skips an empty file prints a line and has to go through
    // Run instead.
    ParseResult result = Run(args);
    EXPECT_TRUE(result.ok) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
    return result.options;
  }

  TempDir dir_;
};

// The message is written without its line end, and "@/" in it is expanded as in the arguments.
struct RejectCase {
  std::string program;
  std::vector<std::string> args;
  std::string message;
};

TEST_F(CommandLineTest, EveryRejectionPrintsItsOneMessage) {
  // Several numbers lie just past a limit: 32769 blocks, 65536 threads, a file count of 2^32.
  // 4294967300 is a multiple of 4 above 2^32, so its range is at fault and not its alignment,
  // while 6 is the reverse. 040000 must be read as decimal 40000, which is too large; as octal it
  // would be 16384 and pass. For pairs that exclude each other, the option that comes second
  // decides the message: -c5 -r10 and -r10 -c5 are worded differently.
  const RejectCase cases[] = {
      {"par2", {}, "Not enough command line arguments."},
      {"par2", {"c"}, "Not enough command line arguments."},
      {"par2", {"x", "@/a.dat"}, "Invalid operation specified: x"},
      {"par2", {"cr", "@/a.dat"}, "Invalid operation specified: cr"},
      {"par2", {"Creates", "@/a.dat"}, "Invalid operation specified: Creates"},
      {"par2", {"", "@/a.dat"}, "Invalid operation specified: "},
      {"zad2erovir", {}, "You must specify a Recovery file."},
      {"dev2ivivad", {"-r10"}, "You must specify a Recovery file."},
      {"par2", {"v", "--"}, "You must specify a Recovery file."},

      {"par2", {"v", "-b10", "@/set.par2"}, "Cannot specify block count unless creating."},
      {"par2", {"c", "-b10", "-b20", "@/a.dat"}, "Cannot specify block count twice."},
      {"par2", {"c", "-s8", "-b10", "@/a.dat"}, "Cannot specify both block count and block size."},
      {"par2", {"c", "-b0", "@/a.dat"}, "Invalid block count option: -b0"},
      {"par2", {"c", "-b", "@/a.dat"}, "Invalid block count option: -b"},
      {"par2", {"c", "-b32769", "@/a.dat"}, "Invalid block count option: -b32769"},
      {"par2", {"c", "-b040000", "@/a.dat"}, "Invalid block count option: -b040000"},
      {"par2", {"c", "-b10x", "@/a.dat"}, "Invalid block count option: -b10x"},

      {"par2", {"r", "-s8", "@/set.par2"}, "Cannot specify block size unless creating."},
      {"par2", {"c", "-s8", "-s8", "@/a.dat"}, "Cannot specify block size twice."},
      {"par2", {"c", "-b10", "-s8", "@/a.dat"}, "Cannot specify both block count and block size."},
      {"par2", {"c", "-s0", "@/a.dat"}, "Invalid block size option: -s0"},
      {"par2", {"c", "-sx", "@/a.dat"}, "Invalid block size option: -sx"},
      {"par2", {"c", "-s4294967300", "@/a.dat"}, "Invalid block size option: -s4294967300"},
      {"par2", {"c", "-s6", "@/a.dat"}, "Block size must be a multiple of 4."},

      {"par2", {"v", "-r5", "@/set.par2"}, "Cannot specify redundancy unless creating."},
      {"par2", {"c", "-r10", "-r20", "@/set.par2", "@/a.dat"}, "Cannot specify redundancy twice."},
      {"par2", {"c", "-c5", "-r10", "@/a.dat"}, "Cannot specify both redundancy and recovery block count."},
      {"par2", {"c", "-r101", "@/a.dat"}, "Invalid redundancy option: -r101"},
      {"par2", {"c", "-r5%", "@/a.dat"}, "Invalid redundancy option: -r5%"},
      {"par2", {"c", "-n3", "-r0", "@/a.dat"}, "Cannot set redundancy to 0 and file count > 0"},

      {"par2", {"v", "-c5", "@/set.par2"}, "Cannot specify recovery block count unless creating."},
      {"par2", {"c", "-c5", "-c6", "@/a.dat"}, "Cannot specify recovery block count twice."},
      {"par2", {"c", "-r10", "-c5", "@/a.dat"}, "Cannot specify both recovery block count and redundancy."},
      {"par2", {"c", "-c32769", "@/a.dat"}, "Invalid recoveryblockcount option: -c32769"},
      {"par2", {"c", "-cx", "@/a.dat"}, "Invalid recoveryblockcount option: -cx"},
      {"par2", {"c", "-n3", "-c0", "@/a.dat"}, "Cannot set recoveryblockcount to 0 and file count > 0"},

      {"par2", {"v", "-f1", "@/set.par2"}, "Cannot specify first block number unless creating."},
      {"par2", {"c", "-f1", "-f2", "@/a.dat"}, "Cannot specify first block twice."},
      {"par2", {"c", "-f32769", "@/a.dat"}, "Invalid first block option: -f32769"},
      {"par2", {"c", "-f1-", "@/a.dat"}, "Invalid first block option: -f1-"},

      {"par2", {"v", "-u", "@/set.par2"}, "Cannot specify uniform files unless creating."},
      {"par2", {"c", "-ux", "@/a.dat"}, "Invalid option: -ux"},
      {"par2", {"c", "-l", "-u", "@/a.dat"}, "Cannot specify two recovery file size schemes."},
      {"par2", {"v", "-l", "@/set.par2"}, "Cannot specify limit files unless creating."},
      {"par2", {"c", "-lx", "@/a.dat"}, "Invalid option: -lx"},
      {"par2", {"c", "-u", "-l", "@/a.dat"}, "Cannot specify two recovery file size schemes."},
      {"par2", {"c", "-n2", "-l", "@/a.dat"}, "Cannot specify limited size and number of files at the same time."},

      {"par2", {"v", "-n2", "@/set.par2"}, "Cannot specify recovery file count unless creating."},
      {"par2", {"c", "-n2", "-n3", "@/a.dat"}, "Cannot specify recovery file count twice."},
      {"par2", {"c", "-r0", "-n3", "@/a.dat"}, "Cannot set file count when redundancy is set to 0."},
      {"par2", {"c", "-c0", "-n3", "@/a.dat"}, "Cannot set file count when recovery block count is set to 0."},
      {"par2", {"c", "-l", "-n3", "@/a.dat"}, "Cannot specify limited size and number of files at the same time."},
      {"par2", {"c", "-n0", "@/a.dat"}, "Invalid recovery file count option: -n0"},
      {"par2", {"c", "-n4294967296", "@/a.dat"}, "Invalid recovery file count option: -n4294967296"},
      {"par2",
       {"c", "-n99999999999999999999", "@/a.dat"},
       "Invalid recovery file count option: -n99999999999999999999"},

      {"par2", {"v", "-m8", "-m8", "@/set.par2"}, "Cannot specify memory limit twice."},
      {"par2", {"v", "-m0", "@/set.par2"}, "Invalid memory limit option: -m0"},
      {"par2", {"v", "-m", "@/set.par2"}, "Invalid memory limit option: -m"},
      {"par2", {"v", "-m4294967296", "@/set.par2"}, "Invalid memory limit option: -m4294967296"},

      {"par2", {"v", "-tx", "@/set.par2"}, "Invalid thread option: -tx"},
      {"par2", {"c", "-t4x", "@/a.dat"}, "Invalid thread option: -t4x"},
      {"par2", {"r", "-t65536", "@/set.par2"}, "Invalid thread option: -t65536"},
      {"par2", {"v", "-T-1", "@/set.par2"}, "Invalid thread option: -T-1"},
      {"par2", {"c", "-T99999999999999999999", "@/a.dat"}, "Invalid thread option: -T99999999999999999999"},
      {"par2", {"v", "-t4", "-t4", "@/set.par2"}, "Cannot specify thread limit twice."},
      {"par2", {"v", "-t0", "-t", "@/set.par2"}, "Cannot specify thread limit twice."},
      {"par2", {"c", "-T2", "-t1", "-T2", "@/a.dat"}, "Cannot specify file thread limit twice."},

      {"par2", {"v", "-v", "-q", "@/set.par2"}, "Cannot use both -v and -q."},
      {"par2", {"v", "-q", "-v", "@/set.par2"}, "Cannot use both -v and -q."},
      {"par2", {"v", "-vv", "-q", "@/set.par2"}, "Cannot use both -v and -q."},
      {"par2", {"v", "-x", "@/set.par2"}, "Invalid option specified: -x"},
      {"par2", {"v", "-", "@/set.par2"}, "Invalid option specified: -"},

      {"par2", {"v", "@/missing.par2"}, "The recovery file does not exist: @/missing.par2"},
      {"par2", {"v", "@/missing"}, "The recovery file does not exist: @/missing"},
      {"par2", {"v", "@/notes.txt"}, "The recovery file does not exist: @/notes.txt"},
      {"par2", {"v", "@/x.dat"}, "The recovery file does not exist: @/x.dat"},
      // The extension names a format, so no suffix is tried even though old.par.par2 exists.
      {"par2", {"v", "@/old.par"}, "The recovery file does not exist: @/old.par"},
      {"par2", {"c", "@/set.par2", "@/a.dat", "@/missing.dat"}, "The source file does not exist: @/missing.dat"},
      // Options put after the files are names, and one that names nothing is refused all the same.
      {"par2", {"v", "@/set.par2", "@/-qq"}, "The source file does not exist: @/-qq"},
      // x.dat is an empty directory: it stands for no file at all.
      {"par2", {"c", "@/set.par2", "@/x.dat"}, "You must specify a list of files when creating."},

      {"par2", {"c", "@/out.par2"}, "You must specify a list of files when creating."},
      {"par2", {"c", "@/empty.bin"}, "You must specify a list of files when creating."},
      {"par2", {"c", "@/missing.bin"}, "You must specify a list of files when creating."},
      {"par2", {"c", "@/set.par2", "@/zero.dat"}, "You must specify a list of files when creating."},
  };
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.program + " " + testing::PrintToString(c.args));
    ParseResult result = Run(c.program, c.args);
    EXPECT_FALSE(result.ok);
    // The comparison is exact, so a second message or a usage text after the first one would fail
    // the case.
    EXPECT_EQ(result.err, Expand(c.message) + "\n");
  }
}

TEST_F(CommandLineTest, CreateFillsInTheDefaults) {
  // No option is given, so what Parse sets here is its own choice: 2000 blocks, with the block
  // size left at 0, and 5 percent redundancy.
  CommandOptions options = Accept({"c", "@/set.par2", "@/a.dat", "@/b.dat"});
  EXPECT_EQ(options.jobKind, JobCreate);
  EXPECT_EQ(options.formatVersion, FormatPar2);
  EXPECT_EQ(options.verbosity, NoiseDefault);
  EXPECT_EQ(options.blockCount, 2000u);
  EXPECT_EQ(options.blockSize, 0u);
  EXPECT_EQ(options.firstRecoveryBlock, 0u);
  EXPECT_EQ(options.sizeScheme, SchemeDefault);
  EXPECT_EQ(options.recoveryFileCount, 0u);
  EXPECT_EQ(options.redundancy, 5u);
  // The two flags tell a default from a value that was typed: redundancy is 5 here although no -r
  // was seen.
  EXPECT_FALSE(options.redundancyGiven);
  EXPECT_FALSE(options.recoveryBlockCountGiven);
  // For a new set the name is kept without its ".par2"; verify and repair keep the full name of
  // the file they found.
  EXPECT_EQ(options.recoveryFileName, Expand("@/set"));
  ASSERT_EQ(options.listedFiles.size(), 2u);
  EXPECT_EQ(options.listedFiles[0].name, Expand("@/a.dat"));
  EXPECT_EQ(options.listedFiles[0].size, 100u);
  EXPECT_EQ(options.listedFiles[1].name, Expand("@/b.dat"));
  EXPECT_EQ(options.listedFiles[1].size, 50u);
  EXPECT_EQ(options.listedTotalSize, 150u);
  EXPECT_EQ(options.listedLargestSize, 100u);
  // The expected value depends on the machine's memory, so it is computed with the same function;
  // the MemoryLimit test checks that function against fixed numbers.
  EXPECT_EQ(options.memoryLimit, MemoryLimitBytes(0, platform::TotalPhysicalMemory()));
}

TEST_F(CommandLineTest, ThreadOptionsServeEveryCommand) {
  for (const char* command : {"v", "r"}) {
    // -t and -T are two separate options, unlike -b and -B, which mean the same. Different values,
    // given in the opposite order to the checks, would show a mix-up.
    CommandOptions options = Accept({command, "-T3", "-t2", "@/set.par2"});
    EXPECT_EQ(options.threadLimit, 2u) << command;
    EXPECT_EQ(options.fileThreadLimit, 3u) << command;
  }
}

TEST_F(CommandLineTest, VerifyLeavesTheCreationSettingsAlone) {
  // The fields that create fills with 2000 blocks, a size scheme and 5 percent stay at zero or
  // unset here. The memory limit applies to verify too, and is stored in bytes: 8 MiB is 8388608.
  CommandOptions options = Accept({"v", "-m8", "@/set.par2"});
  EXPECT_EQ(options.jobKind, JobVerify);
  EXPECT_EQ(options.blockCount, 0u);
  EXPECT_EQ(options.sizeScheme, SchemeUnset);
  EXPECT_EQ(options.redundancy, 0u);
  EXPECT_TRUE(options.listedFiles.empty());
  EXPECT_EQ(options.memoryLimit, 8 * kMiB);
}

// One accepted option list, the value to read from the result and what it must be. The values are
// 64 bits wide because a block size of 4294967296 doesn't fit in 32.
struct AcceptCase {
  std::vector<std::string> options;
  std::function<uint64_t(const CommandOptions&)> field;
  uint64_t expected;
};

TEST_F(CommandLineTest, AcceptsNumbersUpToTheirLimits) {
  auto blockCount = [](const CommandOptions& o) -> uint64_t { return o.blockCount; };
  auto blockSize = [](const CommandOptions& o) -> uint64_t { return o.blockSize; };
  // 999 stands for a flag that isn't as it should be. A case that expects 0 for a bare -r or -c
  // therefore fails if the option was ignored, even when the number itself happens to be 0.
  auto redundancy = [](const CommandOptions& o) -> uint64_t { return o.redundancyGiven ? o.redundancy : 999; };
  auto recoveryBlocks = [](const CommandOptions& o) -> uint64_t {
    return o.recoveryBlockCountGiven && !o.redundancyGiven ? o.recoveryBlockCount : 999;
  };
  auto first = [](const CommandOptions& o) -> uint64_t { return o.firstRecoveryBlock; };
  auto fileCount = [](const CommandOptions& o) -> uint64_t { return o.recoveryFileCount; };
  auto scheme = [](const CommandOptions& o) -> uint64_t { return o.sizeScheme; };
  auto memory = [](const CommandOptions& o) -> uint64_t { return o.memoryLimit; };
  auto threads = [](const CommandOptions& o) -> uint64_t { return o.threadLimit; };
  auto fileThreads = [](const CommandOptions& o) -> uint64_t { return o.fileThreadLimit; };
  // The upper limits are accepted here, and the table of rejections tries the numbers just past
  // many of them. -f0 followed by -f7 is allowed, though -f1 -f2 is refused as given twice: a
  // first block of 0 doesn't count as set. Memory is cut instead of refused, so 4096 and
  // 4294967295 MiB both end at 4095 MiB. The row -t4 -T2 appears twice, to read one limit each
  // time.
  const AcceptCase cases[] = {
      {{"-b1"}, blockCount, 1},
      {{"-b32768"}, blockCount, 32768},
      {{"-B100"}, blockCount, 100},
      {{"-s4"}, blockSize, 4},
      {{"-s4294967296"}, blockSize, 4294967296},
      {{"-r"}, redundancy, 0},
      {{"-r0"}, redundancy, 0},
      {{"-r100"}, redundancy, 100},
      {{"-c"}, recoveryBlocks, 0},
      {{"-c32768"}, recoveryBlocks, 32768},
      {{"-f0", "-f7"}, first, 7},
      {{"-f32768"}, first, 32768},
      {{"-n4294967295"}, fileCount, 4294967295},
      {{"-r10", "-n3"}, fileCount, 3},
      {{"-u"}, scheme, SchemeUniform},
      {{"-L"}, scheme, SchemeLimited},
      {{"-m1"}, memory, kMiB},
      {{"-m4095"}, memory, kMemoryCap},
      {{"-m4096"}, memory, kMemoryCap},
      {{"-m4294967295"}, memory, kMemoryCap},
      {{}, threads, 0},
      {{"-t"}, threads, 0},
      {{"-t0"}, threads, 0},
      {{"-t1"}, threads, 1},
      {{"-t65535"}, threads, 65535},
      {{"-t4", "-T2"}, threads, 4},
      {{"-t4", "-T2"}, fileThreads, 2},
      {{"-T"}, fileThreads, 0},
      {{"-T1"}, fileThreads, 1},
      {{"-T65535"}, fileThreads, 65535},
  };
  for (const AcceptCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::vector<std::string> args{"c"};
    // The options go between the operation and the file, because a word after the first file name
    // is taken as a name too.
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("@/a.dat");
    EXPECT_EQ(c.field(Accept(args)), c.expected);
  }
}

TEST_F(CommandLineTest, VerbosityFromRepeatedOptions) {
  // Two steps are the most either way: a third -q or -v changes nothing. Inside one word the
  // second letter counts if it is a small one, so -qq is silence while -qQ is merely quiet and -VV
  // merely verbose. Other letters after the first are ignored, as in -vx.
  const std::pair<std::vector<std::string>, Verbosity> cases[] = {
      {{}, NoiseDefault},
      {{"-q"}, NoiseQuiet},
      {{"-q", "-q"}, NoiseSilence},
      {{"-qq"}, NoiseSilence},
      {{"-q", "-q", "-q"}, NoiseSilence},
      {{"-qQ"}, NoiseQuiet},
      {{"-v"}, NoiseVerbose},
      {{"-V"}, NoiseVerbose},
      {{"-VV"}, NoiseVerbose},
      {{"-vv"}, NoiseVeryVerbose},
      {{"-v", "-v"}, NoiseVeryVerbose},
      {{"-vvv"}, NoiseVeryVerbose},
      {{"-vx"}, NoiseVerbose},
  };
  for (const auto& [options, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(options));
    std::vector<std::string> args{"v"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("@/set.par2");
    EXPECT_EQ(Accept(args).verbosity, expected);
  }
}

TEST_F(CommandLineTest, OperationFromProgramNameOrFirstWord) {
  struct Case {
    std::string program;
    std::string word;  // empty: none given
    JobKind expected;
  };
  // The name is compared without its directory, without regard to case and with one ".exe"
  // removed: "/opt/bin/Dev2IviVad.exe" becomes "dev2ivivad" and implies create. The operation
  // words are accepted in mixed case as well.
  const Case cases[] = {
      {"par2", "c", JobCreate},
      {"par2", "C", JobCreate},
      {"par2", "create", JobCreate},
      {"par2", "CREATE", JobCreate},
      {"/usr/bin/par2", "v", JobVerify},
      {"par2", "Verify", JobVerify},
      {"par2", "r", JobRepair},
      {"par2", "REPAIR", JobRepair},
      {"dev2ivivad", "", JobCreate},
      {"/opt/bin/Dev2IviVad.exe", "", JobCreate},
      {"ZAD2EROVIR.EXE", "", JobVerify},
      {"./vad2erozod", "", JobRepair},
      // Only one ".exe" is cut, so this is no alias and needs the operation word.
      {"zad2erovir.exe.exe", "r", JobRepair},
      {"zad2erovir.exe.exe", "c", JobCreate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.word);
    std::vector<std::string> args;
    // An empty word must be left out rather than passed on, since an empty argument in the place
    // of the operation is refused as an invalid one.
    if (!c.word.empty()) args.push_back(c.word);
    // A set and a source file together make a valid command line for all three operations, so one
    // pair of names serves the whole table.
    args.push_back("@/set.par2");
    args.push_back("@/a.dat");
    ParseResult result = Run(c.program, args);
    ASSERT_TRUE(result.ok) << result.err;
    EXPECT_EQ(result.options.jobKind, c.expected);
  }
}

TEST_F(CommandLineTest, FindsTheRecoveryFileAndItsFormat) {
  struct Case {
    std::string name;
    std::string found;
    FormatVersion format;
  };
  // A name without a known extension is completed: "@/set" finds set.par2, "@/v1" finds v1.PAR,
  // and "@/both" takes the .par2 file although both.par exists. No directory "sub" exists, so
  // "@/./sub/../set" has to be shortened as text, without asking the file system.
  const Case cases[] = {
      {"@/set.par2", "@/set.par2", FormatPar2},
      {"@/set", "@/set.par2", FormatPar2},
      {"@/upper", "@/upper.PAR2", FormatPar2},
      {"@/upper.PAR2", "@/upper.PAR2", FormatPar2},
      {"@/v1", "@/v1.PAR", FormatPar1},
      {"@/v1.PAR", "@/v1.PAR", FormatPar1},
      {"@/old.P07", "@/old.P07", FormatPar1},
      {"@/both", "@/both.par2", FormatPar2},
      {"@/old.par", "", FormatNone},
      {"@/./sub/../set", "@/set.par2", FormatPar2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParseResult result = Run({"r", c.name});
    // FormatNone marks the name that must be refused; there is no file name or format to compare
    // then.
    if (c.format == FormatNone) {
      EXPECT_FALSE(result.ok);
      continue;
    }
    ASSERT_TRUE(result.ok) << result.err;
    EXPECT_EQ(result.options.recoveryFileName, Expand(c.found));
    EXPECT_EQ(result.options.formatVersion, c.format);
  }
}

TEST_F(CommandLineTest, WildcardsExpandToRegularFilesInNameOrder) {
  // "?.dat" matches a.dat, b.dat and the directory x.dat. "nothing*" matches nothing and is
  // dropped without an error, whereas a missing file named without a wildcard is refused. Run is
  // used because the skipped zero.dat prints a line, which Accept would report.
  ParseResult result = Run({"v", "@/set.par2", "@/?.dat", "@/nothing*", "@/z*.dat"});
  ASSERT_TRUE(result.ok) << result.err;
  // x.dat is an empty directory and adds nothing; zero.dat is skipped for its size, whatever the noise level.
  EXPECT_EQ(result.out, Expand("Skipping 0 byte file: @/zero.dat\n"));
  ASSERT_EQ(result.options.listedFiles.size(), 2u);
  EXPECT_EQ(result.options.listedFiles[0].name, Expand("@/a.dat"));
  EXPECT_EQ(result.options.listedFiles[1].name, Expand("@/b.dat"));
}

TEST_F(CommandLineTest, FirstMatchOfAPatternCanBeTheRecoveryFile) {
  // set.par2 is the one name in the directory that this pattern matches.
  CommandOptions options = Accept({"v", "@/s*.par2"});
  EXPECT_EQ(options.recoveryFileName, Expand("@/set.par2"));
}

// The name of a set to be created is never a pattern, whatever it matches: as one that matched
// nothing it would leave a.dat to name the set and protect only b.dat.
TEST_F(CommandLineTest, TheNameOfASetToBeCreatedStandsForItself) {
  // In this directory "my?set.par2" matches nothing and "s*.par2" matches set.par2, so both
  // outcomes of a wrong expansion are covered.
  for (const char* name : {"@/my?set.par2", "@/s*.par2"}) {
    SCOPED_TRACE(name);
    CommandOptions options = Accept({"c", name, "@/a.dat", "@/b.dat"});
    // The 5 characters cut off are ".par2"; the wildcard must still be in the name that remains.
    EXPECT_EQ(options.recoveryFileName, Expand(std::string(name).substr(0, std::string(name).size() - 5)));
    EXPECT_EQ(options.listedFiles.size(), 2u);
  }
}

// A recovery file whose name holds a wildcard, as a set created under such a name has, is taken
// under its own name, not for another file the pattern matches.
TEST_F(CommandLineTest, AnExistingRecoveryFileStandsForItself) {
  if (kWindows) GTEST_SKIP() << "Windows names hold no '?'";
  WriteFile(dir_ / "my?set.par2", "x");
  // This name also matches "my?set.par2", and as '1' sorts before '?', it would be the first match
  // if the argument were expanded.
  WriteFile(dir_ / "my1set.par2", "x");
  CommandOptions options = Accept({"v", "@/my?set.par2", "@/a.dat"});
  EXPECT_EQ(options.recoveryFileName, Expand("@/my?set.par2"));
  ASSERT_EQ(options.listedFiles.size(), 1u);
}

TEST_F(CommandLineTest, ZeroByteFileIsSkippedEvenInSilence) {
  // zero.dat stands before a.dat, so the list must go on past a skipped file. The notice is
  // printed although -q -q otherwise silences the program.
  ParseResult result = Run({"c", "-q", "-q", "@/set.par2", "@/zero.dat", "@/a.dat"});
  ASSERT_TRUE(result.ok) << result.err;
  EXPECT_EQ(result.out, Expand("Skipping 0 byte file: @/zero.dat\n"));
  ASSERT_EQ(result.options.listedFiles.size(), 1u);
}

TEST_F(CommandLineTest, FileNamedTwiceIsListedTwice) {
  // The empty arguments are passed over: they neither become the set's name nor add a file. The
  // file given twice is not merged, so its 100 bytes count twice in the total while the largest
  // size stays 100.
  CommandOptions options = Accept({"c", "", "@/set.par2", "", "@/a.dat", "@/a.dat"});
  ASSERT_EQ(options.listedFiles.size(), 2u);
  EXPECT_EQ(options.listedTotalSize, 200u);
  EXPECT_EQ(options.listedLargestSize, 100u);
}

TEST_F(CommandLineTest, SingleSourceNamesTheSetAfterItself) {
  // a.dat has two roles here: it is the file to protect, and its full name, extension included,
  // becomes the name of the set.
  CommandOptions options = Accept({"c", "-r10", "@/a.dat"});
  EXPECT_EQ(options.recoveryFileName, Expand("@/a.dat"));
  ASSERT_EQ(options.listedFiles.size(), 1u);
  EXPECT_EQ(options.listedFiles[0].name, Expand("@/a.dat"));
  EXPECT_EQ(options.listedTotalSize, 100u);
  EXPECT_EQ(options.redundancy, 10u);
}

TEST_F(CommandLineTest, SetSuffixIsCutWhateverItsCase) {
  EXPECT_EQ(Accept({"c", "@/out.PAR2", "@/a.dat"}).recoveryFileName, Expand("@/out"));
  // ".Par2" is cut at the end of the name and nowhere else, so this one stays whole.
  EXPECT_EQ(Accept({"c", "@/out.Par2.txt", "@/a.dat"}).recoveryFileName, Expand("@/out.Par2.txt"));
}

TEST_F(CommandLineTest, DoubleDashEndsTheOptions) {
  // The text behind the two dashes is not looked at: "--anything" ends the options just as "--"
  // does, and is neither refused as unknown nor taken as the set's name.
  ParseResult result = Run({"c", "--anything", "@/set.par2", "@/a.dat"});
  ASSERT_TRUE(result.ok) << result.err;
  EXPECT_EQ(result.options.verbosity, NoiseDefault);
}

TEST(MemoryLimit, HalfThePhysicalMemoryOrTheRequestCappedAt4095MiB) {
  struct Case {
    uint32_t requestedMiB;
    uint64_t totalPhysical;
    uint32_t expected;
  };
  const uint64_t GiB = uint64_t(1) << 30;
  // A request of 0 means half the physical memory in whole MiB: 3 MiB and 5 bytes halve to about
  // 1.5 MiB, which is cut to 1. Half of 1 MiB would round to nothing and is raised to 1 MiB. A
  // physical size of 0 gives 64 MiB. One byte below 8 GiB still halves to 4095 whole MiB, while 8
  // GiB would give 4096 and is capped. A request other than 0 doesn't depend on the physical size.
  const Case cases[] = {
      {0, GiB, 512 * kMiB},         {0, 0, 64 * kMiB},        {0, 3 * kMiB + 5, kMiB},     {0, kMiB, kMiB},
      {0, 8 * GiB - 1, kMemoryCap}, {0, 8 * GiB, kMemoryCap}, {0, 1024 * GiB, kMemoryCap}, {8, GiB, 8 * kMiB},
      {4095, 0, kMemoryCap},        {4096, 0, kMemoryCap},    {0xFFFFFFFF, 0, kMemoryCap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.requestedMiB << " MiB of " << c.totalPhysical);
    EXPECT_EQ(MemoryLimitBytes(c.requestedMiB, c.totalPhysical), c.expected);
  }
}

TEST(Usage, PrintsTheTwentySevenLines) {
  testing::internal::CaptureStdout();
  PrintUsage();
  // The whole text is compared at once, so a change of spacing or of a line's order in PrintUsage
  // has to be made here as well.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n"
            "Usage:\n"
            "\n"
            "  par2 c(reate) [options] <par2 file> [files] : Create PAR2 files\n"
            "  par2 v(erify) [options] <par2 file> [files] : Verify files using PAR2 file\n"
            "  par2 r(epair) [options] <par2 file> [files] : Repair files using PAR2 files\n"
            "\n"
            "You may also leave out the \"c\", \"v\", and \"r\" commands by using \"dev2ivivad\",\n"
            "\"zad2erovir\", or \"vad2erozod\" instead.\n"
            "\n"
            "Options:\n"
            "\n"
            "  -b<n>  : Set the Block-Count\n"
            "  -s<n>  : Set the Block-Size (Don't use both -b and -s)\n"
            "  -r<n>  : Level of Redundancy (%%)\n"
            "  -c<n>  : Recovery block count (Don't use both -r and -c)\n"
            "  -f<n>  : First Recovery-Block-Number\n"
            "  -u     : Uniform recovery file sizes\n"
            "  -l     : Limit size of recovery files (Don't use both -u and -l)\n"
            "  -n<n>  : Number of recovery files (Don't use both -n and -l)\n"
            "  -m<n>  : Memory (in MB) to use\n"
            "  -v [-v]: Be more verbose\n"
            "  -q [-q]: Be more quiet (-q -q gives silence)\n"
            "  --     : Treat all remaining CommandLine as filenames\n"
            "\n"
            "If you wish to create par2 files for a single source file, you may leave\n"
            "out the name of the par2 file from the command line.\n");
}

TEST(Banner, ThreeLinesEachFollowedByAnEmptyLine) {
  testing::internal::CaptureStdout();
  PrintBanner();
  std::string banner = testing::internal::GetCapturedStdout();
  // rfind with position 0 looks at the start of the text alone, so this checks a prefix and leaves
  // the rest of the line open.
  EXPECT_EQ(banner.rfind("Quillmend version 1.0", 0), 0u);
  std::vector<std::string> lines;
  // Collects the text before each line end, without the line end itself. Anything after the last
  // one would be left out, so the count below is one of finished lines.
  for (size_t start = 0, end; (end = banner.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(banner.substr(start, end - start));
  }
  // Six entries are the three lines and the empty line after each. The text lines have the even
  // indexes 0, 2 and 4, the empty ones 1, 3 and 5.
  ASSERT_EQ(lines.size(), 6u);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].empty(), i % 2 == 1) << lines[i];
}

}  // namespace
