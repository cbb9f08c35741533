// Sets as other programs may write them, and sets crafted to do harm: packets in any order and
// file, unknown packets and garbage, files without slice checksums or outside the recovery data,
// stored names that need escaping, target names that are not files, a block size or block count
// that cannot be handled, and recovery slices whose first choice cannot solve the lost blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "core/system_error.h"
#include "rs/galois.h"
#include "tests/e2e_repair_set.h"
#include "tests/support/test_support.h"

namespace {

using Names = std::vector<std::string>;

bool Has(const RunResult& run, const std::string& text) { return run.out.find(text) != std::string::npos; }

TEST(ForeignSet, PacketsInAnyOrderAndFileAmongGarbageAndUnknownTypes) {
  TempDir dir;
  TestRecoverySet set(512, {{"a.dat", RandomBytes(3000, 31)}, {"b.dat", RandomBytes(1500, 32)}});
  Bytes garbage = RandomBytes(1000, 33);
  WriteFile(dir / "set.par2", Concat({garbage, set.ChecksumPacket(1), set.Packet("Unknown", Bytes(12, 7)),
                                      set.DescriptionPacket(0), RandomBytes(5, 34)}));
  WriteFile(dir / "set.vol0+1.par2", Concat({set.RecoveryPacket(0), set.DescriptionPacket(1), set.MainPacket()}));
  WriteFile(dir / "set.vol1+1.par2", Concat({set.ChecksumPacket(0), set.RecoveryPacket(1), Bytes(63, 0)}));
  WriteFile(dir / "a.dat", set.file(0).data);
  WriteFile(dir / "b.dat", set.file(1).data);
  RunResult run = RunPar2({"v", "set.par2"}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run, "Loaded 2 new packets\n")) << run.out;
  EXPECT_TRUE(Has(run, "Loaded 3 new packets including 1 recovery blocks\n"));
  EXPECT_TRUE(Has(run, "Loaded 2 new packets including 1 recovery blocks\n"));
  EXPECT_TRUE(Has(run, "All files are correct, repair is not required.\n"));
}

TEST(ForeignSet, RecoveryFilesWithoutPacketsAreReported) {
  TempDir dir;
  TestRecoverySet set(512, {{"a.dat", RandomBytes(600, 35)}});
  set.WriteAll(dir, "set", {2});
  WriteFile(dir / "set.empty.par2", Bytes{});
  WriteFile(dir / "set.short.par2", Bytes(63, 'P'));
  RunResult run = RunPar2({"v", "set.par2"}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run, "Loading \"set.empty.par2\".\nNo new packets found\n")) << run.out;
  EXPECT_TRUE(Has(run, "Loading \"set.short.par2\".\nNo new packets found\n"));
}

// Packets that do not fit the main packet's block size are reported and left out.
TEST(ForeignSet, WronglySizedPacketsAreDiscarded) {
  TempDir dir;
  TestRecoverySet set(512, {{"a.dat", RandomBytes(1500, 37)}, {"b.dat", RandomBytes(700, 38)}});
  TestRecoverySet largerBlocks(516, {{"a.dat", set.file(0).data}});
  Bytes wideSlice = largerBlocks.RecoveryPacket(7);
  Bytes body(wideSlice.begin() + 64, wideSlice.end());
  Bytes checksums = set.ChecksumPacket(1);
  Bytes fourEntries(checksums.begin() + 64, checksums.end());
  fourEntries.resize(fourEntries.size() + 3 * 20, 0);
  WriteFile(dir / "set.par2",
            Concat({set.MainPacket(), set.DescriptionPacket(0), set.ChecksumPacket(0), set.DescriptionPacket(1),
                    set.Packet("IFSC", fourEntries), set.Packet("RecvSlic", body), set.RecoveryPacket(0)}));
  WriteFile(dir / "a.dat", set.file(0).data);
  WriteFile(dir / "b.dat", set.file(1).data);
  RunResult run = RunPar2({"v", "set.par2"}, dir.path());
  EXPECT_EQ(run.exitCode, 6) << run.out << run.err;
  EXPECT_NE(run.err.find("Incorrect sized recovery block for exponent 7 discarded\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Incorrectly sized verification packet for \"b.dat\" discarded\n"), std::string::npos);
  EXPECT_NE(run.err.find("No details available for recoverable file number"), std::string::npos);
  EXPECT_TRUE(Has(run, "Target: \"a.dat\" - found.\n")) << run.out;
}

