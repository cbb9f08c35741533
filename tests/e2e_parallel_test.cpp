// The worker threads must change nothing that can be observed: the same job run on one CPU (no
// worker thread at all) and on every CPU this process may use leaves byte-identical files and
// prints the same standard output, standard error and exit code. Each case runs twice, each time
// in a fresh directory prepared the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/par1_writer.h"
#include "tests/support/test_support.h"

namespace {

// prefix, the number and suffix: "src3.bin".
std::string NumberedName(const char* prefix, uint32_t number, const char* suffix = "") {
  char name[64];
  std::snprintf(name, sizeof name, "%s%u%s", prefix, number, suffix);
  return name;
}

std::map<std::string, Bytes> FilesIn(const TempDir& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    files[entry.path().filename().string()] = ReadFile(entry.path().string());
  }
  return files;
}

struct Scenario {
  const char* name;
  std::function<void(const TempDir&)> prepare;
  std::vector<std::string> args;
  int exitCode;
};

// Prepares two directories alike, runs the job on one CPU in the first and on all in the second.
void ExpectSameOnOneAndAllCpus(const Scenario& scenario) {
  SCOPED_TRACE(scenario.name);
  TempDir oneCpu, allCpus;
  scenario.prepare(oneCpu);
  scenario.prepare(allCpus);
  RunResult one = RunPar2OnOneCpu(scenario.args, oneCpu.path());
  RunResult all = RunPar2(scenario.args, allCpus.path());
  EXPECT_EQ(one.exitCode, scenario.exitCode) << one.err;
  EXPECT_EQ(all.exitCode, one.exitCode);
  EXPECT_EQ(all.out, one.out);
  EXPECT_EQ(all.err, one.err);
  std::map<std::string, Bytes> oneFiles = FilesIn(oneCpu), allFiles = FilesIn(allCpus);
  ASSERT_EQ(allFiles.size(), oneFiles.size());
  for (const auto& [name, bytes] : oneFiles) {
    ASSERT_TRUE(allFiles.count(name)) << name;
    EXPECT_TRUE(allFiles[name] == bytes) << name << " differs";
  }
}

// Source files of odd sizes; with 1 MiB blocks they fill several groups of engine inputs.
void WriteSources(const TempDir& dir) {
  const size_t sizes[] = {5 * 1048576 + 4099, 3 * 1048576 + 1, 777, 6 * 1048576 - 12345, 2 * 1048576};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    WriteFile(dir / NumberedName("src", uint32_t(i), ".bin"), RandomBytes(sizes[i], uint32_t(100 + i)));
  }
}

const std::vector<std::string> kSources = {"src0.bin", "src1.bin", "src2.bin", "src3.bin", "src4.bin"};

std::vector<std::string> CreateArgs(std::vector<std::string> options) {
  std::vector<std::string> args = {"c"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("set.par2");
  args.insert(args.end(), kSources.begin(), kSources.end());
  return args;
}

// Small files, many of them in each group of blocks.
void WriteSmallFiles(const TempDir& dir) {
  for (uint32_t i = 0; i < 40; ++i) WriteFile(dir / NumberedName("s", i), RandomBytes(1000 + 313 * i, 300 + i));
}

std::vector<std::string> SmallFileArgs(const std::vector<std::string>& options) {
  std::vector<std::string> args = {"c", "-s4096", "-r30"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("set.par2");
  for (uint32_t i = 0; i < 40; ++i) args.push_back(NumberedName("s", i));
  return args;
}

// A set made on every CPU, then damaged: one file gone, one cut short, one with changed bytes.
void WriteDamagedSet(const TempDir& dir) {
  WriteSources(dir);
  ASSERT_EQ(RunPar2(CreateArgs({"-s1048576", "-c20"}), dir.path()).exitCode, 0);
  std::filesystem::remove(dir / "src1.bin");
  std::filesystem::resize_file(dir / "src3.bin", 2 * 1048576 + 999);
  Bytes bytes = ReadFile(dir / "src0.bin");
  for (size_t at = 100; at < bytes.size(); at += 1048576) bytes[at] ^= 0x55;
  WriteFile(dir / "src0.bin", bytes);
}

// The same, its recovery volumes damaged as well: a changed byte in one slice, garbage in front
// of the packets of another, the last one cut short, so that the walks find what they take past
// packets that are not sound.
void WriteSetWithDamagedVolumes(const TempDir& dir) {
  WriteDamagedSet(dir);
  std::vector<std::string> volumes;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.find(".vol") != std::string::npos) volumes.push_back(name);
  }
  std::sort(volumes.begin(), volumes.end());
  ASSERT_GE(volumes.size(), 3u);
  Bytes changed = ReadFile(dir / volumes[0]);
  changed[changed.size() / 2] ^= 1;
  WriteFile(dir / volumes[0], changed);
  Bytes behindGarbage = RandomBytes(5000, 9);
  const Bytes packets = ReadFile(dir / volumes[1]);
  behindGarbage.insert(behindGarbage.end(), packets.begin(), packets.end());
  WriteFile(dir / volumes[1], behindGarbage);
  std::filesystem::resize_file(dir / volumes.back(), std::filesystem::file_size(dir / volumes.back()) - 1000);
}

