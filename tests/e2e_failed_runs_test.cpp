// Runs that fail halfway: a fault at the n-th open, create, preallocation, read, write, sync,
// rename, delete or buffer allocation (for every n until the run gets past them all), a kill at
// several points of a repair, and two repairs of one set at once. After each, no file the user had
// is lost or changed, nothing the run created is left but what it keeps on purpose, and a plain
// rerun finishes the job with the same files as a run that never failed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/md5.h"
#include "core/platform.h"
#include "core/system_error.h"
#include "tests/e2e_repair_set.h"
#include "tests/support/par1_writer.h"
#include "tests/support/test_support.h"

namespace {

// Every plain file below a directory by its relative name, with its bytes, and every directory
// below it by its name and a final '/', with no bytes.
using Snapshot = std::map<std::string, Bytes>;

Snapshot Snap(const TempDir& dir) {
  Snapshot files;
  const std::filesystem::path top = PathOf(dir.path());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
    const std::string name = NameOf(entry.path().lexically_relative(top));
    if (entry.is_directory()) files[name + "/"] = {};
    if (entry.is_regular_file()) files[name] = ReadFile(NameOf(entry.path()));
  }
  return files;
}

// The digests of the files' contents, names (and directories) left aside.
std::multiset<Md5Digest> Contents(const Snapshot& files) {
  std::multiset<Md5Digest> contents;
  for (const auto& [name, bytes] : files) {
    if (!name.ends_with('/')) contents.insert(Md5Of(bytes));
  }
  return contents;
}

// True when every file of before is still in after, under some name, byte for byte.
bool NothingLost(const Snapshot& before, const Snapshot& after) {
  std::multiset<Md5Digest> left = Contents(after);
  for (const auto& [name, bytes] : before) {
    auto found = left.find(Md5Of(bytes));
    if (found == left.end()) return false;
    left.erase(found);
  }
  return true;
}

// Where the program's files are: on a file system that keeps files without a name and renames
// without replacing (as the machine's own may), or on a plain one (NFS, CIFS, many FUSE ones),
// where files are named at once and a rename checks the name first.
enum class FileSystem { Native, Plain };

RunResult RunWithFault(const std::string& call, uint64_t n, const std::string& error, const std::string& marker,
                       std::vector<std::string> args, const TempDir& dir, FileSystem fileSystem = FileSystem::Native) {
  args.insert(args.begin(), {call, std::to_string(n), error, marker});
  if (fileSystem == FileSystem::Plain) args.insert(args.begin(), "--plain-fs");
  return RunProgram(FaultHarnessPath(), args, dir.path());
}

// A run with no fault armed.
RunResult RunOn(FileSystem fileSystem, const std::vector<std::string>& args, const TempDir& dir) {
  if (fileSystem == FileSystem::Native) return RunPar2(args, dir.path());
  return RunWithFault("open", 0, "EIO", dir / "never-met", args, dir, fileSystem);
}

// One kind of call, the error it fails with, and the piece of the message that reports it.
struct FaultCase {
  const char* call;
  const char* error;
  const char* message;
};

const FaultCase kFaultCases[] = {
    {"open", "EACCES", "Could not open \""},
    {"create", "ENOSPC", "Could not create \""},
    {"reserve", "ENOSPC", "Could not set size of \""},
    {"read", "EIO", "Could not read "},
    {"write", "ENOSPC", "Could not write "},
    {"write", "EIO", "Could not write "},
    {"sync", "EIO", "Could not flush "},
    {"rename", "EACCES", " cannot be renamed to "},
    {"delete", "EACCES", "Cannot delete "},
    {"allocate", "ENOMEM", "Could not allocate buffer memory.\n"},
};

std::string SystemText(const std::string& error) { return SystemErrorText(SystemErrorCode(error)); }

// What a test runs: the files it starts from, and the command of the run.
struct Scenario {
  std::function<void(const TempDir&)> write;
  std::vector<std::string> args;
};

// Source files and a creation of one index file and three volumes.
Scenario SmallCreate() {
  return {[](const TempDir& dir) {
            WriteFile(dir / "a.dat", RandomBytes(3000, 1));
            WriteFile(dir / "b.dat", RandomBytes(1500, 2));
          },
          {"c", "-s512", "-c5", "set.par2", "a.dat", "b.dat"}};
}

