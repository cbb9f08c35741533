// Repairing PAR 2.0 sets with `par2 r`: damaged files are kept aside under "name.N", misnamed copies
// are renamed into place, missing files are rebuilt, and every rebuilt file equals its original.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e_repair_set.h"
#include "tests/support/test_support.h"

namespace {

using Names = std::vector<std::string>;

// output without its progress lines, the pieces that end in "%\r".
std::string WithoutProgress(const std::string& output) {
  // Each piece keeps the \r or \n that ends it, so the pieces kept join back into the exact text.
  // A line such as "Writing recovered data\r" stays, because no percent sign stands before its \r.
  std::string kept;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find_first_of("\r\n", start);
    // One past the line end, so start moves on with each pass and the loop ends; a last piece
    // without a line end runs to the end of output.
    end = end == std::string::npos ? output.size() : end + 1;
    std::string piece = output.substr(start, end - start);
    if (!piece.ends_with("%\r")) kept += piece;
    start = end;
  }
  return kept;
}

// Two files of 10 and 4.5 blocks of 1024 bytes with six recovery blocks in two volumes.
class RepairTest : public testing::Test {
 protected:
  // b.dat fills four blocks and half of a fifth, which counts as a block of its own, so the set
  // has 10 + 5 = 15 data blocks. The volume counts 1 and 5 give set.vol0+1.par2 and
  // set.vol1+5.par2; a test that expects a repair may lose six blocks at most.
  RepairTest() : set_(1024, {{"a.dat", RandomBytes(10240, 11)}, {"b.dat", RandomBytes(4608, 12)}}) {
    set_.WriteAll(dir_, "set", {1, 5});
  }

  // Runs in the test's directory, so that the set and the extra files are named without a path.
  // The extra arguments follow the set's name, where par2 takes them as further files to scan.
  RunResult Repair(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"r", "set.par2"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunPar2(args, dir_.path());
  }

  // Compares with the data held in set_, which the tests copy before they damage it, so it stays
  // the reference to the end of the test.
  void ExpectOriginals() {
    EXPECT_EQ(ReadFile(dir_ / "a.dat"), set_.file(0).data);
    EXPECT_EQ(ReadFile(dir_ / "b.dat"), set_.file(1).data);
  }

  // Needs the verdict line on standard output, so it suits runs at the default noise level or with
  // one -q. After two -q nothing is printed, and SilentRepairPrintsNothing checks the exit code
  // and the files itself.
  void ExpectRepaired(const RunResult& run) {
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("\nRepair complete.\n"), std::string::npos) << run.out;
    ExpectOriginals();
  }

  // Sorted like the result of NamesIn, so that comparing the two checks the whole directory: a
  // leftover file fails the test just as a missing one does.
  Names SetFilesAnd(Names more) {
    Names names = {"a.dat", "b.dat", "set.par2", "set.vol0+1.par2", "set.vol1+5.par2"};
    names.insert(names.end(), more.begin(), more.end());
    std::sort(names.begin(), names.end());
    return names;
  }

  // gtest builds a new fixture for every test, so each one starts from a freshly written,
  // undamaged set.
  TempDir dir_;
  TestRecoverySet set_;
};

TEST_F(RepairTest, DamagedBlockIsRebuiltAndTheDamagedFileKept) {
  Bytes damaged = set_.file(0).data;
  // Byte 3172 lies in block 3, so the flipped bit costs one of the ten blocks.
  damaged[3 * 1024 + 100] ^= 1;
  WriteFile(dir_ / "a.dat", damaged);
  RunResult run = Repair();
  ExpectRepaired(run);
  EXPECT_EQ(ReadFile(dir_ / "a.dat.1"), damaged);
  EXPECT_EQ(NamesIn(dir_), SetFilesAnd({"a.dat.1"}));
  EXPECT_NE(run.out.find("\nVerifying repaired files:\n\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Target: \"a.dat\" - found.\n"), std::string::npos);
  EXPECT_NE(run.out.find(" bytes to disk\n"), std::string::npos);
}