TEST(ForeignSet, AnotherSetsPacketsAreIgnored) {
  TempDir dir;
  TestRecoverySet set(512, {{"a.dat", RandomBytes(2000, 41)}});
  TestRecoverySet other(512, {{"z.dat", RandomBytes(2000, 42)}});
  WriteFile(dir / "set.par2", Concat({set.IndexPackets(), other.IndexPackets(), set.RecoveryPacket(0)}));
  WriteFile(dir / "a.dat", set.file(0).data);
  RunResult run = RunPar2({"v", "set.par2"}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run, "Loaded 5 new packets including 1 recovery blocks\n")) << run.out;
  EXPECT_TRUE(Has(run, "There are 1 recoverable files and 0 other files.\n"));
}

TEST(ForeignSet, FileWithoutSliceChecksumsIsMatchedWholeAndRebuilt) {
  TempDir dir;
  TestRecoverySet set(512, {{"a.dat", RandomBytes(2048, 51)}, {"plain.dat", RandomBytes(1000, 52), true, false}});
  set.WriteAll(dir, "set", {2});
  RunResult intact = RunPar2({"v", "set.par2"}, dir.path());
  EXPECT_EQ(intact.exitCode, 0) << intact.out << intact.err;
  EXPECT_TRUE(Has(intact, CanonicalPath(dir / "plain.dat") + " is a perfect match for plain.dat\n")) << intact.out;

  std::filesystem::remove(dir / "plain.dat");
  RunResult repair = RunPar2({"r", "set.par2"}, dir.path());
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_EQ(ReadFile(dir / "plain.dat"), set.file(1).data);
}

// An empty file has no blocks: it is recognised whole, and a missing one is created empty without
// any recovery block.
TEST(ForeignSet, MissingEmptyFileIsCreated) {
  TempDir dir;
  TestRecoverySet set(512, {{"a.dat", RandomBytes(1024, 55)}, {"empty.dat", {}, true, false}});
  set.WriteAll(dir, "set", {1});
  std::filesystem::remove(dir / "empty.dat");
  RunResult repair = RunPar2({"r", "set.par2"}, dir.path());
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_TRUE(Has(repair, "Target: \"empty.dat\" - missing.\n")) << repair.out;
  EXPECT_TRUE(Has(repair, "None of the recovery blocks will be used for the repair.\n"));
  EXPECT_TRUE(Has(repair, Native("/empty.dat is a perfect match for empty.dat\n")));
  EXPECT_TRUE(Has(repair, "\nRepair complete.\n"));
  EXPECT_TRUE(FileExists(dir / "empty.dat"));
  EXPECT_EQ(FileSizeOnDisk(dir / "empty.dat"), 0u);
}

// Files alike that are matched only whole (empty ones, and copies of one content) are each taken
// for their own record, whatever the order of their file ids: an intact set is found intact, and
// a repair that creates them all finds them where it put them.
TEST(ForeignSet, FilesAlikeMatchedWholeAreEachTakenForTheirOwn) {
  TempDir dir;
  const Bytes same = RandomBytes(700, 57);
  std::vector<TestSourceFile> files = {
      {"a.dat", RandomBytes(1024, 56)}, {"same1", same, true, false}, {"same2", same, true, false}};
  for (char c = '0'; c < '6'; ++c) files.push_back({std::string("e") + c, {}, true, false});
  TestRecoverySet set(512, files);
  set.WriteAll(dir, "set", {4});
  auto ownMatches = [&](const RunResult& run) {
    for (size_t i = 1; i < files.size(); ++i) {
      const std::string& name = files[i].name;
      EXPECT_TRUE(Has(run, Native("/" + name) + " is a perfect match for " + name + "\n")) << run.out;
    }
  };
  RunResult intact = RunPar2({"v", "set.par2"}, dir.path());
  EXPECT_EQ(intact.exitCode, 0) << intact.out << intact.err;
  ownMatches(intact);

  for (size_t i = 1; i < files.size(); ++i) std::filesystem::remove(dir / files[i].name);
  RunResult repair = RunPar2({"r", "set.par2"}, dir.path());
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_TRUE(Has(repair, "\nRepair complete.\n")) << repair.out;
  ownMatches(repair);
  EXPECT_EQ(RunPar2({"v", "set.par2"}, dir.path()).exitCode, 0);
}