TEST(ParallelEndToEnd, CreationIsTheSameOnOneCpuAndOnAll) {
  const Scenario scenarios[] = {
      {"one pass", WriteSources, CreateArgs({"-s1048576", "-r40"}), 0},
      {"one pass, small blocks", WriteSources, CreateArgs({"-b3000", "-r7"}), 0},
      {"passes of -m1", WriteSources, CreateArgs({"-s1048576", "-c9", "-m1"}), 0},
      {"many small files", WriteSmallFiles, SmallFileArgs({}), 0},
      {"many small files, two at a time", WriteSmallFiles, SmallFileArgs({"-T2", "-t3"}), 0},
  };
  for (const Scenario& scenario : scenarios) ExpectSameOnOneAndAllCpus(scenario);
}

// Thirty files, scanned while the verdicts of those before them still wait for their digests:
// m17 holds m16's data (blocks of a file found whole just before), m22 has a changed byte, m30 is
// gone, and m35 and m36 have swapped their contents.
void WriteManyFilesSet(const TempDir& dir) {
  for (uint32_t i = 0; i < 30; ++i) WriteFile(dir / NumberedName("m", 10 + i), RandomBytes(20000 + 2111 * i, 500 + i));
  std::vector<std::string> args = {"c", "-s4096", "-r20", "set.par2"};
  for (uint32_t i = 0; i < 30; ++i) args.push_back(NumberedName("m", 10 + i));
  ASSERT_EQ(RunPar2(args, dir.path()).exitCode, 0);
  WriteFile(dir / "m17", ReadFile(dir / "m16"));
  Bytes changed = ReadFile(dir / "m22");
  changed[5000] ^= 1;
  WriteFile(dir / "m22", changed);
  std::filesystem::remove(dir / "m30");
  std::filesystem::rename(dir / "m35", dir / "swap");
  std::filesystem::rename(dir / "m36", dir / "m35");
  std::filesystem::rename(dir / "swap", dir / "m36");
}

// Files larger than a scan's buffer (16 MiB and a block of 1 MiB) and than a group of blocks read
// by the recovery pass, whose reading runs ahead of their MD5s.
const size_t kLargeFileSizes[] = {(40 << 20) + 5, (20 << 20) + 3, (20 << 20) + 7, (19 << 20) + 11};

void WriteLargeFiles(const TempDir& dir) {
  for (uint32_t i = 0; i < std::size(kLargeFileSizes); ++i) {
    WriteFile(dir / NumberedName("L", i), RandomBytes(kLargeFileSizes[i], 700 + i));
  }
}

