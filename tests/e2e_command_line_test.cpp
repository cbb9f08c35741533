#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/platform.h"
#include "entry/banner.h"
#include "entry/command_line.h"
#include "job/exit_code.h"
#include "tests/support/test_support.h"

namespace {

std::string Captured(void (*print)()) {
  testing::internal::CaptureStdout();
  print();
  return testing::internal::GetCapturedStdout();
}

std::string BannerText() { return Captured(PrintBanner); }
std::string BannerAndUsage() { return BannerText() + Captured(PrintUsage); }

std::vector<std::string> NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A run directory with a few small files. In arguments and expected texts "@" stands for its path
// as the program sees it (the current directory with links resolved).
class CommandLineEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "a.dat", RandomBytes(1000, 7));
    WriteFile(dir_ / "notes.txt", "notes");
    root_ = NameOf(std::filesystem::canonical(PathOf(dir_.path())));
  }

  // "@/" is the run directory and the platform's separator.
  std::string Expand(const std::string& text) const {
    std::string expanded;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text.compare(i, 2, "@/") == 0) {
        expanded += root_ + platform::kSeparator;
        ++i;
      } else {
        expanded += text[i];
      }
    }
    return expanded;
  }

  // Runs args and expects a rejected command line: the message on standard error; the optional
  // lines, then banner and usage on standard output; exit 3; and no file added or removed.
  void ExpectRejected(const std::vector<std::string>& args, const std::string& message,
                      const std::string& outputBefore = "") {
    SCOPED_TRACE(testing::PrintToString(args));
    std::vector<std::string> before = NamesIn(dir_.path());
    RunResult result = RunPar2(args, dir_.path());
    EXPECT_EQ(result.err, Expand(message) + "\n");
    EXPECT_EQ(result.out, Expand(outputBefore) + BannerAndUsage());
    EXPECT_EQ(result.exitCode, ExitBadArguments);
    EXPECT_EQ(NamesIn(dir_.path()), before);
  }

  // The built program under another name, in the run directory.
  std::string LinkProgramAs(const std::string& name) {
    std::string link = dir_ / name;
    if (!FileExists(link)) AliasProgram(Par2Path(), link);
    return link;
  }

  TempDir dir_;
  std::string root_;
};

TEST_F(CommandLineEndToEnd, RejectedLinePrintsMessageBannerAndUsage) {
  ExpectRejected({}, "Not enough command line arguments.");
  ExpectRejected({"c"}, "Not enough command line arguments.");
  ExpectRejected({"creates", "a.dat"}, "Invalid operation specified: creates");
  ExpectRejected({"c", "-b32769", "a.dat"}, "Invalid block count option: -b32769");
  ExpectRejected({"c", "-r10", "-c5", "a.dat"}, "Cannot specify both recovery block count and redundancy.");
  ExpectRejected({"c", "set.par2"}, "You must specify a list of files when creating.");
  ExpectRejected({"v", "-tx", "set.par2"}, "Invalid thread option: -tx");
  ExpectRejected({"r", "-T1", "-T1", "set.par2"}, "Cannot specify file thread limit twice.");
}

// What a run prints and the files it leaves, for comparing runs with different thread options.
struct Transcript {
  std::vector<RunResult> runs;
  std::vector<std::pair<std::string, Bytes>> files;
};

// Creates a set of two files, damages one and loses the other, verifies and repairs, every
// command with the same extra options.
Transcript CreateDamageRepair(const std::vector<std::string>& options) {
  TempDir dir;
  WriteFile(dir / "a.dat", RandomBytes(50000, 21));
  WriteFile(dir / "b.dat", RandomBytes(30000, 22));
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin() + 1, options.begin(), options.end());
    return RunPar2(args, dir.path());
  };
  Transcript transcript;
  transcript.runs.push_back(run({"c", "-s4096", "-c12", "set.par2", "a.dat", "b.dat"}));
  Bytes damaged = ReadFile(dir / "a.dat");
  damaged[7000] ^= 1;
  WriteFile(dir / "a.dat", damaged);
  std::filesystem::remove(dir / "b.dat");
  transcript.runs.push_back(run({"v", "set.par2"}));
  transcript.runs.push_back(run({"r", "set.par2"}));
  for (const std::string& name : NamesIn(dir.path())) transcript.files.emplace_back(name, ReadFile(dir / name));
  return transcript;
}

TEST(ThreadOptions, ChangeNoByteAndNoLine) {
  const Transcript plain = CreateDamageRepair({});
  ASSERT_EQ(plain.runs.size(), 3u);
  EXPECT_EQ(plain.runs[2].exitCode, 0) << plain.runs[2].out << plain.runs[2].err;
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{"-t1"}, {"-t2"}, {"-T1"}, {"-t2", "-T1"}, {"-t0", "-T0"}}) {
    SCOPED_TRACE(testing::PrintToString(options));
    const Transcript other = CreateDamageRepair(options);
    for (size_t i = 0; i < plain.runs.size(); ++i) {
      EXPECT_EQ(other.runs[i].exitCode, plain.runs[i].exitCode) << i;
      EXPECT_EQ(other.runs[i].out, plain.runs[i].out) << i;
      EXPECT_EQ(other.runs[i].err, plain.runs[i].err) << i;
    }
    EXPECT_TRUE(other.files == plain.files);
  }
}

TEST_F(CommandLineEndToEnd, SilenceDoesNotHideAFailedParse) {
  ExpectRejected({"c", "-q", "-q", "-x", "a.dat"}, "Invalid option specified: -x");
}

TEST_F(CommandLineEndToEnd, OptionAfterAFileNameIsAFileName) {
  ExpectRejected({"c", "set.par2", "-v", "a.dat"}, "The source file does not exist: @/-v");
}