// A target with slice checksums cut to nothing is damaged, and never taken for an empty file of
// the set: that one stays intact under its own name, or is made anew when it is missing too.
TEST(ForeignSet, AnEmptiedTargetIsNotTakenForAnEmptyFile) {
  for (bool emptyFileThere : {true, false}) {
    SCOPED_TRACE(emptyFileThere ? "e.dat there" : "e.dat missing");
    TempDir dir;
    TestRecoverySet set(512, {{"a.dat", RandomBytes(1024, 58)}, {"e.dat", {}, true, false}});
    set.WriteAll(dir, "set", {4});
    WriteFile(dir / "a.dat", Bytes{});
    if (!emptyFileThere) std::filesystem::remove(dir / "e.dat");
    RunResult verify = RunPar2({"v", "set.par2"}, dir.path());
    EXPECT_EQ(verify.exitCode, 1) << verify.out << verify.err;
    EXPECT_FALSE(Has(verify, Native("/a.dat") + " is a perfect match")) << verify.out;
    EXPECT_EQ(Has(verify, "1 file(s) are ok.\n"), emptyFileThere) << verify.out;
    EXPECT_FALSE(Has(verify, "have the wrong name")) << verify.out;
    RunResult repair = RunPar2({"r", "set.par2"}, dir.path());
    EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
    EXPECT_EQ(ReadFile(dir / "a.dat"), set.file(0).data);
    EXPECT_EQ(FileSizeOnDisk(dir / "e.dat"), 0u);
    EXPECT_FALSE(FileExists(dir / "e.dat.1"));
    EXPECT_EQ(RunPar2({"v", "set.par2"}, dir.path()).exitCode, 0);
  }
}

// Files listed after the recoverable ones are compared whole and reported, but neither count
// towards the verdict nor are touched by a repair.
TEST(ForeignSet, NonRecoverableFilesNeverDecideTheOutcome) {
  TempDir dir;
  TestRecoverySet set(512, {{"a.dat", RandomBytes(2048, 61)}, {"extra.txt", RandomBytes(700, 62), false}});
  set.WriteAll(dir, "set", {1});
  Bytes damagedExtra = set.file(1).data;
  damagedExtra[0] ^= 1;
  WriteFile(dir / "extra.txt", damagedExtra);
  RunResult intact = RunPar2({"r", "set.par2"}, dir.path());
  EXPECT_EQ(intact.exitCode, 0) << intact.out << intact.err;
  EXPECT_TRUE(Has(intact, "There are 1 recoverable files and 1 other files.\n"));
  EXPECT_TRUE(Has(intact, "Target: \"extra.txt\" - damaged.\n")) << intact.out;
  EXPECT_TRUE(Has(intact, "All files are correct, repair is not required.\n"));
  EXPECT_EQ(ReadFile(dir / "extra.txt"), damagedExtra);

  WriteFile(dir / "extra.txt", set.file(1).data);
  Bytes damaged = set.file(0).data;
  damaged[10] ^= 1;
  WriteFile(dir / "a.dat", damaged);
  RunResult verify = RunPar2({"v", "set.par2"}, dir.path());
  EXPECT_EQ(verify.exitCode, 1) << verify.out << verify.err;
  EXPECT_TRUE(Has(verify, "Target: \"extra.txt\" - found.\n"));
  EXPECT_TRUE(Has(verify, "1 file(s) exist but are damaged.\n")) << verify.out;
  EXPECT_FALSE(Has(verify, "file(s) are ok."));

  std::filesystem::remove(dir / "extra.txt");
  std::filesystem::create_directory(dir / "extra.txt");
  RunResult unusable = RunPar2({"r", "set.par2"}, dir.path());
  EXPECT_EQ(unusable.exitCode, 0) << unusable.out << unusable.err;
  EXPECT_TRUE(Has(unusable, "Target: \"extra.txt\" - not a plain file, cannot be used.\n")) << unusable.out;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "extra.txt"));
}