std::vector<std::string> LargeFileArgs(const std::vector<std::string>& options) {
  std::vector<std::string> args = {"c", "-s1048576"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("set.par2");
  for (uint32_t i = 0; i < std::size(kLargeFileSizes); ++i) args.push_back(NumberedName("L", i));
  return args;
}

// The large files made into a set, then damaged: L0 has a changed byte past its first buffer, L2
// holds the data of L1 (whose verdict may still wait when L2 is scanned), L1 and L3 are whole.
void WriteLargeFilesSet(const TempDir& dir) {
  WriteLargeFiles(dir);
  ASSERT_EQ(RunPar2(LargeFileArgs({"-r25"}), dir.path()).exitCode, 0);
  Bytes changed = ReadFile(dir / "L0");
  changed[(20 << 20) + 99] ^= 1;
  WriteFile(dir / "L0", changed);
  WriteFile(dir / "L2", ReadFile(dir / "L1"));
}

TEST(ParallelEndToEnd, CreationOfLargeFilesIsTheSameOnOneCpuAndOnAll) {
  const Scenario scenarios[] = {
      {"large files", WriteLargeFiles, LargeFileArgs({"-r25"}), 0},
      {"large files, two at a time", WriteLargeFiles, LargeFileArgs({"-r25", "-T2"}), 0},
      // More recovery data than the limit: the files are hashed whole before the passes.
      {"large files in passes", WriteLargeFiles, LargeFileArgs({"-r70", "-m64"}), 0},
      {"large files in passes, two at a time", WriteLargeFiles, LargeFileArgs({"-r70", "-m64", "-T2"}), 0},
  };
  for (const Scenario& scenario : scenarios) ExpectSameOnOneAndAllCpus(scenario);
}

TEST(ParallelEndToEnd, Par2VerifyAndRepairAreTheSameOnOneCpuAndOnAll) {
  const Scenario scenarios[] = {
      {"verify", WriteDamagedSet, {"v", "set.par2"}, 1},
      {"repair", WriteDamagedSet, {"r", "set.par2"}, 0},
      {"repair in chunks of -m1", WriteDamagedSet, {"r", "-m1", "set.par2"}, 0},
      {"repair with damaged volumes", WriteSetWithDamagedVolumes, {"r", "set.par2"}, 0},
      {"verify of many files", WriteManyFilesSet, {"v", "set.par2"}, 1},
      {"verify of many files, two at a time", WriteManyFilesSet, {"v", "-T2", "set.par2"}, 1},
      {"repair of many files", WriteManyFilesSet, {"r", "set.par2"}, 0},
  };
  for (const Scenario& scenario : scenarios) ExpectSameOnOneAndAllCpus(scenario);
}

TEST(ParallelEndToEnd, Par2VerifyAndRepairOfLargeFilesAreTheSameOnOneCpuAndOnAll) {
  const Scenario scenarios[] = {
      {"verify of large files", WriteLargeFilesSet, {"v", "set.par2"}, 1},
      {"repair of large files", WriteLargeFilesSet, {"r", "set.par2"}, 0},
  };
  for (const Scenario& scenario : scenarios) ExpectSameOnOneAndAllCpus(scenario);
}

// 400 blocks of 64 KiB, the second half of them cut off: the rebuild reads each of its 400 inputs
// once, and with worker threads combines the group of the first 256 while it reads the rest. Made
// once and copied into each directory.
void WriteHalfCutSet(const TempDir& dir) {
  static const TempDir made;
  static const bool ready = [] {
    constexpr size_t kBlock = 65536;
    WriteFile(made / "big.bin", RandomBytes(400 * kBlock - 1000, 7));
    if (RunPar2({"c", "-s65536", "-c200", "set.par2", "big.bin"}, made.path()).exitCode != 0) return false;
    std::filesystem::resize_file(made / "big.bin", 200 * kBlock + 1234);
    return true;
  }();
  ASSERT_TRUE(ready);
  for (const auto& entry : std::filesystem::directory_iterator(made.path())) {
    std::filesystem::copy_file(entry.path(), dir / entry.path().filename().string());
  }
}

// A repair run by par2_fault, the n-th call of a kind failing with a permission error.
RunResult RunWithFault(bool oneCpu, const std::string& call, uint64_t n, const TempDir& dir) {
  TempDir markers;
  const std::vector<std::string> args = {call, std::to_string(n), "EACCES", markers / "fired", "r", "set.par2"};
  return oneCpu ? RunProgramOnOneCpu(FaultHarnessPath(), args, dir.path())
                : RunProgram(FaultHarnessPath(), args, dir.path());
}

// The first call of a kind past those a verify makes: a repair makes the same calls up to its
// rebuild (and one open more, that of its lock). Found by bisection: a fault armed at a call the
// verify makes fires, one past them does not.
uint64_t FirstCallPastVerify(const std::string& call, const std::function<void(const TempDir&)>& prepare,
                             const std::string& setName = "set.par2") {
  TempDir dir, markers;
  prepare(dir);
  uint64_t low = 1, high = 1 << 12;
  while (high - low > 1) {
    const uint64_t middle = (low + high) / 2;
    const std::string marker = markers / std::to_string(middle);
    RunProgram(FaultHarnessPath(), {call, std::to_string(middle), "EACCES", marker, "v", setName}, dir.path());
    (FileExists(marker) ? low : high) = middle;
  }
  return high;
}

// Paths of the directory a run was made in, taken out of its messages.
std::string WithoutDirectory(std::string text, const TempDir& dir) {
  const std::string path = dir.path();
  for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at)) text.erase(at, path.size());
  return text;
}