// A PAR 2.0 set with a damaged file, two missing ones (one in directories that are gone too), two
// that swapped names and one moved to a name given on the command line: the repair renames aside,
// renames into place, makes directories, creates, rebuilds and syncs. A rerun of the same command
// line finds the moved file in place.
Scenario SmallPar2Repair() {
  return {[](const TempDir& dir) {
            TestRecoverySet set(512, {{"a.dat", RandomBytes(2048, 11)},
                                      {"b.dat", RandomBytes(1000, 12)},
                                      {"c.dat", RandomBytes(700, 13)},
                                      {"d.dat", RandomBytes(900, 14)},
                                      {"sub/deep/e.dat", RandomBytes(300, 15)},
                                      {"f.dat", RandomBytes(800, 16)}});
            std::filesystem::create_directories(PathOf(dir / "sub/deep"));
            set.WriteAll(dir, "set", {1, 3});
            std::filesystem::rename(PathOf(dir / "f.dat"), PathOf(dir / "moved.bin"));
            Bytes damaged = set.file(0).data;
            damaged[600] ^= 1;
            WriteFile(dir / "a.dat", damaged);
            std::filesystem::remove(dir / "b.dat");
            std::filesystem::remove_all(PathOf(dir / "sub"));
            WriteFile(dir / "c.dat", set.file(3).data);
            WriteFile(dir / "d.dat", set.file(2).data);
          },
          {"r", "set.par2", "moved.bin"}};
}

// The same for a PAR 1.0 set.
Scenario SmallPar1Repair() {
  return {[](const TempDir& dir) {
            std::vector<Par1Protected> files = {{u"a.dat", RandomBytes(2048, 21)},
                                                {u"b.dat", RandomBytes(1000, 22)},
                                                {u"c.dat", RandomBytes(700, 23)},
                                                {u"d.dat", RandomBytes(900, 24)},
                                                {u"e.dat", RandomBytes(500, 25)}};
            Par1SetWriter writer(files);
            WriteFile(dir / "set.par", writer.IndexFile());
            WriteFile(dir / "set.p01", writer.Volume(1));
            WriteFile(dir / "set.p02", writer.Volume(2));
            Bytes damaged = files[0].data;
            damaged[600] ^= 1;
            WriteFile(dir / "a.dat", damaged);
            WriteFile(dir / "c.dat", files[3].data);
            WriteFile(dir / "d.dat", files[2].data);
            WriteFile(dir / "moved.bin", files[4].data);
          },
          {"r", "set.par", "moved.bin"}};
}

// The outcome of the run that never failed.
struct Reference {
  RunResult run;
  Snapshot after;
};

Reference RunOnce(const Scenario& scenario, FileSystem fileSystem = FileSystem::Native) {
  TempDir dir;
  scenario.write(dir);
  Reference reference{RunOn(fileSystem, scenario.args, dir), {}};
  reference.after = Snap(dir);
  return reference;
}

struct FaultParam {
  const char* scenario;
  FaultCase fault;
  FileSystem fileSystem;
};

Scenario ScenarioNamed(const std::string& name) {
  if (name == "create") return SmallCreate();
  if (name == "par2") return SmallPar2Repair();
  return SmallPar1Repair();
}

void PrintTo(const FaultParam& param, std::ostream* out) {
  *out << param.scenario << ": " << param.fault.call << " fails with " << param.fault.error;
}

// The calls a scenario makes only to clean up after a failure, which one fault alone never
// reaches (a creation renames nothing and flushes nothing: its files are named once whole).
bool NeverCalled(const FaultParam& param) {
  const std::string call = param.fault.call;
  if (std::strcmp(param.scenario, "create") == 0) return call == "delete" || call == "rename" || call == "sync";
  return call == "delete";
}

class FaultTest : public testing::TestWithParam<FaultParam> {};