// The whole report of a repair at the default noise level, in order, progress lines left out:
// host programs read these lines.
TEST_F(RepairTest, RepairReportsEveryStepInOrder) {
  Bytes damaged = set_.file(0).data;
  damaged[4 * 1024 + 7] ^= 1;
  WriteFile(dir_ / "a.dat", damaged);
  RunResult run = Repair();
  ExpectRepaired(run);
  const std::string out = WithoutProgress(run.out);
  // Anything printed before the first loading line is left out of the comparison.
  const size_t start = out.find("Loading \"set.par2\".\n");
  ASSERT_NE(start, std::string::npos) << run.out;
  // The figures follow from the fixture. The index file holds a main, a creator, two description
  // and two checksum packets, hence 6 new ones; each volume also repeats the main packet, which is
  // not new and so not counted. The files make 10240 + 4608 = 14848 bytes. Byte 4103 damages block
  // 4 only, which leaves 14 blocks and uses one of six recovery blocks, an excess of 5. All of
  // a.dat is written anew, hence 10240 bytes and not 1024.
  EXPECT_EQ(out.substr(start),
            "Loading \"set.par2\".\n"
            "Loaded 6 new packets\n"
            "Loading \"set.vol0+1.par2\".\n"
            "Loaded 1 new packets including 1 recovery blocks\n"
            "Loading \"set.vol1+5.par2\".\n"
            "Loaded 5 new packets including 5 recovery blocks\n"
            "\n"
            "There are 2 recoverable files and 0 other files.\n"
            "The block size used was 1024 bytes.\n"
            "There are a total of 15 data blocks.\n"
            "The total size of the data files is 14848 bytes.\n"
            "\n"
            "Verifying source files:\n"
            "\n"
            "Target: \"a.dat\" - damaged. Found 9 of 10 data blocks.\n"
            "Target: \"b.dat\" - found.\n"
            "\n"
            "Scanning extra files:\n"
            "\n"
            "\n"
            "Repair is required.\n"
            "1 file(s) exist but are damaged.\n"
            "1 file(s) are ok.\n"
            "You have 14 out of 15 data blocks available.\n"
            "You have 6 recovery blocks available.\n"
            "Repair is possible.\n"
            "You have an excess of 5 recovery blocks.\n"
            "1 recovery blocks will be used to repair.\n"
            "\n"
            "Computing Reed Solomon matrix.\n"
            "Constructing: done.\n"
            "Solving: done.\n"
            "\n"
            "Writing recovered data\r"
            "Wrote 10240 bytes to disk\n"
            "\n"
            "Verifying repaired files:\n"
            "\n"
            "Target: \"a.dat\" - found.\n"
            "\n"
            "Repair complete.\n");
}

TEST_F(RepairTest, FileDamagedInDifferentWaysIsRebuilt) {
  struct Case {
    const char* what;
    Bytes content;
  };
  const Bytes original = set_.file(0).data;
  // Seven bytes in front move every block off its multiple of 1024, while the blocks themselves
  // stay whole.
  Bytes inserted = Concat({Bytes{1, 2, 3, 4, 5, 6, 7}, original});
  // 8500 is 8 * 1024 + 308: blocks 0 to 7 are whole, block 8 is cut and block 9 is gone, so two
  // blocks must be rebuilt.
  Bytes truncated(original.begin(), original.begin() + 8500);
  const Case cases[] = {{"bytes inserted at the start", inserted}, {"truncated", truncated}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ / "a.dat", c.content);
    RunResult run = Repair();
    ExpectRepaired(run);
    EXPECT_EQ(ReadFile(dir_ / "a.dat.1"), c.content);
    // Frees the name, so that the next case can again expect its own damaged file under "a.dat.1"
    // and gets no blocks from this one.
    std::remove((dir_ / "a.dat.1").c_str());
  }
}