// A stored name reaches no other directory, keeps every other byte the file system allows, and is
// shown with its control bytes spelled out.
TEST(ForeignSet, StoredNamesAreEscapedIntoTheRecoveryDirectory) {
  TempDir dir;
  TestRecoverySet set(512, {{"sub//x:y\x01.dat", RandomBytes(1200, 71)}});
  WriteFile(dir / "set.par2",
            Concat({set.IndexPackets(), set.RecoveryPacket(0), set.RecoveryPacket(1), set.RecoveryPacket(2)}));
  RunResult run = RunPar2({"r", "set.par2"}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  // Windows reserves ':' and the control bytes too.
  const std::string local = kWindows ? "sub2F2Fx3Ay01.dat" : "sub2F2Fx:y\x01.dat";
  const std::string shown = kWindows ? "sub2F2Fx3Ay01.dat" : "sub2F2Fx:y\\x01.dat";
  EXPECT_TRUE(Has(run, "Target: \"" + shown + "\" - missing.\n")) << run.out;
  EXPECT_EQ(ReadFile(dir / local), set.file(0).data);
  EXPECT_EQ(NamesIn(dir), (Names{"set.par2", local}));
}

// What holds a target name without being a plain file.
// Something under a target name that is not a plain file is never opened, renamed or replaced, so
// the file cannot be put there: verify says so, and repair agrees with it instead of failing
// halfway with "File exists".
TEST(CraftedSet, TargetHeldByWhatIsNotAFileIsNotRepairable) {
  for (Blocker blocker : Blockers()) {
    SCOPED_TRACE(int(blocker));
    TempDir dir;
    TestRecoverySet set(512, {{"a.dat", RandomBytes(1024, 81)}, {"b.dat", RandomBytes(700, 82)}});
    set.WriteAll(dir, "set", {3});
    PutBlocker(dir, "a.dat", blocker);
    const Names before = NamesIn(dir);
    for (const char* operation : {"v", "r"}) {
      RunResult run = RunPar2({operation, "set.par2"}, dir.path());
      EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(Has(run, "Target: \"a.dat\" - not a plain file, cannot be used.\n")) << run.out;
      EXPECT_TRUE(Has(run, "\nRepair is not possible.\n1 file(s) cannot be created under their own names.\n"))
          << run.out;
      EXPECT_EQ(NamesIn(dir), before);
    }
    if (blocker == Blocker::Directory) {
      EXPECT_EQ(ReadFile(dir / "a.dat" + "/inside"), Bytes({'k', 'e', 'e', 'p'}));
    }
  }
}

// A stored name too long for the file system: the system's own reason is shown, and the file
// counts as one that cannot be put in place.
TEST(CraftedSet, TargetNameTooLongForTheFileSystemShowsTheSystemsReason) {
  TempDir dir;
  const std::string name(300, 'n');
  TestRecoverySet set(512, {{name, RandomBytes(1024, 84)}});
  WriteFile(dir / "set.par2", Concat({set.IndexPackets(), set.RecoveryPacket(0), set.RecoveryPacket(1)}));
  RunResult run = RunPar2({"r", "set.par2"}, dir.path());
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
  const std::string reason = kWindows ? SystemErrorText(206) : "File name too long";  // ERROR_FILENAME_EXCED_RANGE
  EXPECT_NE(run.err.find(name + "\": " + reason + "\n"), std::string::npos) << run.err;
  EXPECT_FALSE(Has(run, "not a plain file")) << run.out;
  EXPECT_TRUE(Has(run, "1 file(s) cannot be created under their own names.\n")) << run.out;
  EXPECT_EQ(NamesIn(dir), Names{"set.par2"});
}

// A link under a target name is read through but never written through: a repair moves the link
// itself aside and writes a new file, so the file it points to outside the directory stays as it was.
TEST(CraftedSet, TargetThatIsALinkIsReadButNeverWrittenThrough) {
  if (kWindows) GTEST_SKIP() << "symbolic links are POSIX-only";
  TempDir outside;
  TempDir dir;
  TestRecoverySet set(512, {{"a.dat", RandomBytes(1024, 85)}});
  set.WriteAll(dir, "set", {2});
  Bytes damaged = set.file(0).data;
  damaged[0] ^= 1;
  WriteFile(outside / "elsewhere.dat", damaged);
  std::filesystem::remove(dir / "a.dat");
  std::filesystem::create_symlink(outside / "elsewhere.dat", dir / "a.dat");
  RunResult repair = RunPar2({"r", "set.par2"}, dir.path());
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_TRUE(Has(repair, "Target: \"a.dat\" - damaged. Found 1 of 2 data blocks.\n")) << repair.out;
  EXPECT_TRUE(Has(repair, "Repair complete.\n")) << repair.out;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "a.dat.1"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "a.dat"));
  EXPECT_EQ(ReadFile(dir / "a.dat"), set.file(0).data);
  EXPECT_EQ(ReadFile(outside / "elsewhere.dat"), damaged);
  EXPECT_EQ(NamesIn(outside), (Names{"elsewhere.dat"}));
}