// For n = 1, 2, ... the n-th call fails, until the run no longer reaches an n-th call and succeeds
// as if nothing had been armed.
TEST_P(FaultTest, EveryFailingCallLeavesTheFilesSoundAndARerunFinishes) {
  const FaultParam& param = GetParam();
  const Scenario scenario = ScenarioNamed(param.scenario);
  const bool creation = scenario.args[0] == "c";
  const Reference reference = RunOnce(scenario, param.fileSystem);
  ASSERT_EQ(reference.run.exitCode, 0) << reference.run.out << reference.run.err;
  for (uint64_t n = 1; n < 1000; ++n) {
    SCOPED_TRACE("fault at call " + std::to_string(n));
    TempDir dir;
    TempDir markers;
    scenario.write(dir);
    const Snapshot before = Snap(dir);
    RunResult run =
        RunWithFault(param.fault.call, n, param.fault.error, markers / "fired", scenario.args, dir, param.fileSystem);
    const Snapshot after = Snap(dir);
    if (!FileExists(markers / "fired")) {
      EXPECT_TRUE(n > 1 || NeverCalled(param)) << "the run never met the fault";
      EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
      EXPECT_EQ(run.out, reference.run.out);
      EXPECT_TRUE(after == reference.after);
      return;
    }
    // A failed file operation ends the run with 6, a buffer that could not be had with 8; one
    // that only lost the run a recovery file, or the blocks of a file it could not read, leaves
    // the set not repairable (2) or still repaired (0).
    const bool memory = std::strcmp(param.fault.call, "allocate") == 0;
    const int failed = memory ? 8 : 6;
    if (creation) {
      EXPECT_EQ(run.exitCode, failed) << run.out << run.err;
    } else {
      EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 2 || run.exitCode == failed) << run.exitCode << run.err;
    }
    if (run.exitCode == 2) {
      EXPECT_NE(run.out.find("\nRepair is not possible.\n"), std::string::npos) << run.out;
    }
    if (run.exitCode != 0) {
      EXPECT_NE(run.err.find(param.fault.message), std::string::npos) << run.err;
      if (std::strcmp(param.fault.call, "rename") != 0 && std::strcmp(param.fault.call, "delete") != 0 && !memory) {
        EXPECT_NE(run.err.find(SystemText(param.fault.error)), std::string::npos) << run.err;
      }
    }
    EXPECT_TRUE(NothingLost(before, after)) << run.out << run.err;
    if (creation) {
      EXPECT_TRUE(after == before) << "a failed creation left files behind";
    } else {
      // What is left is what was there (perhaps under another name) or a correct file; a file
      // of zeros under a protected name would be neither.
      std::multiset<Md5Digest> allowed = Contents(before);
      for (const auto& [name, bytes] : reference.after) allowed.insert(Md5Of(bytes));
      for (const auto& [name, bytes] : after) {
        EXPECT_TRUE(allowed.count(Md5Of(bytes))) << name << " was left by the run";
      }
    }
    RunResult rerun = RunOn(param.fileSystem, scenario.args, dir);
    if (run.exitCode == 0) {
      EXPECT_TRUE(after == reference.after);
    } else {
      EXPECT_EQ(rerun.exitCode, 0) << rerun.out << rerun.err;
      if (creation) {
        EXPECT_EQ(rerun.out, reference.run.out);
      }
      EXPECT_TRUE(Snap(dir) == reference.after) << rerun.out;
    }
    if (HasFailure()) return;
  }
  FAIL() << "the run never got past the fault";
}

std::vector<FaultParam> AllFaults(FileSystem fileSystem) {
  std::vector<FaultParam> params;
  for (const char* scenario : {"create", "par2", "par1"}) {
    for (const FaultCase& fault : kFaultCases) params.push_back({scenario, fault, fileSystem});
  }
  return params;
}

std::string FaultName(const testing::TestParamInfo<FaultParam>& info) {
  return std::string(info.param.scenario) + "_" + info.param.fault.call + "_" + info.param.fault.error;
}

INSTANTIATE_TEST_SUITE_P(Calls, FaultTest, testing::ValuesIn(AllFaults(FileSystem::Native)), FaultName);
// Windows names its files at once already, and its renames never replace: it has no other way.
INSTANTIATE_TEST_SUITE_P(PlainFileSystem, FaultTest,
                         testing::ValuesIn(kWindows ? std::vector<FaultParam>{} : AllFaults(FileSystem::Plain)),
                         FaultName);