// All ten blocks survive at offsets 3, 1027, 2051 and so on, where only a scan that is not bound
// to block boundaries finds them. The file as a whole still counts as damaged, yet it can be put
// together from its own blocks, so the matrix step must not appear in the output.
TEST_F(RepairTest, ShiftedFileNeedsNoRecoveryBlock) {
  WriteFile(dir_ / "a.dat", Concat({Bytes{9, 9, 9}, set_.file(0).data}));
  RunResult run = Repair();
  ExpectRepaired(run);
  EXPECT_NE(run.out.find("Target: \"a.dat\" - damaged. Found 10 of 10 data blocks.\n"), std::string::npos);
  EXPECT_NE(run.out.find("None of the recovery blocks will be used for the repair.\n"), std::string::npos);
  EXPECT_EQ(run.out.find("Computing Reed Solomon matrix."), std::string::npos);
}

// Five blocks are lost, within the six recovery blocks. There is no damaged file to move aside, so
// the directory must end up without a "b.dat.1".
TEST_F(RepairTest, MissingFileIsCreated) {
  std::remove((dir_ / "b.dat").c_str());
  RunResult run = Repair();
  ExpectRepaired(run);
  EXPECT_NE(run.out.find("Target: \"b.dat\" - missing.\n"), std::string::npos);
  EXPECT_EQ(NamesIn(dir_), SetFilesAnd({}));
}

// What a repair that failed after moving the damaged file aside leaves: its blocks are found in the
// copy moved aside, without naming it, so the set is as repairable as before that repair.
TEST_F(RepairTest, FileMovedAsideByAFailedRepairIsScanned) {
  Bytes damaged = set_.file(0).data;
  // Bytes 1031, 4103 and 8199: three blocks are lost and seven are left to find.
  for (size_t block : {1, 4, 8}) damaged[block * 1024 + 7] ^= 1;
  WriteFile(dir_ / "a.dat.1", damaged);
  // From here on the seven good blocks exist only in a.dat.1, which neither command below names.
  std::remove((dir_ / "a.dat").c_str());
  RunResult verify = RunPar2({"v", "set.par2"}, dir_.path());
  // Exit code 1 stands for a repair that is needed and possible;
  // MoreDamageThanRecoveryChangesNothing expects 2 where it is not possible.
  EXPECT_EQ(verify.exitCode, 1) << verify.out << verify.err;
  EXPECT_NE(verify.out.find("File: \"a.dat.1\" - found 7 of 10 data blocks from \"a.dat\".\n"), std::string::npos)
      << verify.out;
  EXPECT_NE(verify.out.find("\nRepair is possible.\n"), std::string::npos);
  RunResult run = Repair();
  ExpectRepaired(run);
  EXPECT_NE(run.out.find("3 recovery blocks will be used to repair.\n"), std::string::npos) << run.out;
  // The copy is only read, and as no a.dat stood in the way of the rebuilt file, no second copy
  // appears beside it.
  EXPECT_EQ(ReadFile(dir_ / "a.dat.1"), damaged);
  EXPECT_EQ(NamesIn(dir_), SetFilesAnd({"a.dat.1"}));
}

// Each file stands on the name that the other one needs, so neither can go straight to its place.
// The listing proves that no name used in between and no "name.N" copy is left. Both files are
// whole, so nothing is rebuilt from recovery blocks.
TEST_F(RepairTest, SwappedFilesAreRenamedBack) {
  WriteFile(dir_ / "a.dat", set_.file(1).data);
  WriteFile(dir_ / "b.dat", set_.file(0).data);
  RunResult run = Repair();
  ExpectRepaired(run);
  EXPECT_NE(run.out.find("Target: \"a.dat\" - is a match for \"b.dat\".\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Computing Reed Solomon matrix."), std::string::npos);
  EXPECT_EQ(NamesIn(dir_), SetFilesAnd({}));
}

// The listing shows that the copy was moved and not duplicated: copy.bin is gone once a.dat is
// back. With every block at hand, the recovery volumes are not needed.
TEST_F(RepairTest, MisnamedCopyIsRenamedIntoPlace) {
  std::rename((dir_ / "a.dat").c_str(), (dir_ / "copy.bin").c_str());
  RunResult run = Repair({"copy.bin"});
  ExpectRepaired(run);
  EXPECT_NE(run.out.find("File: \"copy.bin\" - is a match for \"a.dat\".\n"), std::string::npos) << run.out;
  EXPECT_EQ(NamesIn(dir_), SetFilesAnd({}));
}