// Recovery data that passes its packet hash but is wrong rebuilds a wrong block; the repair says
// so, keeps the file it wrote and the damaged file it moved aside.
TEST(CraftedSet, RebuildThatDoesNotVerifyFails) {
  TempDir dir;
  TestRecoverySet set(512, {{"a.dat", RandomBytes(2048, 87)}});
  Bytes body(4 + 512, 0);
  Bytes noise = RandomBytes(512, 88);
  std::copy(noise.begin(), noise.end(), body.begin() + 4);
  WriteFile(dir / "set.par2", Concat({set.IndexPackets(), set.Packet("RecvSlic", body)}));
  Bytes damaged = set.file(0).data;
  damaged[700] ^= 1;
  WriteFile(dir / "a.dat", damaged);
  RunResult repair = RunPar2({"r", "set.par2"}, dir.path());
  EXPECT_EQ(repair.exitCode, 5) << repair.out << repair.err;
  EXPECT_EQ(repair.err, "Repair Failed.\n");
  const std::string rechecked = repair.out.substr(repair.out.find("\nVerifying repaired files:\n\n"));
  EXPECT_TRUE(rechecked.find("Target: \"a.dat\" - damaged. Found 3 of 4 data blocks.\n") != std::string::npos)
      << repair.out;
  EXPECT_EQ(ReadFile(dir / "a.dat.1"), damaged);
  EXPECT_EQ(NamesIn(dir), (Names{"a.dat", "a.dat.1", "set.par2"}));
}

// Names that would reach out of the directory are refused with their packet: nothing above the
// directory is read or written.
TEST(CraftedSet, NamesOfDirectoriesCannotBeTargets) {
  for (const char* name : {"..", "."}) {
    SCOPED_TRACE(name);
    TempDir dir;
    TestRecoverySet set(512, {{name, RandomBytes(600, 91)}});
    WriteFile(dir / "set.par2", Concat({set.IndexPackets(), set.RecoveryPacket(0), set.RecoveryPacket(1)}));
    RunResult repair = RunPar2({"r", "set.par2"}, dir.path());
    EXPECT_EQ(repair.exitCode, 6) << repair.out << repair.err;
    EXPECT_NE(repair.err.find("No details available for recoverable file number 1."), std::string::npos) << repair.err;
    EXPECT_EQ(NamesIn(dir), (Names{"set.par2"}));
  }
}

TEST(CraftedSet, BlockSizeTooLargeForTheScannerIsRefused) {
  TempDir dir;
  TestRecoverySet set(uint64_t(1) << 31, {{"a.dat", RandomBytes(100, 101), true, false}});
  WriteFile(dir / "set.par2", Concat({set.MainPacket(), set.DescriptionPacket(0)}));
  WriteFile(dir / "a.dat", set.file(0).data);
  RunResult run = RunPar2({"v", "set.par2"}, dir.path());
  EXPECT_EQ(run.exitCode, 7) << run.out << run.err;
  EXPECT_NE(run.err.find("The block size 2147483648 of this recovery set is too large to be processed."),
            std::string::npos)
      << run.err;
}

// A description may claim any length; a file without slice checksums then claims a block count
// that no set can have, and nothing is allocated for it. The count is reported as claimed.
TEST(CraftedSet, ClaimedBlockCountBeyondTheCodeIsRefused) {
  struct Case {
    uint64_t length;
    const char* blocks;
  };
  for (const Case& c : {Case{uint64_t(1) << 60, "288230376151711744"}, Case{uint64_t(1) << 63, "2305843009213693952"},
                        Case{UINT64_MAX, "4611686018427387904"}}) {
    TempDir dir;
    TestRecoverySet set(4, {{"a.dat", RandomBytes(8, 111), true, false}});
    Bytes description = set.DescriptionPacket(0);
    StoreLe64(description.data() + 112, c.length);
    Bytes body(description.begin() + 64, description.end());
    WriteFile(dir / "set.par2", Concat({set.MainPacket(), set.Packet("FileDesc", body)}));
    RunResult run = RunPar2({"v", "set.par2"}, dir.path());
    EXPECT_EQ(run.exitCode, 7) << run.out << run.err;
    EXPECT_EQ(run.err, std::string("The recovery set claims ") + c.blocks +
                           " data blocks, more than the 32768 a set can have.\n");
  }
}

