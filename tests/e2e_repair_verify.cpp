// Verifying PAR 2.0 sets with `par2 v`: the verdicts, the report and the exit codes, with the set
// and the files left exactly as they were.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/e2e_repair_set.h"
#include "tests/support/test_support.h"

namespace {

using Names = std::vector<std::string>;

// Two files of 10 and 4.5 blocks of 1024 bytes with three recovery blocks in two volumes.
class VerifyTest : public testing::Test {
 protected:
  // The sizes fix the numbers the tests expect: 10240 / 1024 is 10 blocks, and 4608 / 1024 is 4.5,
  // which counts as 5, so the set has 15 blocks. With volumes of 1 and 2 recovery blocks, up to 3
  // lost blocks can be repaired.
  VerifyTest() : set_(1024, {{"a.dat", RandomBytes(10240, 1)}, {"b.dat", RandomBytes(4608, 2)}}) {
    set_.WriteAll(dir_, "set", {1, 2});
  }

  // Every verify leaves every file as it was.
  RunResult Verify(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"v", "set.par2"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The snapshot holds names and contents, so a file that the run adds, removes or rewrites
    // makes the comparison below fail. It has to be taken before the run.
    const std::vector<std::pair<std::string, Bytes>> before = Files();
    RunResult run = RunPar2(args, dir_.path());
    // A mismatch is reported without ending the test, so the caller still gets the result and can
    // check the rest.
    EXPECT_TRUE(Files() == before) << "the verify changed the files";
    return run;
  }

  // NamesIn sorts, so two snapshots of an unchanged directory compare equal whatever order the
  // system lists its entries in.
  std::vector<std::pair<std::string, Bytes>> Files() const {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const std::string& name : NamesIn(dir_)) files.emplace_back(name, ReadFile(dir_ / name));
    return files;
  }

  // XOR with a value other than zero changes the byte whatever it held, and the file keeps its
  // size. The offset must lie inside the file; offset / 1024 is the block that is lost.
  void Damage(const std::string& name, size_t offset) {
    Bytes bytes = ReadFile(dir_ / name);
    bytes[offset] ^= 0x5A;
    WriteFile(dir_ / name, bytes);
  }

  TempDir dir_;
  TestRecoverySet set_;
  // In sorted order, because the tests compare it directly with what NamesIn returns.
  const Names allFiles_ = {"a.dat", "b.dat", "set.par2", "set.vol0+1.par2", "set.vol1+2.par2"};
};