TEST_F(RepairTest, DamagedAndMissingVolumesStillServe) {
  std::remove((dir_ / "set.vol0+1.par2").c_str());
  Bytes volume = ReadFile(dir_ / "set.vol1+5.par2");
  // The volume starts with a recovery packet of 64 header bytes, a 4-byte exponent and then the
  // data, so offset 142 is data byte 74. The packet no longer matches its digest and is dropped,
  // which leaves 4 of the 5 recovery blocks for the one block lost in b.dat.
  volume[64 + 68 + 10] ^= 0xFF;  // inside the data of the first slice in this volume
  WriteFile(dir_ / "set.vol1+5.par2", volume);
  Bytes damaged = set_.file(1).data;
  damaged[100] ^= 1;
  WriteFile(dir_ / "b.dat", damaged);
  RunResult run = Repair();
  ExpectRepaired(run);
  EXPECT_NE(run.out.find("Loaded 4 new packets including 4 recovery blocks\n"), std::string::npos) << run.out;
}

TEST_F(RepairTest, MoreDamageThanRecoveryChangesNothing) {
  std::remove((dir_ / "a.dat").c_str());
  const Names names = NamesIn(dir_);
  std::vector<Bytes> before;
  for (const std::string& name : names) before.push_back(ReadFile(dir_ / name));
  RunResult run = Repair();
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("You need 4 more recovery blocks to be able to repair.\n"), std::string::npos);
  EXPECT_EQ(NamesIn(dir_), (Names{"b.dat", "set.par2", "set.vol0+1.par2", "set.vol1+5.par2"}));
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(ReadFile(dir_ / names[i]), before[i]) << names[i];
}