// A read or an open that fails in the middle of the rebuild, while the workers combine the group
// before, ends the run with the same message, exit code and files as on one thread.
TEST(ParallelEndToEnd, AFailedReadOrOpenInTheRebuildIsTheSameOnOneCpuAndOnAll) {
  struct Case {
    const char* call;
    const char* message;
    std::vector<uint64_t> offsets;  // from the first call past those of a verify
  };
  // The rebuild reads every input once, in order; it opens the file aside and then the volumes.
  const Case cases[] = {
      {"read", "Could not read ", {0, 130, 300, 399}},
      {"open", "Could not open ", {1, 9}},
  };
  for (const Case& c : cases) {
    const uint64_t first = FirstCallPastVerify(c.call, WriteHalfCutSet);
    for (uint64_t offset : c.offsets) {
      SCOPED_TRACE(std::string(c.call) + " fails at the call past the verify's " + std::to_string(offset));
      TempDir oneCpu, allCpus;
      WriteHalfCutSet(oneCpu);
      WriteHalfCutSet(allCpus);
      RunResult one = RunWithFault(true, c.call, first + offset, oneCpu);
      RunResult all = RunWithFault(false, c.call, first + offset, allCpus);
      EXPECT_EQ(one.exitCode, 6) << one.out << one.err;
      EXPECT_NE(one.err.find(c.message), std::string::npos) << one.err;
      EXPECT_EQ(all.exitCode, one.exitCode);
      EXPECT_EQ(all.out, one.out);
      EXPECT_EQ(WithoutDirectory(all.err, allCpus), WithoutDirectory(one.err, oneCpu));
      EXPECT_TRUE(FilesIn(allCpus) == FilesIn(oneCpu));
    }
  }
}

// Loading reads ahead of its walk, and a read ahead that fails is left for the walk's own read to
// meet; the reads are the same on one CPU and on all, so a failing read gives the same run. The
// calls fall in the loading of the index file and the first volumes: their headers, their reads
// ahead, and the reads of the packets taken.
TEST(ParallelEndToEnd, AFailedReadInAVerifyIsTheSameOnOneCpuAndOnAll) {
  uint32_t reported = 0;
  for (uint64_t n : {1, 2, 3, 4, 6, 9, 14, 20, 30}) {
    SCOPED_TRACE("read " + std::to_string(n) + " fails");
    TempDir oneCpu, allCpus, markers;
    WriteHalfCutSet(oneCpu);
    WriteHalfCutSet(allCpus);
    const auto args = [&](const std::string& marker) {
      return std::vector<std::string>{"read", std::to_string(n), "EACCES", markers / marker, "v", "set.par2"};
    };
    RunResult one = RunProgramOnOneCpu(FaultHarnessPath(), args("one"), oneCpu.path());
    RunResult all = RunProgram(FaultHarnessPath(), args("all"), allCpus.path());
    EXPECT_TRUE(FileExists(markers / "one") && FileExists(markers / "all"));
    EXPECT_EQ(all.exitCode, one.exitCode);
    EXPECT_EQ(all.out, one.out);
    EXPECT_EQ(WithoutDirectory(all.err, allCpus), WithoutDirectory(one.err, oneCpu));
    reported += one.err.find("Could not read ") != std::string::npos;
  }
  // Some of the failing reads were reads ahead, the others the walk's own or the stores'.
  EXPECT_GT(reported, 0u);
  EXPECT_LT(reported, 9u);
}