// A creation that fails by itself deletes the volumes it made; a delete that fails is reported,
// its file is left, and the others are still deleted.
TEST(FailedCleanUp, ADeleteThatFailsIsReportedAndTheOtherFilesStillGo) {
  for (uint64_t n = 1; n < 100; ++n) {
    SCOPED_TRACE("delete " + std::to_string(n) + " fails");
    TempDir dir;
    TempDir markers;
    WriteFile(dir / "x.bin", RandomBytes(40, 14));
    // The two empty volumes at the end of this plan would take one name.
    RunResult run = RunWithFault("delete", n, "EACCES", markers / "fired",
                                 {"c", "-qq", "-s4", "-c10", "-n6", "set.par2", "x.bin"}, dir);
    EXPECT_EQ(run.exitCode, 6);
    const std::string base = CanonicalPath(dir.path()) + platform::kSeparator;
    const std::string refused = "Could not create \"" + base + "set.vol10+0.par2\": " + Texts().exists + "\n";
    const Snapshot left = Snap(dir);
    if (!FileExists(markers / "fired")) {
      EXPECT_GT(n, 1u) << "the creation deleted nothing";
      EXPECT_EQ(run.err, refused);
      EXPECT_EQ(left.size(), 1u);
      return;
    }
    ASSERT_EQ(left.size(), 2u) << run.err;
    std::string kept;
    for (const auto& [name, bytes] : left) {
      if (name != "x.bin") kept = name;
    }
    EXPECT_EQ(run.err, refused + "Cannot delete " + base + kept + "\n");
  }
  FAIL() << "the creation never stopped deleting";
}

// A verify that finds the set repairable says so with exit 1 even when a buffer could not be had
// on the way (a window to scan an extra file in, a piece of a recovery file): less data seen
// can only make a set look less repairable. A verdict that the set is not repairable, or a step
// that failed, is put down to the memory (8).
TEST(FailedVerify, ARepairableVerdictStandsWhenABufferRanShort) {
  // Recovery data for every block, so that the set stays repairable without the moved file.
  auto write = [](const TempDir& dir) {
    TestRecoverySet set(512, {{"a.dat", RandomBytes(2048, 17)}, {"b.dat", RandomBytes(1000, 18)}});
    set.WriteAll(dir, "set", {6});
    Bytes damaged = set.file(0).data;
    damaged[100] ^= 1;
    WriteFile(dir / "a.dat", damaged);
    std::filesystem::rename(PathOf(dir / "b.dat"), PathOf(dir / "moved.bin"));
  };
  const std::vector<std::string> args = {"v", "set.par2", "moved.bin"};
  bool sawBoth = false;
  for (uint64_t n = 1; n < 1000; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    TempDir dir;
    TempDir markers;
    write(dir);
    RunResult run = RunWithFault("allocate", n, "ENOMEM", markers / "fired", args, dir);
    if (!FileExists(markers / "fired")) {
      EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
      EXPECT_TRUE(sawBoth) << "no buffer that ran short left the set repairable";
      return;
    }
    const bool repairable = run.out.find("\nRepair is possible.\n") != std::string::npos;
    const bool ranShort = run.err.find("Could not allocate buffer memory.\n") != std::string::npos;
    sawBoth = sawBoth || (repairable && ranShort);
    // Some buffers are only wanted for speed: without them the run goes on as before.
    EXPECT_EQ(run.exitCode, repairable ? 1 : ranShort ? 8 : 2) << run.out << run.err;
    if (HasFailure()) return;
  }
  FAIL() << "the verify never got past the fault";
}

// Runs the scenario on fresh files, killed at the nth call of this kind, and if it was killed
// has check look at what it left, given the files from before. False when the run got past the
// nth call and ended by itself, which must be with exit code 0.
bool RunKilled(const Scenario& scenario, const char* call, uint64_t n,
               const std::function<void(const TempDir&, const Snapshot&)>& check,
               FileSystem fileSystem = FileSystem::Native) {
  TempDir dir;
  TempDir markers;
  scenario.write(dir);
  const Snapshot before = Snap(dir);
  RunResult run = RunWithFault(call, n, "KILL", markers / "fired", scenario.args, dir, fileSystem);
  if (run.exitCode != kKilledExitCode) {
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    return false;
  }
  check(dir, before);
  return true;
}