// Two files of the set that would lie under one name, or a file that would lie under a recovery
// file's name, stop the check where the name comes up again: nothing is reported or touched.
TEST(CraftedSet, TargetNameTakenTwiceEndsTheCheck) {
  struct Case {
    const char* what;
    std::vector<TestSourceFile> files;
    const char* error;
  };
  const Case cases[] = {
      {"two stored names that escape alike",
       {{"a//b", RandomBytes(700, 151)}, {"a2F2Fb", RandomBytes(900, 152)}},
       "Source file 2 is a duplicate.\n"},
      {"a stored name that is the recovery file's",
       {{"set.par2", RandomBytes(700, 153)}},
       "Source file 1 is a duplicate.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TestRecoverySet set(512, c.files);
    WriteFile(dir / "set.par2", set.IndexPackets());
    WriteFile(dir / "a2F2Fb", set.file(0).data);
    const Names before = NamesIn(dir);
    RunResult run = RunPar2({"r", "set.par2"}, dir.path());
    EXPECT_EQ(run.exitCode, 6) << run.out << run.err;
    EXPECT_EQ(run.err, c.error);
    EXPECT_FALSE(Has(run, "Repair")) << run.out;
    EXPECT_EQ(NamesIn(dir), before);
  }
}

Bytes MainBody(uint64_t blockSize, uint32_t recoverable, const std::vector<Md5Digest>& ids) {
  Bytes body(12, 0);
  StoreLe64(body.data(), blockSize);
  StoreLe32(body.data() + 8, recoverable);
  for (const Md5Digest& id : ids) body.insert(body.end(), id.bytes.begin(), id.bytes.end());
  return body;
}

Md5Digest FileIdOf(const TestRecoverySet& set, size_t file) {
  Bytes description = set.DescriptionPacket(file);
  Md5Digest id;
  std::copy(description.begin() + 64, description.begin() + 80, id.bytes.begin());
  return id;
}

// Packets that are sound (their hashes match) but say odd things: each run ends with its exit
// code, never with a crash, and leaves the data file as it was.
TEST(CraftedSet, OddButSoundPacketsEndCleanly) {
  TestRecoverySet set(512, {{"a.dat", RandomBytes(1536, 131)}});
  const Md5Digest id = FileIdOf(set, 0);
  Bytes lying = set.ChecksumPacket(0);
  for (size_t at = 80; at + 4 <= lying.size(); at += 20) lying[at] ^= 0xFF;
  Bytes lyingBody(lying.begin() + 64, lying.end());
  Bytes slice = set.RecoveryPacket(0);
  StoreLe32(slice.data() + 64, 65535);
  Bytes topSliceBody(slice.begin() + 64, slice.end());
  Bytes longer = set.DescriptionPacket(0);
  StoreLe64(longer.data() + 112, 1600);
  Bytes longerBody(longer.begin() + 64, longer.end());
  struct Case {
    const char* what;
    Bytes index;
    int exitCode;
  };
  const Case cases[] = {
      {"nothing recoverable", Concat({set.Packet("Main", MainBody(512, 0, {id})), set.DescriptionPacket(0)}), 0},
      {"the same file listed twice",
       Concat({set.Packet("Main", MainBody(512, 2, {id, id})), set.DescriptionPacket(0), set.ChecksumPacket(0)}), 6},
      {"checksums that match nothing",
       Concat({set.MainPacket(), set.DescriptionPacket(0), set.Packet("IFSC", lyingBody)}), 2},
      {"a slice of the highest exponent", Concat({set.IndexPackets(), set.Packet("RecvSlic", topSliceBody)}), 0},
      {"a description longer than its checksums",
       Concat({set.MainPacket(), set.Packet("FileDesc", longerBody), set.ChecksumPacket(0)}), 6},
      {"a main packet without files", set.Packet("Main", MainBody(512, 0, {})), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "set.par2", c.index);
    WriteFile(dir / "a.dat", set.file(0).data);
    RunResult run = RunPar2({"r", "set.par2"}, dir.path());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_EQ(ReadFile(dir / "a.dat"), set.file(0).data);
    EXPECT_EQ(NamesIn(dir), (Names{"a.dat", "set.par2"}));
  }
}

// The determinant of the 3 x 3 system that three recovery exponents give for three lost inputs;
// powers[i][e] is the base of input i raised to e.
Gf16 Determinant(const std::vector<std::vector<Gf16>>& powers, const uint32_t (&inputs)[3],
                 const uint16_t (&exponents)[3]) {
  Gf16 m[3][3];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m[r][c] = powers[inputs[c]][exponents[r]];
  }
  return m[0][0] * (m[1][1] * m[2][2] + m[1][2] * m[2][1]) + m[0][1] * (m[1][0] * m[2][2] + m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] + m[1][1] * m[2][0]);
}