// A creation whose read fails while the hashing of the large files before trails the reading
// leaves nothing behind and reports the same on one CPU and on all: in the recovery pass (past its
// first 45 MiB, past 75 MiB and near its end), and, with more recovery data than the limit, in the
// reading of the whole files before the passes.
TEST(ParallelEndToEnd, AFailedReadInTheCreationOfLargeFilesIsTheSameOnOneCpuAndOnAll) {
  const struct {
    std::vector<std::string> options;
    uint64_t read;
  } cases[] = {{{"-r25"}, 50}, {{"-r25"}, 80}, {{"-r25"}, 100}, {{"-r70", "-m64"}, 30}, {{"-r70", "-m64"}, 90}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.front() + ", read " + std::to_string(c.read) + " fails");
    TempDir oneCpu, allCpus, markers;
    WriteLargeFiles(oneCpu);
    WriteLargeFiles(allCpus);
    const auto args = [&](const std::string& marker) {
      std::vector<std::string> harness = {"read", std::to_string(c.read), "EIO", markers / marker};
      const std::vector<std::string> create = LargeFileArgs(c.options);
      harness.insert(harness.end(), create.begin(), create.end());
      return harness;
    };
    RunResult one = RunProgramOnOneCpu(FaultHarnessPath(), args("one"), oneCpu.path());
    RunResult all = RunProgram(FaultHarnessPath(), args("all"), allCpus.path());
    EXPECT_TRUE(FileExists(markers / "one") && FileExists(markers / "all"));
    EXPECT_EQ(one.exitCode, 6) << one.err;
    EXPECT_NE(one.err.find("Could not read "), std::string::npos) << one.err;
    EXPECT_EQ(all.exitCode, one.exitCode);
    EXPECT_EQ(all.out, one.out);
    EXPECT_EQ(WithoutDirectory(all.err, allCpus), WithoutDirectory(one.err, oneCpu));
    EXPECT_EQ(FilesIn(allCpus).size(), std::size(kLargeFileSizes));
    EXPECT_TRUE(FilesIn(allCpus) == FilesIn(oneCpu));
  }
}

// Seven files of odd sizes, two of them lost, rebuilt from two volumes.
void WritePar1Set(const TempDir& dir) {
  std::vector<Par1Protected> files;
  for (uint32_t i = 0; i < 7; ++i) {
    const std::string name = NumberedName("f", i, ".dat");
    files.push_back({std::u16string(name.begin(), name.end()), RandomBytes(2500000 + 77 * i, 200 + i)});
  }
  Par1SetWriter writer(files);
  WriteFile(dir / "set.par", writer.IndexFile());
  WriteFile(dir / "set.p01", writer.Volume(1));
  WriteFile(dir / "set.p02", writer.Volume(2));
  for (uint32_t i = 0; i < files.size(); ++i) {
    if (i == 2 || i == 5) continue;
    WriteFile(dir / NumberedName("f", i, ".dat"), files[i].data);
  }
}

// Sixteen files, read while the verdicts of those before them still wait for their digests: g02
// is gone, g05 and g06 have swapped their contents, g08 holds g07's data (a file matched just
// before), g11 has a changed byte. Of the volumes, loaded the same way, set.p05 has a changed
// byte and set.p06 repeats volume 1.
void WriteManyFilesPar1Set(const TempDir& dir) {
  std::vector<Par1Protected> files;
  for (uint32_t i = 0; i < 16; ++i) {
    const std::string name = NumberedName("g", 10 + i);
    files.push_back({std::u16string(name.begin(), name.end()), RandomBytes(300000 + 4099 * i, 700 + i)});
  }
  Par1SetWriter writer(files);
  WriteFile(dir / "set.par", writer.IndexFile());
  for (uint32_t v = 1; v <= 4; ++v) WriteFile(dir / NumberedName("set.p0", v), writer.Volume(v));
  Bytes damagedVolume = writer.Volume(5);
  damagedVolume[damagedVolume.size() / 2] ^= 1;
  WriteFile(dir / "set.p05", damagedVolume);
  WriteFile(dir / "set.p06", writer.Volume(1));
  for (uint32_t i = 0; i < files.size(); ++i) {
    const uint32_t from = i == 5 ? 6 : i == 6 ? 5 : i == 8 ? 7 : i;
    if (i != 2) WriteFile(dir / NumberedName("g", 10 + i), files[from].data);
  }
  Bytes changed = files[11].data;
  changed[123456] ^= 1;
  WriteFile(dir / "g21", changed);
}