// A repair killed at any rename, create, write or flush leaves the files so that a plain rerun
// repairs the set. The files it creates get their names only once whole, so a kill leaves no file
// but those from before and whole ones, and the rerun ends with the files of a run that never
// failed. Where files are named at once, the file being written may be left, and the rerun moves
// it aside next to the files the killed run had moved aside.
void ExpectEveryKilledRepairRerunsWell(FileSystem fileSystem, const char* scenarioName) {
  TempDir probe;
  const bool unnamed = fileSystem == FileSystem::Native && UnnamedFilesWork(probe.path());
  const Scenario scenario = ScenarioNamed(scenarioName);
  const Reference reference = RunOnce(scenario, fileSystem);
  std::multiset<Md5Digest> whole;
  for (const auto& [name, bytes] : reference.after) whole.insert(Md5Of(bytes));
  auto check = [&](const TempDir& dir, const Snapshot& before) {
    const Snapshot left = Snap(dir);
    EXPECT_TRUE(NothingLost(before, left));
    const std::multiset<Md5Digest> kept = Contents(before);
    for (const auto& [name, bytes] : unnamed ? left : Snapshot{}) {
      EXPECT_TRUE(whole.count(Md5Of(bytes)) || kept.count(Md5Of(bytes))) << name << " was left half written";
    }
    RunResult rerun = RunOn(fileSystem, scenario.args, dir);
    EXPECT_EQ(rerun.exitCode, 0) << rerun.out << rerun.err;
    const Snapshot after = Snap(dir);
    EXPECT_TRUE(NothingLost(before, after));
    if (unnamed) {
      EXPECT_TRUE(after == reference.after) << rerun.out;
    }
    for (const auto& [name, bytes] : reference.after) {
      EXPECT_EQ(after.count(name), 1u) << name;
      if (after.count(name) && !name.ends_with(".1")) {
        EXPECT_TRUE(after.at(name) == bytes) << name;
      }
    }
  };
  for (const char* call : {"rename", "create", "reserve", "write", "sync"}) {
    for (uint64_t n = 1; n < 1000; ++n) {
      SCOPED_TRACE(std::string(scenarioName) + (unnamed ? "" : ", files named at once") + ", killed at " + call + " " +
                   std::to_string(n));
      if (!RunKilled(scenario, call, n, check, fileSystem) || testing::Test::HasFailure()) break;
    }
    if (testing::Test::HasFailure()) return;
  }
}

TEST(KilledRepair, APlainRerunRepairs) {
  for (const char* scenario : {"par2", "par1"}) ExpectEveryKilledRepairRerunsWell(FileSystem::Native, scenario);
}

// One target name a link to another target's file, which holds the link's data: the repair moves
// both names aside and the file onto the link's name. Killed at any rename, it leaves no target
// name holding a link that leads nowhere, and a plain rerun repairs the set.
TEST(KilledRepair, ALinkBetweenTargetsNeverLeadsNowhereAfterAKill) {
  if (kWindows) GTEST_SKIP() << "symbolic links are POSIX-only";
  const Scenario scenario{
      [](const TempDir& dir) {
        TestRecoverySet set(512, {{"a.dat", RandomBytes(2048, 26)}, {"b.dat", RandomBytes(1000, 27)}});
        set.WriteAll(dir, "set", {5});
        WriteFile(dir / "a.dat", set.file(1).data);
        std::filesystem::remove(PathOf(dir / "b.dat"));
        std::filesystem::create_symlink("a.dat", PathOf(dir / "b.dat"));
      },
      {"r", "set.par2"}};
  const Reference reference = RunOnce(scenario);
  ASSERT_EQ(reference.run.exitCode, 0) << reference.run.out << reference.run.err;
  for (uint64_t n = 1; n < 100; ++n) {
    SCOPED_TRACE("killed at rename " + std::to_string(n));
    const bool killed = RunKilled(scenario, "rename", n, [&](const TempDir& dir, const Snapshot&) {
      RunResult rerun = RunPar2(scenario.args, dir.path());
      EXPECT_EQ(rerun.exitCode, 0) << rerun.out << rerun.err;
      for (const char* name : {"a.dat", "b.dat"}) {
        EXPECT_FALSE(std::filesystem::is_symlink(PathOf(dir / name))) << name;
        EXPECT_TRUE(ReadFile(dir / name) == reference.after.at(name)) << name;
      }
    });
    if (!killed || HasFailure()) break;
  }
}

TEST(KilledRepair, APlainRerunRepairsOnAPlainFileSystem) {
  if (kWindows) GTEST_SKIP() << "Windows names its files at once already";
  for (const char* scenario : {"par2", "par1"}) ExpectEveryKilledRepairRerunsWell(FileSystem::Plain, scenario);
}