// With some volumes lost, the three lowest exponents present can leave three lost blocks
// unsolvable while another present slice solves them; the repair must still succeed.
TEST(CraftedSet, SingularFirstChoiceOfSlicesStillRepairs) {
  const uint32_t blocks = 24;
  const uint16_t maxExponent = 400;
  std::vector<std::vector<Gf16>> powers(blocks);
  for (uint32_t i = 0; i < blocks; ++i) {
    for (uint16_t e = 0; e <= maxExponent + 1; ++e) powers[i].push_back(Gf16(TestRecoverySet::InputBase(i)).Power(e));
  }
  uint32_t lost[3] = {};
  uint16_t exponent = 0;
  bool found = false;
  for (uint32_t i = 0; i < blocks && !found; ++i) {
    for (uint32_t j = i + 1; j < blocks && !found; ++j) {
      for (uint32_t k = j + 1; k < blocks && !found; ++k) {
        const uint32_t inputs[3] = {i, j, k};
        for (uint16_t e = 2; e <= maxExponent && !found; ++e) {
          if (Determinant(powers, inputs, {0, 1, e}) != Gf16(0)) continue;
          if (Determinant(powers, inputs, {0, 1, uint16_t(e + 1)}) == Gf16(0)) continue;
          lost[0] = i, lost[1] = j, lost[2] = k, exponent = e;
          found = true;
        }
      }
    }
  }
  ASSERT_TRUE(found);
  TempDir dir;
  TestRecoverySet set(16, {{"a.dat", RandomBytes(blocks * 16, 121)}});
  WriteFile(dir / "set.par2", Concat({set.IndexPackets(), set.RecoveryPacket(0), set.RecoveryPacket(1),
                                      set.RecoveryPacket(exponent), set.RecoveryPacket(exponent + 1)}));
  Bytes damaged = set.file(0).data;
  for (uint32_t input : lost) damaged[input * 16] ^= 1;
  WriteFile(dir / "a.dat", damaged);
  RunResult run = RunPar2({"r", "set.par2"}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(ReadFile(dir / "a.dat"), set.file(0).data);
}

// Two lost blocks whose base values differ by a factor of small order e cannot be told apart by
// the slices of exponents 0 and e; the solve fails, the created file is deleted again and the
// damaged file stays aside.
TEST(CraftedSet, UnsolvableSlicesRemoveTheCreatedFile) {
  uint32_t first = 0, second = 0;
  uint16_t order = 0;
  for (uint32_t j = 1; j < 200 && order == 0; ++j) {
    for (uint32_t i = 0; i < j && order == 0; ++i) {
      Gf16 ratio = Gf16(TestRecoverySet::InputBase(i)) / Gf16(TestRecoverySet::InputBase(j));
      for (uint16_t e = 1; e <= 300 && order == 0; ++e) {
        if (ratio.Power(e) == Gf16(1)) first = i, second = j, order = e;
      }
    }
  }
  ASSERT_NE(order, 0);
  TempDir dir;
  TestRecoverySet set(4, {{"a.dat", RandomBytes(4 * (second + 1), 141)}});
  WriteFile(dir / "set.par2", Concat({set.IndexPackets(), set.RecoveryPacket(0), set.RecoveryPacket(order)}));
  Bytes damaged = set.file(0).data;
  damaged[4 * first] ^= 1;
  damaged[4 * second] ^= 1;
  WriteFile(dir / "a.dat", damaged);
  RunResult run = RunPar2({"r", "set.par2"}, dir.path());
  EXPECT_EQ(run.exitCode, 6) << run.out << run.err;
  EXPECT_NE(run.err.find("RS computation error.\n"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(dir / "a.dat.1"), damaged);
  EXPECT_EQ(NamesIn(dir), (Names{"a.dat.1", "set.par2"}));
}

}  // namespace