// The 6 packets of set.par2 are main, creator, and a description and a checksum packet for both
// files. The volumes also carry the main packet, but it is known by then, so they count 1 and 2
// new packets. The total size is 10240 + 4608 = 14848 bytes.
TEST_F(VerifyTest, IntactSetIsCorrect) {
  RunResult run = Verify();
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  for (const char* line :
       {"Loading \"set.par2\".", "Loaded 6 new packets\n", "Loading \"set.vol0+1.par2\".",
        "Loaded 1 new packets including 1 recovery blocks\n", "Loaded 2 new packets including 2 recovery blocks\n",
        "There are 2 recoverable files and 0 other files.\n", "The block size used was 1024 bytes.\n",
        "There are a total of 15 data blocks.\n", "The total size of the data files is 14848 bytes.\n",
        "\nVerifying source files:\n\n", "Target: \"a.dat\" - found.\n", "Target: \"b.dat\" - found.\n",
        "All files are correct, repair is not required.\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
  // With both targets found there is nothing left to look for, so the extra scan must not even be
  // announced.
  EXPECT_EQ(run.out.find("Scanning extra files:"), std::string::npos);
  EXPECT_EQ(NamesIn(dir_), allFiles_);
}

TEST_F(VerifyTest, DamagedBlockIsRepairable) {
  // Byte 5137 lies in block 5, so one block of 15 is lost. Of the 3 recovery blocks 1 is used,
  // which leaves the excess of 2.
  Damage("a.dat", 5 * 1024 + 17);
  RunResult run = Verify();
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  for (const char* line : {"Target: \"a.dat\" - damaged. Found 9 of 10 data blocks.\n", "\nScanning extra files:\n\n",
                           "Repair is required.\n", "1 file(s) exist but are damaged.\n", "1 file(s) are ok.\n",
                           "You have 14 out of 15 data blocks available.\n", "You have 3 recovery blocks available.\n",
                           "Repair is possible.\n", "You have an excess of 2 recovery blocks.\n",
                           "1 recovery blocks will be used to repair.\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
  EXPECT_EQ(NamesIn(dir_), allFiles_);
}

TEST_F(VerifyTest, MoreDamageThanRecoveryIsUnrepairable) {
  // Without b.dat its 5 blocks are gone and there are 3 recovery blocks, hence the 2 more that are
  // needed and exit code 2 instead of 1.
  std::remove((dir_ / "b.dat").c_str());
  RunResult run = Verify();
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
  for (const char* line : {"Target: \"b.dat\" - missing.\n", "1 file(s) are missing.\n", "Repair is not possible.\n",
                           "You need 2 more recovery blocks to be able to repair.\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
}

TEST_F(VerifyTest, ExtraFilesAreScannedOnlyWhenNeeded) {
  // The same extra file is passed twice. While b.dat is in place, copy.bin must not appear in the
  // output; once b.dat is gone, it supplies all 5 blocks under another name. No data is lost then,
  // so no recovery block is used, yet the exit code is 1 because a repair is still required.
  WriteFile(dir_ / "copy.bin", ReadFile(dir_ / "b.dat"));
  RunResult intact = Verify({"copy.bin"});
  EXPECT_EQ(intact.exitCode, 0) << intact.out << intact.err;
  EXPECT_EQ(intact.out.find("Scanning extra files:"), std::string::npos) << intact.out;
  EXPECT_EQ(intact.out.find("copy.bin"), std::string::npos) << intact.out;
  std::remove((dir_ / "b.dat").c_str());
  RunResult run = Verify({"copy.bin"});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("File: \"copy.bin\" - is a match for \"b.dat\".\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("1 file(s) have the wrong name.\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("None of the recovery blocks will be used for the repair.\n"), std::string::npos);
}

TEST_F(VerifyTest, ExtraFileWithBlocksOfSeveralFiles) {
  // Blocks 0 to 3 of a.dat and 0 to 2 of b.dat, 7 in all. With both targets removed, 8 of 15
  // blocks are missing against 3 recovery blocks, so the set can't be repaired.
  Bytes mixed = Concat({Bytes(set_.file(0).data.begin(), set_.file(0).data.begin() + 4096),
                        Bytes(set_.file(1).data.begin(), set_.file(1).data.begin() + 3072)});
  WriteFile(dir_ / "mixed.bin", mixed);
  std::remove((dir_ / "a.dat").c_str());
  std::remove((dir_ / "b.dat").c_str());
  RunResult run = Verify({"mixed.bin"});
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
  EXPECT_NE(run.out.find("File: \"mixed.bin\" - found 7 data blocks from several target files.\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("You have 7 out of 15 data blocks available.\n"), std::string::npos);
}

// Blocks already found elsewhere, met neither at the start of a file nor where expected, are
// duplicates: the scan jumps a whole block past each.
TEST_F(VerifyTest, ExtraFileWithBlocksFoundBeforeHoldsDuplicates) {
  // The damage is what makes the verify look at extra files at all; on an intact set copy.bin
  // would be passed over.
  Damage("a.dat", 0);
  // The 100 bytes in front keep the first block away from the start of the file. Behind them come
  // blocks 1 to 3 of b.dat, which were already found in b.dat itself.
  Bytes copy = Concat({Bytes(100, 0xEE), Bytes(set_.file(1).data.begin() + 1024, set_.file(1).data.begin() + 4096)});
  WriteFile(dir_ / "copy.bin", copy);
  RunResult run = Verify({"copy.bin"});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("File: \"copy.bin\" - found 3 duplicate data blocks.\n"), std::string::npos) << run.out;
}

// The last block of a file is taken where it is expected even when the file showed it before; a
// block is counted once all the same, so a file never shows more blocks than it has.
TEST_F(VerifyTest, ABlockFoundTwiceInAFileCountsOnce) {
  const Bytes& a = set_.file(0).data;
  // Block 9 is a full block, since 10240 is a multiple of 1024, so its copy can stand in a block's
  // place without shifting what follows.
  const Bytes lastBlock(a.end() - 1024, a.end());
  struct Case {
    Bytes content;
    const char* line;
    const char* available;
  };
  // The first content is 11 blocks long: nothing is missing, but the file is still damaged because
  // it isn't the original. The second keeps the length and loses block 1, so the extra copy of
  // block 9 must not make up for it.
  const Case cases[] = {
      // a copy of block 9 after block 0: every block is there, with more data
      {Concat({Bytes(a.begin(), a.begin() + 1024), lastBlock, Bytes(a.begin() + 1024, a.end())}),
       "Target: \"a.dat\" - damaged. Found 10 of 10 data blocks.\n", "You have 15 out of 15 data blocks available.\n"},
      // block 1 replaced by a copy of block 9
      {Concat({Bytes(a.begin(), a.begin() + 1024), lastBlock, Bytes(a.begin() + 2048, a.end())}),
       "Target: \"a.dat\" - damaged. Found 9 of 10 data blocks.\n", "You have 14 out of 15 data blocks available.\n"},
  };
  for (const Case& c : cases) {
    WriteFile(dir_ / "a.dat", c.content);
    RunResult run = Verify();
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.available), std::string::npos) << run.out;
  }
}

// Targets are examined in the byte order of their names on every system, letter case included:
// "Data.txt" comes before "b.bin".
TEST(VerifyOrder, TargetsAreExaminedInTheByteOrderOfTheirNames) {
  TempDir dir;
  // The files are given in the opposite order, so the expected one can't come from the
  // constructor's list. 'D' is 0x44 and 'b' is 0x62; an order that ignores case would put b.bin
  // first.
  TestRecoverySet set(512, {{"b.bin", RandomBytes(600, 3)}, {"Data.txt", RandomBytes(700, 4)}});
  set.WriteAll(dir, "set", {1});
  RunResult run = RunPar2({"v", "set.par2"}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  const size_t data = run.out.find("Target: \"Data.txt\" - found.\n");
  const size_t b = run.out.find("Target: \"b.bin\" - found.\n");
  // Both must be found before they are compared: npos is the largest size_t, so a missing b.bin
  // line would satisfy the comparison below.
  ASSERT_NE(data, std::string::npos) << run.out;
  ASSERT_NE(b, std::string::npos) << run.out;
  EXPECT_LT(data, b);
}

TEST_F(VerifyTest, FileWithoutDetailsFailsAfterEveryFileWasChecked) {
  // The main packet still lists both files, but nothing describes a.dat. With the volumes removed,
  // this file is the one source of packets.
  WriteFile(dir_ / "set.par2", Concat({set_.MainPacket(), set_.DescriptionPacket(1), set_.ChecksumPacket(1)}));
  std::remove((dir_ / "set.vol0+1.par2").c_str());
  std::remove((dir_ / "set.vol1+2.par2").c_str());
  RunResult run = Verify();
  EXPECT_EQ(run.exitCode, 6) << run.out << run.err;
  // The message counts files from 1 in file id order, which doesn't follow from the names. Input 0
  // belongs to the file that comes first, so a.dat is number 1 if its block 0 is input 0, and
  // number 2 otherwise.
  const bool aFirst = set_.InputNumber(0, 0) == 0;
  EXPECT_EQ(run.err, std::string("No details available for recoverable file number ") + (aFirst ? "1" : "2") +
                         ".\nRecovery will not be possible.\n");
  EXPECT_NE(run.out.find("Target: \"b.dat\" - found.\n"), std::string::npos) << run.out;
}

// A file outside the recovery data without its description is named, and the verify goes on:
// the recovery data does not need it.
TEST(VerifyOther, NonRecoverableFileWithoutDetailsIsNamedAndTheVerifyGoesOn) {
  TempDir dir;
  TestRecoverySet set(1024, {{"a.dat", RandomBytes(3000, 1)}, {"notes.txt", RandomBytes(500, 2), false}});
  // notes.txt is listed in the main packet but has neither a description here nor a file on disk.
  WriteFile(dir / "set.par2", Concat({set.MainPacket(), set.DescriptionPacket(0), set.ChecksumPacket(0)}));
  WriteFile(dir / "a.dat", set.file(0).data);
  RunResult run = RunPar2({"v", "set.par2"}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "No details available for non-recoverable file number 1\n");  // no full stop
  EXPECT_NE(run.out.find("There are 1 recoverable files and 1 other files.\n"), std::string::npos) << run.out;
  // The verdict must follow the line of a.dat directly, so no target line for the undescribed file
  // can stand between them.
  EXPECT_NE(run.out.find("Target: \"a.dat\" - found.\n\nAll files are correct, repair is not required.\n"),
            std::string::npos)
      << run.out;
}

TEST_F(VerifyTest, NoMainPacketEndsTheJob) {
  WriteFile(dir_ / "set.par2", Concat({set_.DescriptionPacket(0), set_.ChecksumPacket(0)}));
  // The volumes have to go because they carry the main packet too, and the job would find it
  // there.
  std::remove((dir_ / "set.vol0+1.par2").c_str());
  std::remove((dir_ / "set.vol1+2.par2").c_str());
  RunResult run = Verify();
  EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
  EXPECT_EQ(run.err, "Main packet not found.\n");
}

TEST_F(VerifyTest, NoiseLevelsTrimTheOutput) {
  Damage("b.dat", 3);
  // Run without the helper, which puts its extra arguments after the set's name, where -q would be
  // taken for a file name.
  RunResult quiet = RunPar2({"v", "-q", "set.par2"}, dir_.path());
  EXPECT_EQ(quiet.exitCode, 1);
  EXPECT_NE(quiet.out.find("Loading \"set.par2\".\n"), std::string::npos) << quiet.out;
  EXPECT_NE(quiet.out.find("Target: \"b.dat\" - damaged. Found 4 of 5 data blocks.\n"), std::string::npos);
  EXPECT_NE(quiet.out.find("Repair is possible.\n"), std::string::npos);
  // Quiet drops the packet counts, headings, progress and block figures, while the verdict on the
  // file and on the repair stays. With a second -q the exit code is all that tells the result.
  for (const char* hidden : {"Loaded", "Verifying source files:", "%\r", "You have", "There are"}) {
    EXPECT_EQ(quiet.out.find(hidden), std::string::npos) << hidden << "\n" << quiet.out;
  }
  RunResult silent = RunPar2({"v", "-q", "-q", "set.par2"}, dir_.path());
  EXPECT_EQ(silent.exitCode, 1);
  EXPECT_EQ(silent.out, "");
  EXPECT_EQ(silent.err, "");
}

}  // namespace