TEST_F(CommandLineEndToEnd, RecoveryFileIsProbedWithTheSetSuffixes) {
  ExpectRejected({"v", "set"}, "The recovery file does not exist: @/set");
  ExpectRejected({"v", "notes.txt"}, "The recovery file does not exist: @/notes.txt");
}

// A verify or repair says that an extra file named is not there and goes on without it: a repair
// that failed may have moved it to its target name, and the same command line must still finish
// the job. The recovery file is probed with its suffixes all the same.
TEST_F(CommandLineEndToEnd, AMissingExtraFileIsLeftOutOfAVerifyOrRepair) {
  ASSERT_EQ(RunPar2({"c", "-qq", "set.par2", "a.dat"}, dir_.path()).exitCode, 0);
  for (const char* operation : {"v", "r"}) {
    SCOPED_TRACE(operation);
    RunResult run = RunPar2({operation, "-q", "set", "gone"}, dir_.path());
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err, Expand("The source file does not exist: @/gone\n"));
  }
}

TEST_F(CommandLineEndToEnd, WildcardsMatchRegularFilesOnly) {
  WriteFile(dir_ / "b.dat", "");
  WriteFile(dir_ / "c.dat", "");
  MakeDirectory(dir_ / "d.dat");
  ExpectRejected({"c", "set.par2", "*.dat", "[a].dat", "none*"}, "The source file does not exist: @/[a].dat",
                 "Skipping 0 byte file: @/b.dat\nSkipping 0 byte file: @/c.dat\n");
  std::filesystem::remove(dir_ / "a.dat");
  ExpectRejected({"c", "set.par2", "?.dat"}, "You must specify a list of files when creating.",
                 "Skipping 0 byte file: @/b.dat\nSkipping 0 byte file: @/c.dat\n");
}

// A wildcard matches names as the file system compares them: letter case counts only where it
// counts there.
TEST_F(CommandLineEndToEnd, WildcardsMatchAsTheFileSystemComparesNames) {
  if (!kWindows) {
    ExpectRejected({"c", "set.par2", "*.DAT"}, "You must specify a list of files when creating.");
    return;
  }
  RunResult run = RunPar2({"c", "-c1", "set.par2", "*.DAT"}, dir_.path());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Opening: a.dat\n"), std::string::npos) << run.out;
}

TEST_F(CommandLineEndToEnd, ProgramNameChoosesTheOperation) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"ZAD2EROVIR.EXE", {}, "You must specify a Recovery file."},
      {"zad2erovir", {"-r10"}, "Cannot specify redundancy unless creating."},
      {"Vad2Erozod.exe", {"-b5"}, "Cannot specify block count unless creating."},
      {"dev2ivivad", {"-r10"}, "You must specify a Recovery file."},
      // Only one ".exe" is cut: no alias, so the operation word is needed.
      {"zad2erovir.exe.exe", {}, "Not enough command line arguments."},
      {"zad2erovir.exe.exe", {"-r10", "a.dat"}, "Invalid operation specified: -r10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string program = LinkProgramAs(c.name);
    RunResult result = RunProgram(program, c.args, dir_.path());
    EXPECT_EQ(result.err, c.message + "\n");
    EXPECT_EQ(result.out, BannerAndUsage());
    EXPECT_EQ(result.exitCode, ExitBadArguments);
  }
}

// Each alias runs its own job: create a set, verify it intact (0) and damaged (1), repair it (0).
TEST_F(CommandLineEndToEnd, AliasesRunTheirJobs) {
  const Bytes original = ReadFile(dir_ / "a.dat");
  struct Step {
    std::string alias;
    std::vector<std::string> args;
    int exitCode;
  };
  const Step steps[] = {
      {"dev2ivivad", {"-q", "-q", "-b4", "-r25", "set.par2", "a.dat"}, ExitOk},
      {"ZAD2EROVIR.EXE", {"-q", "-q", "set.par2"}, ExitOk},
      {"damage", {}, 0},
      {"ZAD2EROVIR.EXE", {"-q", "-q", "set"}, ExitRepairable},
      {"Vad2Erozod.exe", {"-q", "-q", "set.par2"}, ExitOk},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.alias);
    if (step.alias == "damage") {
      Bytes damaged = original;
      damaged[10] ^= 0xFF;
      WriteFile(dir_ / "a.dat", damaged);
      continue;
    }
    RunResult result = RunProgram(LinkProgramAs(step.alias), step.args, dir_.path());
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exitCode, step.exitCode);
  }
  EXPECT_EQ(ReadFile(dir_ / "a.dat"), original);
  EXPECT_TRUE(FileExists(dir_ / "a.dat.1"));  // the damaged copy, moved aside
}

// What follows the banner belongs to the job; here only the banner and the accepted line matter.
TEST_F(CommandLineEndToEnd, QuietKeepsTheBannerAndSilenceDropsIt) {
  RunResult quiet = RunPar2({"c", "-q", "-b1", "-r0", "set.par2", "a.dat"}, dir_.path());
  EXPECT_NE(quiet.exitCode, ExitBadArguments) << quiet.err;
  EXPECT_EQ(quiet.out.rfind(BannerText(), 0), 0u) << quiet.out;

  TempDir other;
  WriteFile(other / "a.dat", RandomBytes(1000, 7));
  RunResult silent = RunPar2({"c", "-q", "-q", "-b1", "-r0", "set.par2", "a.dat"}, other.path());
  EXPECT_NE(silent.exitCode, ExitBadArguments) << silent.err;
  EXPECT_EQ(silent.out, "");
}

}  // namespace