// Files and volumes larger than what a file's MD5 may trail its reading by (16 MiB): h0 has a
// changed byte near its end, h2 holds the data of h1, h1 and h3 are whole.
void WriteLargeFilesPar1Set(const TempDir& dir) {
  const size_t sizes[] = {(24 << 20) + 5, (20 << 20) + 3, (20 << 20) + 7, (18 << 20) + 11};
  std::vector<Par1Protected> files;
  for (uint32_t i = 0; i < std::size(sizes); ++i) {
    const std::string name = NumberedName("h", i);
    files.push_back({std::u16string(name.begin(), name.end()), RandomBytes(sizes[i], 900 + i)});
  }
  Par1SetWriter writer(files);
  WriteFile(dir / "set.par", writer.IndexFile());
  WriteFile(dir / "set.p01", writer.Volume(1));
  WriteFile(dir / "set.p02", writer.Volume(2));
  files[0].data[(22 << 20) + 99] ^= 1;
  files[2].data = files[1].data;
  for (uint32_t i = 0; i < files.size(); ++i) WriteFile(dir / NumberedName("h", i), files[i].data);
}

TEST(ParallelEndToEnd, Par1RepairIsTheSameOnOneCpuAndOnAll) {
  const Scenario scenarios[] = {
      {"repair", WritePar1Set, {"r", "set.par"}, 0},
      {"repair in ranges of -m1", WritePar1Set, {"r", "-m1", "set.par"}, 0},
      {"verify of many files", WriteManyFilesPar1Set, {"v", "set.par"}, 1},
      {"verify of many files, one at a time", WriteManyFilesPar1Set, {"v", "-T1", "set.par"}, 1},
      {"repair of many files", WriteManyFilesPar1Set, {"r", "set.par"}, 0},
  };
  for (const Scenario& scenario : scenarios) ExpectSameOnOneAndAllCpus(scenario);
}

TEST(ParallelEndToEnd, Par1VerifyAndRepairOfLargeFilesAreTheSameOnOneCpuAndOnAll) {
  const Scenario scenarios[] = {
      {"verify of large files", WriteLargeFilesPar1Set, {"v", "set.par"}, 1},
      {"repair of large files", WriteLargeFilesPar1Set, {"r", "set.par"}, 0},
  };
  for (const Scenario& scenario : scenarios) ExpectSameOnOneAndAllCpus(scenario);
}

// The files of a set are read in a piece or two each, the recovery files first, the protected
// files last: a read that fails in the check of one of them, while the verdicts of those before it
// wait for their digests, ends the same run as on one thread, its message after those verdicts.
TEST(ParallelEndToEnd, AFailedReadAmongManyChecksIsTheSameOnOneCpuAndOnAll) {
  // The PAR 2.0 walks read ahead quietly, so their reads are left to the test of a failed read in
  // a verify; those of the PAR 1.0 volumes fail aloud.
  const struct {
    std::function<void(const TempDir&)> prepare;
    const char* setName;
    std::vector<uint64_t> inTheRecoveryFiles;
    std::vector<uint64_t> beforeTheEnd;
  } sets[] = {{WriteManyFilesSet, "set.par2", {}, {26, 17, 9, 4, 1}},
              {WriteLargeFilesSet, "set.par2", {}, {30, 12, 1}},
              {WriteManyFilesPar1Set, "set.par", {2, 5, 9, 13, 20}, {26, 17, 9, 4, 1}}};
  for (const auto& set : sets) {
    const uint64_t past = FirstCallPastVerify("read", set.prepare, set.setName);
    std::vector<uint64_t> failing = set.inTheRecoveryFiles;
    for (uint64_t back : set.beforeTheEnd) failing.push_back(past - back);
    for (uint64_t n : failing) {
      SCOPED_TRACE(std::string(set.setName) + ": read " + std::to_string(n) + " of " + std::to_string(past - 1) +
                   " fails");
      TempDir oneCpu, allCpus, markers;
      set.prepare(oneCpu);
      set.prepare(allCpus);
      const auto args = [&](const std::string& marker) {
        return std::vector<std::string>{"read", std::to_string(n), "EACCES", markers / marker, "v", set.setName};
      };
      RunResult one = RunProgramOnOneCpu(FaultHarnessPath(), args("one"), oneCpu.path());
      RunResult all = RunProgram(FaultHarnessPath(), args("all"), allCpus.path());
      EXPECT_NE(one.err.find("Could not read "), std::string::npos) << one.err;
      EXPECT_EQ(all.exitCode, one.exitCode);
      EXPECT_EQ(all.out, one.out);
      EXPECT_EQ(WithoutDirectory(all.err, allCpus), WithoutDirectory(one.err, oneCpu));
    }
  }
}

}  // namespace