// A creation killed at any point before its finished files are named leaves nothing of the set,
// and a plain rerun creates it as a run that never failed. The files are named one after another
// once all are written: a kill between two of those calls leaves the ones named so far, and the
// rerun refuses them as it refuses any file in its way, so the kills stop at the first naming.
TEST(KilledCreation, LeavesNoFileAndAPlainRerunCreates) {
  TempDir probe;
  if (!UnnamedFilesWork(probe.path())) GTEST_SKIP() << "this system or file system keeps no file without a name";
  const Scenario scenario = SmallCreate();
  const Reference reference = RunOnce(scenario);
  ASSERT_EQ(reference.run.exitCode, 0) << reference.run.err;
  TempDir sources;
  scenario.write(sources);
  // Every set file is created once without a name and named once.
  const uint64_t firstNaming = reference.after.size() - Snap(sources).size() + 1;
  for (const char* call : {"open", "create", "reserve", "read", "write"}) {
    const uint64_t last = std::strcmp(call, "create") == 0 ? firstNaming : 1000;
    for (uint64_t n = 1; n <= last; ++n) {
      SCOPED_TRACE(std::string("killed at ") + call + " " + std::to_string(n));
      const bool killed = RunKilled(scenario, call, n, [&](const TempDir& dir, const Snapshot& before) {
        EXPECT_TRUE(Snap(dir) == before) << "the killed creation left files behind";
        RunResult rerun = RunPar2(scenario.args, dir.path());
        EXPECT_EQ(rerun.exitCode, 0) << rerun.out << rerun.err;
        EXPECT_EQ(rerun.out, reference.run.out);
        EXPECT_TRUE(Snap(dir) == reference.after);
      });
      if (!killed || HasFailure()) break;
    }
    if (HasFailure()) return;
  }
}

// A second repair of a set waits for the first one's lock, then verifies afresh what the first
// one left; verification takes no lock and never waits. The test holds the lock itself, standing
// in for a first repair, puts the damaged file right and lets go. Sets named in upper case lock
// their index file all the same.
TEST(ConcurrentRepair, TheSecondWaitsAndThenFindsTheSetRepaired) {
  struct Case {
    const char* recoveryFile;  // the set's index file, whose lock keeps repairs apart
    const char* namedFile;     // the file the second repair is started with
    // Writes both; returns the good content of a.dat.
    std::function<Bytes(const std::string& index, const std::string& named)> writeDamagedSet;
  };
  auto par2 = [](const std::string& index, const std::string& named) {
    // The volume holds every packet, as the volumes this program makes do.
    TestRecoverySet set(512, {{"a.dat", RandomBytes(2048, 31)}});
    WriteFile(index, set.IndexPackets());
    WriteFile(named, Concat({set.VolumePackets(0, 2), set.IndexPackets()}));
    return set.file(0).data;
  };
  auto par1 = [](const std::string& index, const std::string& named) {
    Par1SetWriter writer({{u"a.dat", RandomBytes(2048, 32)}});
    WriteFile(index, writer.IndexFile());
    WriteFile(named, writer.Volume(1));
    return RandomBytes(2048, 32);
  };
  const Case cases[] = {{"set.par2", "set.vol0+2.par2", par2},
                        {"set.PAR2", "set.vol0+2.PAR2", par2},
                        {"set.par", "set.p01", par1},
                        {"set.PAR", "set.P01", par1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recoveryFile);
    TempDir dir;
    const Bytes good = c.writeDamagedSet(dir / c.recoveryFile, dir / c.namedFile);
    Bytes damaged = good;
    damaged[5] ^= 1;
    WriteFile(dir / "a.dat", damaged);
    const std::vector<std::string> names = NamesIn(dir);

    platform::FileHandle held = platform::kNoHandle;
    ASSERT_EQ(platform::OpenForReading(dir / c.recoveryFile, held), 0);
    ASSERT_EQ(platform::LockExclusive(held, true), 0);
    RunResult verify = RunPar2({"v", c.recoveryFile}, dir.path());
    EXPECT_EQ(verify.exitCode, 1) << verify.out << verify.err;
    EXPECT_EQ(verify.out.find("Waiting"), std::string::npos);

    BackgroundRun second(Par2Path(), {"r", c.namedFile}, dir.path());
    const std::string waiting = "Waiting for another repair of \"" + std::string(c.recoveryFile) + "\" to finish.\n";
    // Up to two minutes, for a loaded machine or an instrumented build; the wait ends once the line is there.
    for (int i = 0; i < 24000 && second.OutputSoFar().find(waiting) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_NE(second.OutputSoFar().find(waiting), std::string::npos) << second.OutputSoFar();
    EXPECT_EQ(NamesIn(dir), names);
    WriteFile(dir / "a.dat", good);
    platform::Close(held);
    RunResult run = second.Wait();
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("All files are correct, repair is not required.\n"), std::string::npos) << run.out;
    EXPECT_EQ(NamesIn(dir), names);
  }
}

}  // namespace