TEST_F(RepairTest, SilentRepairPrintsNothing) {
  std::remove((dir_ / "b.dat").c_str());
  RunResult run = RunPar2({"r", "-q", "-q", "set.par2"}, dir_.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  ExpectOriginals();
}

// One -q drops the progress, the write counts and the matrix steps, but keeps the heading of the
// final check and the "Repair complete." line that ExpectRepaired looks for.
TEST_F(RepairTest, QuietRepairKeepsTheVerdicts) {
  std::remove((dir_ / "b.dat").c_str());
  RunResult run = RunPar2({"r", "-q", "set.par2"}, dir_.path());
  ExpectRepaired(run);
  EXPECT_NE(run.out.find("\nVerifying repaired files:\n\n"), std::string::npos);
  for (const char* hidden : {"%\r", "Wrote", "Computing Reed Solomon matrix."}) {
    EXPECT_EQ(run.out.find(hidden), std::string::npos) << hidden << "\n" << run.out;
  }
}

// 20 lost blocks of 64 KiB cannot be held in 1 MiB at once, so the blocks are rebuilt in chunks.
TEST(RepairInChunks, SmallMemoryLimitGivesTheSameFiles) {
  TempDir dir;
  // The last block is 1000 bytes short, so the file still has 40 blocks; the single volume holds
  // 20 recovery blocks.
  TestRecoverySet set(65536, {{"big.dat", RandomBytes(40 * 65536 - 1000, 21)}});
  set.WriteAll(dir, "set", {20});
  Bytes damaged = set.file(0).data;
  // Damages the even blocks 0 to 38, 20 in all, so every recovery block is needed and none is
  // spare.
  for (size_t block = 0; block < 40; block += 2) damaged[block * 65536 + 5] ^= 0x80;
  WriteFile(dir / "big.dat", damaged);
  RunResult run = RunPar2({"r", "-m1", "set.par2"}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(ReadFile(dir / "big.dat"), set.file(0).data);
  // 1048576 / 20, cut to a multiple of 4, is 52428 bytes of each block for the first pass; the
  // other 13108 fit into a second. Each pass reports its write once.
  EXPECT_EQ(Occurrences(run.out, " bytes to disk\n"), 2u) << run.out;
}

// Three lost blocks of 1 MiB in 1 MiB of memory: each pass takes 1048576 / 3 bytes of every block,
// cut to a multiple of 4, and the fourth pass the 4 bytes left.
TEST(RepairInChunks, PassesCoverTheBlockInMultiplesOfFour) {
  TempDir dir;
  const Bytes original = RandomBytes(3 * 1048576, 45);
  WriteFile(dir / "big.dat", original);
  RunResult create = RunPar2({"c", "-q", "-q", "-s1048576", "-c3", "set.par2", "big.dat"}, dir.path());
  ASSERT_EQ(create.exitCode, 0) << create.err;
  // With the only source file gone, all three blocks have to come from the three recovery blocks.
  std::remove((dir / "big.dat").c_str());
  RunResult run = RunPar2({"r", "-m1", "set.par2"}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  // 1048576 / 3 cut to a multiple of 4 is 349524, and three blocks of that make 1048572 bytes in
  // each full pass. After three passes 1048576 - 3 * 349524 = 4 bytes of each block remain, which
  // gives the 12 bytes of the last write.
  EXPECT_EQ(Occurrences(run.out, "Wrote 1048572 bytes to disk\n"), 3u) << run.out;
  EXPECT_EQ(Occurrences(run.out, "Wrote 12 bytes to disk\n"), 1u);
  EXPECT_TRUE(ReadFile(dir / "big.dat") == original);
}

// The progress lines of a rebuild in one chunk: every input counts once over each lost block.
std::string RebuildProgress(uint64_t inputs, uint64_t lostBlocks) {
  std::string lines;
  uint64_t shown = 0;
  for (uint64_t step = 1; step <= inputs * lostBlocks; ++step) {
    const uint64_t permille = step * 1000 / (inputs * lostBlocks);
    // Steps that reach no new tenth of a percent print nothing, and neither does 0.0%. With 20
    // inputs and 20 lost blocks there are 400 steps of 2.5 per mille, shown as 0.2%, 0.5%, 0.7%,
    // 1.0% and so on up to 100.0%.
    if (permille == shown) continue;
    shown = permille;
    lines += "Repairing: " + std::to_string(permille / 10) + "." + std::to_string(permille % 10) + "%\r";
  }
  return lines;
}

// 20 lost blocks of 512 KiB have areas too large to combine in cache at once, so the workers
// combine them in parts; the rebuilt file and the progress shown are those of one pass.
TEST(RepairInChunks, ManyLargeLostBlocksAreRebuilt) {
  TempDir dir;
  const Bytes original = RandomBytes(20 * 524288 - 100, 41);
  WriteFile(dir / "big.dat", original);
  RunResult create = RunPar2({"c", "-q", "-q", "-s524288", "-c20", "set.par2", "big.dat"}, dir.path());
  ASSERT_EQ(create.exitCode, 0) << create.err;
  Bytes damaged = original;
  // One changed byte in each block leaves no good data block, so the 20 inputs of the rebuild are
  // the 20 recovery blocks.
  for (size_t block = 0; block < 20; ++block) damaged[block * 524288 + 77] ^= 0x40;
  WriteFile(dir / "big.dat", damaged);
  RunResult run = RunPar2({"r", "set.par2"}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  // The expected text is one unbroken run, so a progress line that is missing, repeated or out of
  // order fails the test, even if the workers finish their parts in a varying order.
  EXPECT_NE(run.out.find("Solving: done.\n\n" + RebuildProgress(20, 20) + "Writing recovered data\r"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(Occurrences(run.out, " bytes to disk\n"), 1u);
  EXPECT_TRUE(ReadFile(dir / "big.dat") == original);
  EXPECT_TRUE(ReadFile(dir / "big.dat.1") == damaged);
}

// A target that came down as a byte copy of another target holds no block of its own: it is
// reported damaged, never as a file of "duplicate data blocks", which host programs take for a
// spare copy and delete once the repair has rebuilt it.
TEST(RepairOfCopiedTarget, CopyOfAnotherTargetIsDamagedAndRebuilt) {
  TempDir dir;
  TestRecoverySet set(1024, {{"movie.part2.rar", RandomBytes(5120, 61)}, {"movie.part3.rar", RandomBytes(5120, 62)}});
  set.WriteAll(dir, "movie", {6});
  // part3 now holds the five blocks of part2 and none of its own, so 5 of 10 blocks are lost
  // against 6 recovery blocks.
  WriteFile(dir / "movie.part3.rar", set.file(0).data);

  // Both targets are also named as extra files, which must not get them scanned a second time and
  // reported as duplicates.
  RunResult verify = RunPar2({"v", "movie.par2", "movie.part2.rar", "movie.part3.rar"}, dir.path());
  EXPECT_EQ(verify.exitCode, 1) << verify.out << verify.err;
  EXPECT_NE(verify.out.find("Target: \"movie.part2.rar\" - found.\n"), std::string::npos) << verify.out;
  EXPECT_NE(verify.out.find("Target: \"movie.part3.rar\" - damaged. Found 0 of 5 data blocks.\n"), std::string::npos)
      << verify.out;
  EXPECT_NE(verify.out.find("You have 5 out of 10 data blocks available.\n"), std::string::npos);

  RunResult repair = RunPar2({"r", "movie.par2", "movie.part2.rar", "movie.part3.rar"}, dir.path());
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_TRUE(ReadFile(dir / "movie.part3.rar") == set.file(1).data);
  EXPECT_TRUE(ReadFile(dir / "movie.part3.rar.1") == set.file(0).data);
  // Neither output stream of either run may carry the wording that host programs act on.
  for (const RunResult* run : {&verify, &repair}) {
    EXPECT_EQ(run->out.find("duplicate data blocks"), std::string::npos) << run->out;
    EXPECT_EQ(run->err.find("duplicate data blocks"), std::string::npos) << run->err;
  }
}

// The copy comes first, so the target whose content it holds is matched whole there; that file's
// own blocks, its short last one too, are then all duplicates.
TEST(RepairOfCopiedTarget, TargetMatchedWholeBeforeCountsNoneOfItsBlocks) {
  TempDir dir;
  TestRecoverySet set(1000, {{"a.dat", RandomBytes(10000, 63)}, {"b.dat", RandomBytes(7013, 64)}});
  set.WriteAll(dir, "set", {12});
  WriteFile(dir / "a.dat", set.file(1).data);
  for (auto run : {RunPar2, RunPar2OnOneCpu}) {
    RunResult verify = run({"v", "set.par2"}, dir.path());
    EXPECT_EQ(verify.exitCode, 1) << verify.out << verify.err;
    EXPECT_NE(verify.out.find("Target: \"a.dat\" - is a match for \"b.dat\".\n"), std::string::npos) << verify.out;
    EXPECT_NE(verify.out.find("Target: \"b.dat\" - damaged. Found 0 of 8 data blocks.\n"), std::string::npos)
        << verify.out;
  }
}

// A set made by `par2 c` is verified and repaired like any other.
TEST(RepairOfCreatedSet, DamageAndLossAreMended) {
  TempDir dir;
  // In blocks of 4096 bytes, 51200 bytes take 12.5 and so 13 blocks, and 20000 bytes take 5.
  const Bytes a = RandomBytes(51200, 31), b = RandomBytes(20000, 32);
  WriteFile(dir / "a.dat", a);
  WriteFile(dir / "b.dat", b);
  RunResult create = RunPar2({"c", "-q", "-q", "-s4096", "-c10", "set.par2", "a.dat", "b.dat"}, dir.path());
  ASSERT_EQ(create.exitCode, 0) << create.err;
  // Taken while both source files are present, so the list needs only "a.dat.1" added to describe
  // the directory after the repair, whatever names the volumes were given.
  const Names created = NamesIn(dir);
  Bytes damaged = a;
  damaged[5000] ^= 1;
  damaged[30000] ^= 1;
  WriteFile(dir / "a.dat", damaged);
  std::remove((dir / "b.dat").c_str());

  RunResult verify = RunPar2({"v", "set.par2"}, dir.path());
  EXPECT_EQ(verify.exitCode, 1) << verify.out << verify.err;
  EXPECT_NE(verify.out.find("Target: \"a.dat\" - damaged. Found 11 of 13 data blocks.\n"), std::string::npos);
  // Byte 5000 lies in block 1 and byte 30000 in block 7, so a.dat loses two blocks; with the five
  // of the missing b.dat that makes 7 of the 10 recovery blocks.
  EXPECT_NE(verify.out.find("7 recovery blocks will be used to repair.\n"), std::string::npos) << verify.out;

  RunResult repair = RunPar2({"r", "set.par2"}, dir.path());
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_EQ(repair.err, "");
  EXPECT_EQ(ReadFile(dir / "a.dat"), a);
  EXPECT_EQ(ReadFile(dir / "b.dat"), b);
  EXPECT_EQ(ReadFile(dir / "a.dat.1"), damaged);
  Names expected = created;
  expected.push_back("a.dat.1");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(NamesIn(dir), expected);
}

// Rotated logs: each file's numbered names are the other files' names. A damaged file moved aside
// must not take the name of a file that the repair is still to rebuild there.
class RepairOfRotatedNames : public testing::Test {
 protected:
  RepairOfRotatedNames() {
    for (int i = 0; i < 3; ++i) WriteFile(dir_ / kNames[i], data_[i]);
    RunResult create = RunPar2({"c", "-qq", "-s500", "-c30", "set.par2", kNames[0], kNames[1], kNames[2]}, dir_.path());
    EXPECT_EQ(create.exitCode, 0) << create.err;
  }

  Bytes Damaged(int i) const {
    Bytes bytes = data_[i];
    bytes[100] ^= 1;
    return bytes;
  }

  void ExpectRepaired() {
    RunResult repair = RunPar2({"r", "-qq", "set.par2"}, dir_.path());
    EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
    EXPECT_EQ(repair.err, "");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadFile(dir_ / kNames[i]), data_[i]) << kNames[i];
  }

  static constexpr const char* kNames[3] = {"app.log", "app.log.1", "app.log.2"};
  TempDir dir_;
  const Bytes data_[3] = {RandomBytes(5000, 41), RandomBytes(5000, 42), RandomBytes(5000, 43)};
};

TEST_F(RepairOfRotatedNames, DamagedFilesGoAsideUnderNamesNoFileOfTheSetHas) {
  WriteFile(dir_ / kNames[0], Damaged(0));
  std::filesystem::remove(PathOf(dir_ / kNames[1]));
  WriteFile(dir_ / kNames[2], Damaged(2));
  ExpectRepaired();
  EXPECT_EQ(ReadFile(dir_ / "app.log.3"), Damaged(0));
  EXPECT_EQ(ReadFile(dir_ / "app.log.2.1"), Damaged(2));
}

// What a repair that stopped after its renames leaves when app.log.1 was missing: app.log's copy
// lies beyond that free name, and is still found.
TEST_F(RepairOfRotatedNames, ACopyBeyondAFreeNameOfTheSetIsScanned) {
  std::filesystem::rename(PathOf(dir_ / "app.log"), PathOf(dir_ / "app.log.3"));
  std::filesystem::remove(PathOf(dir_ / "app.log.1"));
  std::filesystem::remove(PathOf(dir_ / "app.log.2"));
  RunResult verify = RunPar2({"v", "set.par2"}, dir_.path());
  EXPECT_NE(verify.out.find("File: \"app.log.3\" - is a match for \"app.log\".\n"), std::string::npos) << verify.out;
  ExpectRepaired();
}

// a.dat.1 is the directory of another protected file, which the repair must be able to make.
TEST(RepairOfNestedNames, DamagedFileGoesAsideUnderNoDirectoryTheSetNeeds) {
  TempDir dir;
  const Bytes a = RandomBytes(20000, 44), x = RandomBytes(20000, 45);
  WriteFile(dir / "a.dat", a);
  MakeDirectory(dir / "a.dat.1");
  WriteFile(dir / "a.dat.1/x", x);
  RunResult create = RunPar2({"c", "-qq", "-s1000", "-c30", "set.par2", "a.dat", "a.dat.1/x"}, dir.path());
  ASSERT_EQ(create.exitCode, 0) << create.err;
  std::filesystem::remove_all(PathOf(dir / "a.dat.1"));
  Bytes damaged = a;
  damaged[100] ^= 1;
  WriteFile(dir / "a.dat", damaged);
  RunResult repair = RunPar2({"r", "-qq", "set.par2"}, dir.path());
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_EQ(repair.err, "");
  EXPECT_EQ(ReadFile(dir / "a.dat"), a);
  EXPECT_EQ(ReadFile(dir / "a.dat.1/x"), x);
  EXPECT_EQ(ReadFile(dir / "a.dat.2"), damaged);
}

// Names with a tab, a line break, an escape sequence and DEL are protected, found and rebuilt
// under their own names; messages show those bytes spelled out, never raw.
TEST(RepairOfCreatedSet, NamesWithControlCharactersRoundTrip) {
  if (kWindows) GTEST_SKIP() << "Windows allows no control character in a name";
  // name holds the raw bytes used on disk; shown is the same name as messages print it, each
  // control byte as a backslash, an x and two upper-case hex digits.
  struct Named {
    std::string name;
    std::string shown;
    Bytes data;
  };
  const std::vector<Named> files = {{"tab\tname.txt", "tab\\x09name.txt", RandomBytes(9000, 41)},
                                    {"new\nline.txt", "new\\x0Aline.txt", RandomBytes(5000, 42)},
                                    {"\x1b[31mred.txt", "\\x1B[31mred.txt", RandomBytes(3000, 43)},
                                    {"del\x7f.txt", "del\\x7F.txt", RandomBytes(1000, 44)}};
  TempDir dir;
  std::vector<std::string> create = {"c", "-q", "-s1024", "-c12", "set.par2"};
  for (const Named& file : files) {
    WriteFile(dir / file.name, file.data);
    create.push_back(file.name);
  }
  RunResult created = RunPar2(create, dir.path());
  ASSERT_EQ(created.exitCode, 0) << created.out << created.err;
  for (const Named& file : files) {
    EXPECT_NE(created.out.find("Opening: " + file.shown + "\n"), std::string::npos) << created.out;
  }
  // Listed before any damage, with only the kept copy of the second file added: the first file
  // will be missing, so it leaves no copy.
  Names expected = NamesIn(dir);
  expected.push_back(files[1].name + ".1");
  std::sort(expected.begin(), expected.end());

  RunResult verify = RunPar2({"v", "set.par2"}, dir.path());
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
  for (const Named& file : files) {
    EXPECT_NE(verify.out.find("Target: \"" + file.shown + "\" - found.\n"), std::string::npos) << verify.out;
  }
  for (const RunResult* run : {&created, &verify}) {
    // The line break is not among these characters, since the output's own lines end in it; the
    // checks for the shown names cover it.
    for (char raw : {'\t', '\x1b', '\x7f'}) EXPECT_EQ(run->out.find(raw), std::string::npos);
  }

  // The missing file costs 9 blocks of 1024 bytes and the changed byte below one more, 10 of the
  // 12 recovery blocks.
  std::remove((dir / files[0].name).c_str());
  Bytes damaged = files[1].data;
  damaged[100] ^= 1;
  WriteFile(dir / files[1].name, damaged);
  RunResult repair = RunPar2({"r", "set.par2"}, dir.path());
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_NE(repair.out.find("Target: \"" + files[0].shown + "\" - missing.\n"), std::string::npos) << repair.out;
  for (const Named& file : files) EXPECT_TRUE(ReadFile(dir / file.name) == file.data) << file.shown;
  EXPECT_TRUE(ReadFile(dir / (files[1].name + ".1")) == damaged);
  EXPECT_EQ(NamesIn(dir), expected);
}

}  // namespace
