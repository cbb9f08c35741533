// par2 v and par2 r with PAR 1.0 sets, run as a program in a fresh directory: what it prints,
// its exit code, and the files it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/system_error.h"
#include "entry/banner.h"
#include "job/exit_code.h"
#include "rs/galois.h"
#include "tests/support/par1_writer.h"
#include "tests/support/test_support.h"

namespace {

// Runs PrintBanner inside the test process and takes what it wrote to standard output, so the
// expected texts follow the banner when it changes. The capture must be closed by
// GetCapturedStdout before another can start.
std::string BannerText() {
  testing::internal::CaptureStdout();
  PrintBanner();
  return testing::internal::GetCapturedStdout();
}

size_t CountOf(const std::string& text, const std::string& piece) {
  size_t count = 0;
  // The next search starts one character after the last hit, so overlapping hits count too.
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// Three protected files; b.dat is longer than the 16 KiB that the head digest covers.
std::vector<Par1Protected> ThreeFiles() {
  // The sizes feed the expected texts: b.dat prints progress after its first 16384 of 20000 bytes,
  // which is 81.9%, while the two shorter files print none. The seeds differ, so no file matches
  // another's data.
  return {{u"a.dat", RandomBytes(3000, 1)}, {u"b.dat", RandomBytes(20000, 2)}, {u"c.dat", RandomBytes(700, 3)}};
}

// Gives each test its own directory and a record of the files put there. A test writes a set,
// removes or changes files, runs the program with the directory as its working directory, then
// checks output, exit code and names, and compares rebuilt files with the record.
class Par1EndToEnd : public testing::Test {
 protected:
  // Writes the protected files, the index file set.par and the volumes set.pNN asked for.
  void WriteSet(const std::vector<Par1Protected>& files, const std::vector<uint32_t>& volumes,
                uint32_t creatorId = kPar1TestCreator) {
    // The record is replaced on every call, so ExpectRestored compares with the latest set. Files
    // of the same name are overwritten, but what an earlier call left under other names stays in
    // the directory.
    files_ = files;
    Par1SetWriter writer(files, creatorId);
    WriteFile(dir_ / "set.par", writer.IndexFile());
    for (uint32_t number : volumes) {
      char name[16];
      // Volume 1 becomes set.p01. The buffer holds the five characters of the prefix, the ten
      // digits of the largest 32-bit number and the terminator, 16 in all.
      std::snprintf(name, sizeof name, "set.p%02u", number);
      WriteFile(dir_ / name, writer.Volume(number));
    }
    for (const Par1Protected& file : files) {
      // Each UTF-16 unit becomes one char, so names given to WriteSet must be plain ASCII to reach
      // the disk as they are stored in the set.
      WriteFile(dir_ / std::string(file.name.begin(), file.name.end()), file.data);
    }
  }

  // The directory is the working directory of the run, so arguments are bare file names and the
  // messages can be compared without a path.
  RunResult Par2(const std::vector<std::string>& args) { return RunPar2(args, dir_.path()); }

  // Lists what lies directly in the directory, subdirectories included but not entered. The
  // iterator promises no order, so the names are sorted, and expected lists must be in byte order:
  // set.p01 comes before set.par.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The protected file with this index holds its original bytes again.
  void ExpectRestored(size_t index) {
    // The index counts the files as given to WriteSet, from 0; it is not a volume number. A failed
    // ASSERT here leaves only this helper, and the calling test goes on.
    std::string name(files_[index].name.begin(), files_[index].name.end());
    ASSERT_TRUE(FileExists(dir_ / name)) << name;
    EXPECT_EQ(ReadFile(dir_ / name), files_[index].data) << name;
  }

  void Damage(const std::string& name, size_t offset) {
    // XOR with a value other than zero is sure to change the byte, and the size stays the same.
    // The offset must lie inside the file, as nothing checks it.
    Bytes bytes = ReadFile(dir_ / name);
    bytes[offset] ^= 0x5A;
    WriteFile(dir_ / name, bytes);
  }

  TempDir dir_;
  // What the last WriteSet put in the set, with the original bytes that a rebuilt file must match.
  // It stays empty in tests that write their files without WriteSet.
  std::vector<Par1Protected> files_;
};

TEST_F(Par1EndToEnd, IntactSetVerifiesWithoutScanningExtraFiles) {
  WriteSet(ThreeFiles(), {1});
  RunResult result = Par2({"v", "set.par"});
  // The whole output is compared, so any added section, such as one for extra files, fails the
  // test. Volume numbers in messages start at 0: set.p01 is reported as recovery volume 0.
  EXPECT_EQ(result.out, BannerText() +
                            "Loading \"set.par\".\n"
                            "No new recovery volumes found\n"
                            "Loading \"set.p01\".\n"
                            "Loaded recovery volume 0\n"
                            "\nVerifying source files:\n\n"
                            "Target: \"a.dat\" - found.\n"
                            "Scanning: \"b.dat\": 81.9%\r"
                            "Target: \"b.dat\" - found.\n"
                            "Target: \"c.dat\" - found.\n"
                            "\n"
                            "All files are correct, repair is not required.\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, ExitOk);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.dat", "b.dat", "c.dat", "set.p01", "set.par"}));
}

TEST_F(Par1EndToEnd, DamagedFileWithOnlyTheIndexCannotBeRepaired) {
  struct Case {
    const char* damage;
    size_t size;        // c.dat is cut to this size, and byte 10 changed when it remains
    bool emptyFileToo;  // the set also protects an empty file, e.dat, listed first
    size_t verdicts;    // lines naming c.dat: an empty file matches nothing and is not named
  } cases[] = {{"one byte changed", 700, false, 1}, {"emptied", 0, false, 0}, {"emptied beside e.dat", 0, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) std::filesystem::remove(entry.path());
    std::vector<Par1Protected> files = ThreeFiles();
    if (c.emptyFileToo) files.insert(files.begin(), {u"e.dat", {}});
    WriteSet(files, {});
    Bytes damaged = files_.back().data;  // c.dat
    damaged.resize(c.size);
    if (!damaged.empty()) damaged[10] ^= 0x5A;
    WriteFile(dir_ / "c.dat", damaged);
    for (const char* job : {"v", "r"}) {
      RunResult result = Par2({job, "set.par"});
      EXPECT_EQ(CountOf(result.out, "File: \"c.dat\" - no data found.\n"), c.verdicts) << c.damage;
      EXPECT_EQ(CountOf(result.out, "c.dat"), c.verdicts) << c.damage;
      EXPECT_NE(result.out.find("Repair is required.\n"
                                "1 file(s) exist but are damaged.\n" +
                                std::to_string(c.emptyFileToo ? 3 : 2) +
                                " file(s) are ok.\n"
                                "Repair is not possible.\n"
                                "You need 1 more recovery files to be able to repair.\n"),
                std::string::npos)
          << c.damage << " " << job << result.out;
      EXPECT_EQ(result.err, "") << job;
      EXPECT_EQ(result.exitCode, ExitUnrepairable) << job;
    }
    std::vector<std::string> names{"a.dat", "b.dat", "c.dat", "set.par"};
    if (c.emptyFileToo) names.insert(names.begin() + 3, "e.dat");
    EXPECT_EQ(Names(), names);
    EXPECT_EQ(ReadFile(dir_ / "c.dat"), damaged);
  }
}

TEST_F(Par1EndToEnd, MissingFileIsRebuiltFromTheParityVolume) {
  WriteSet(ThreeFiles(), {1});
  std::filesystem::remove(dir_ / "b.dat");
  // One -q leaves the loading and target lines and the final verdict, but drops the headings, the
  // progress, the file counts and the "Loaded recovery volume" line.
  RunResult verify = Par2({"v", "-q", "set.par"});
  EXPECT_EQ(verify.out, BannerText() +
                            "Loading \"set.par\".\n"
                            "Loading \"set.p01\".\n"
                            "Target: \"a.dat\" - found.\n"
                            "Target: \"b.dat\" - missing.\n"
                            "Target: \"c.dat\" - found.\n"
                            "\n"
                            "Repair is required.\n"
                            "Repair is possible.\n");
  EXPECT_EQ(verify.exitCode, ExitRepairable);
  EXPECT_FALSE(FileExists(dir_ / "b.dat"));

  RunResult repair = Par2({"r", "set.par"});
  EXPECT_NE(repair.out.find("1 file(s) are missing.\n2 file(s) are ok.\nRepair is possible.\n"
                            "1 recovery files will be used to repair.\n"),
            std::string::npos)
      << repair.out;
  EXPECT_NE(repair.out.find("Wrote 20000 bytes to disk\n\nVerifying repaired files:\n\n"), std::string::npos);
  EXPECT_TRUE(repair.out.ends_with("Target: \"b.dat\" - found.\n\nRepair complete.\n")) << repair.out;
  EXPECT_EQ(repair.err, "");
  EXPECT_EQ(repair.exitCode, ExitOk);
  ExpectRestored(1);
  // No b.dat.1 appears: the name was free, so there was no old file to put aside.
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.dat", "b.dat", "c.dat", "set.p01", "set.par"}));
}

TEST_F(Par1EndToEnd, TwoLostFilesAreRebuiltFromTwoVolumesAndTheDamagedOneKept) {
  WriteSet(ThreeFiles(), {1, 2, 3});
  std::filesystem::remove(dir_ / "a.dat");
  // The last byte lies past the 16384 bytes of the head digest, so the head still matches and the
  // damage shows only in a check of the whole file.
  Damage("b.dat", 19999);
  // Read before the repair, which puts the original bytes under b.dat and leaves these under
  // b.dat.1.
  Bytes damaged = ReadFile(dir_ / "b.dat");
  RunResult result = Par2({"r", "set.par"});
  EXPECT_NE(result.out.find("1 file(s) are missing.\n1 file(s) exist but are damaged.\n1 file(s) are ok.\n"
                            "Repair is possible.\nYou have an excess of 1 recovery files.\n"
                            "2 recovery files will be used to repair.\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, ExitOk);
  for (size_t i = 0; i < 3; ++i) ExpectRestored(i);
  EXPECT_EQ(ReadFile(dir_ / "b.dat.1"), damaged);
}

// a.dat.1 is a protected file too: the damaged a.dat must not be moved aside under its name.
TEST_F(Par1EndToEnd, DamagedFileGoesAsideUnderANameNoFileOfTheSetHas) {
  WriteSet({{u"a.dat", RandomBytes(3000, 1)}, {u"a.dat.1", RandomBytes(2000, 2)}, {u"c.dat", RandomBytes(700, 3)}},
           {1, 2});
  Damage("a.dat", 10);
  Bytes damaged = ReadFile(dir_ / "a.dat");
  std::filesystem::remove(dir_ / "a.dat.1");
  RunResult result = Par2({"r", "-qq", "set.par"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, ExitOk);
  for (size_t i = 0; i < 3; ++i) ExpectRestored(i);
  EXPECT_EQ(ReadFile(dir_ / "a.dat.2"), damaged);
}

TEST_F(Par1EndToEnd, VolumesAreFoundBesideTheNamedFileOrOnTheCommandLine) {
  WriteSet(ThreeFiles(), {1, 2});
  // With another base name, this volume is not found by a search that starts from set.par.
  std::filesystem::rename(dir_ / "set.p02", dir_ / "backup.p02");
  std::filesystem::rename(dir_ / "set.p01", dir_ / "set.vol");  // not a PAR 1.0 name: never read
  std::filesystem::remove(dir_ / "a.dat");
  std::filesystem::remove(dir_ / "b.dat");
  RunResult verify = Par2({"v", "set.par"});
  // The one file loaded is the index, so there are two lost files and no volume.
  EXPECT_EQ(CountOf(verify.out, "Loading "), 1u) << verify.out;
  EXPECT_EQ(verify.exitCode, ExitUnrepairable);

  RunResult named = Par2({"v", "set.par", "backup.p02", "set.vol"});
  // The index and backup.p02 are loaded; set.vol is passed over even when named. One volume
  // against two lost files leaves one more needed.
  EXPECT_EQ(CountOf(named.out, "Loading "), 2u) << named.out;
  EXPECT_NE(named.out.find("Loading \"backup.p02\".\nLoaded recovery volume 1\n"), std::string::npos);
  EXPECT_NE(named.out.find("You need 1 more recovery files to be able to repair.\n"), std::string::npos);
  EXPECT_EQ(named.exitCode, ExitUnrepairable);

  // Started from a volume, the search by base name finds the index file; silent at -q -q.
  std::filesystem::rename(dir_ / "set.vol", dir_ / "set.p01");
  std::filesystem::rename(dir_ / "backup.p02", dir_ / "set.p02");
  RunResult repair = Par2({"r", "-q", "-q", "set.p02"});
  EXPECT_EQ(repair.out, "");
  EXPECT_EQ(repair.err, "");
  EXPECT_EQ(repair.exitCode, ExitOk);
  for (size_t i = 0; i < 3; ++i) ExpectRestored(i);
}

TEST_F(Par1EndToEnd, SwappedFilesOnlyNeedRenaming) {
  WriteSet(ThreeFiles(), {});
  // Three renames through a spare name exchange the contents of a.dat and b.dat. The set has no
  // volumes, so only renaming can put them right.
  std::filesystem::rename(dir_ / "a.dat", dir_ / "swap");
  std::filesystem::rename(dir_ / "b.dat", dir_ / "a.dat");
  std::filesystem::rename(dir_ / "swap", dir_ / "b.dat");
  RunResult verify = Par2({"v", "set.par"});
  EXPECT_NE(verify.out.find("Target: \"a.dat\" - is a match for \"b.dat\".\n"), std::string::npos) << verify.out;
  EXPECT_NE(verify.out.find("Target: \"b.dat\" - is a match for \"a.dat\".\n"), std::string::npos);
  EXPECT_NE(verify.out.find("2 file(s) have the wrong name.\n1 file(s) are ok.\nRepair is possible.\n"),
            std::string::npos);
  EXPECT_EQ(verify.exitCode, ExitRepairable);

  RunResult repair = Par2({"r", "set.par"});
  EXPECT_EQ(CountOf(repair.out, "Computing Reed Solomon matrix."), 0u);
  EXPECT_TRUE(repair.out.ends_with("\nRepair complete.\n")) << repair.out;
  EXPECT_EQ(repair.err, "");
  EXPECT_EQ(repair.exitCode, ExitOk);
  for (size_t i = 0; i < 3; ++i) ExpectRestored(i);
  // Neither a spare name nor a numbered copy remains after the exchange.
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.dat", "b.dat", "c.dat", "set.par"}));
}

TEST_F(Par1EndToEnd, UncoveredEntryIsNeitherCheckedNorRebuiltButSizesTheVolumes) {
  // The uncovered file is the largest, so every data area is as long as it is.
  std::vector<Par1Protected> files = ThreeFiles();
  // The false marks the entry as not covered by the volumes.
  files.push_back({u"free.dat", RandomBytes(30000, 9), false});
  WriteSet(files, {1});
  std::filesystem::remove(dir_ / "free.dat");
  std::filesystem::remove(dir_ / "b.dat");
  RunResult result = Par2({"r", "set.par"});
  EXPECT_EQ(CountOf(result.out, "free.dat"), 0u) << result.out;
  EXPECT_NE(result.out.find("Loading \"set.p01\".\nLoaded recovery volume 0\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("1 file(s) are missing.\n2 file(s) are ok.\n"), std::string::npos) << result.out;
  // Only the 20000 bytes of b.dat are written, although the volume's data area is 30000 bytes
  // long. The counts above add up to three files, so free.dat is in none of them.
  EXPECT_NE(result.out.find("Wrote 20000 bytes to disk\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, ExitOk);
  ExpectRestored(1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.dat", "b.dat", "c.dat", "set.p01", "set.par"}));
}

TEST_F(Par1EndToEnd, ExtraFileHoldingAMissingFileTakesItsName) {
  WriteSet(ThreeFiles(), {});
  // With no volumes in the set, the data of c.dat can come only from copy.bin.
  std::filesystem::rename(dir_ / "c.dat", dir_ / "copy.bin");
  RunResult result = Par2({"r", "set.par", "copy.bin"});
  EXPECT_NE(result.out.find("Scanning extra files:\n\n\nRepair is required.\n1 file(s) have the wrong name.\n"),
            std::string::npos)
      << result.out;
  // The match shows only in the count of wrong names; the scan prints no line for the extra file.
  // The list of names below shows that it was renamed, not copied.
  EXPECT_EQ(CountOf(result.out, "copy.bin"), 0u);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, ExitOk);
  ExpectRestored(2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.dat", "b.dat", "c.dat", "set.par"}));
}

TEST_F(Par1EndToEnd, OneCreatorsHeadDigestsAreIgnored) {
  struct Case {
    uint32_t creator;
    int exitCode;
    const char* line;
  } cases[] = {
      {kPar1TestCreator, ExitRepairable, "File: \"b.dat\" - no data found.\n"},
      {0x03000101, ExitOk, "Target: \"b.dat\" - found.\n"},
  };
  for (const Case& c : cases) {
    std::vector<Par1Protected> files = ThreeFiles();
    // The data of b.dat on disk is intact; only its stored head digest is wrong. For the first
    // creator that makes the file count as damaged, and the one volume makes it repairable. For
    // the second the digest is passed over and the file is found.
    files[1].wrongHeadDigest = true;
    WriteSet(files, {1}, c.creator);
    RunResult result = Par2({"v", "set.par"});
    EXPECT_NE(result.out.find(c.line), std::string::npos) << c.creator << result.out;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.creator;
  }
}

TEST_F(Par1EndToEnd, SmallMemoryLimitSplitsTheRebuildIntoRanges) {
  // Two lost files of 600000 bytes need 1200000 bytes of accumulators; 1 MiB holds half of them.
  std::vector<Par1Protected> files = {
      {u"a.dat", RandomBytes(600000, 4)}, {u"b.dat", RandomBytes(599999, 5)}, {u"c.dat", RandomBytes(1000, 6)}};
  WriteSet(files, {1, 2});
  std::filesystem::remove(dir_ / "a.dat");
  std::filesystem::remove(dir_ / "b.dat");
  RunResult result = Par2({"r", "-m1", "set.par"});
  EXPECT_EQ(CountOf(result.out, "Wrote "), 2u);
  // Each of the two files gets half of 1 MiB, 524288 bytes, so the first range writes 2 * 524288 =
  // 1048576. The second writes the rest: 75712 bytes of a.dat and 75711 of b.dat, 151423 together.
  EXPECT_NE(result.out.find("Wrote 1048576 bytes to disk\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Wrote 151423 bytes to disk\n"), std::string::npos);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, ExitOk);
  ExpectRestored(0);
  ExpectRestored(1);
}

TEST_F(Par1EndToEnd, SingularFirstChoiceOfVolumesFallsBackToOthers) {
  // Find two lost files i < j and a gap d with base(i)^d == base(j)^d (base = number + 1): the
  // volumes of exponents 0 and d then cannot tell the two apart, while exponent d + 1 can.
  uint32_t lostFirst = 0, lostSecond = 0, gap = 0;
  // The break leaves only the innermost loop; the test of gap in the two outer conditions ends the
  // search at the first pair found.
  for (uint32_t j = 1; j < 16 && gap == 0; ++j) {
    for (uint32_t i = 0; i < j && gap == 0; ++i) {
      for (uint16_t d = 1; d < 20; ++d) {
        Gf8 first(i + 1), second(j + 1);
        if (first.Power(d) == second.Power(d) && first.Power(d + 1) != second.Power(d + 1)) {
          lostFirst = i, lostSecond = j, gap = d;
          break;
        }
      }
    }
  }
  // Without a pair the cases below would name volume 1 twice and test nothing of a singular
  // choice.
  ASSERT_NE(gap, 0u);
  auto nameOf = [](uint32_t k) { return std::string{'f', char('a' + k)}; };
  std::vector<Par1Protected> files;
  // The later of the two lost files is the last of the set, so there are at most 16 files and the
  // names end at "fp".
  for (uint32_t k = 0; k <= lostSecond; ++k) {
    std::string name = nameOf(k);
    files.push_back({std::u16string(name.begin(), name.end()), RandomBytes(100 + k, 10 + k)});
  }
  struct Case {
    std::vector<uint32_t> volumes;
    int exitCode;
    const char* err;
  } cases[] = {
      {{1, gap + 1, gap + 2}, ExitOk, ""},
      // No choice solves it: the files created for the rebuild are removed again.
      {{1, gap + 1}, ExitFileError, "RS computation error.\n"},
  };
  for (const Case& c : cases) {
    // Emptied rather than made anew: Windows may still hold the directory for the last run's process.
    for (const auto& entry : std::filesystem::directory_iterator(PathOf(dir_.path())))
      std::filesystem::remove_all(entry);
    // The directory has to be empty here: a volume gap + 2 left by the first case would be found
    // by its base name and let the second case succeed.
    WriteSet(files, c.volumes);
    std::filesystem::remove(dir_ / nameOf(lostFirst));
    std::filesystem::remove(dir_ / nameOf(lostSecond));
    RunResult result = Par2({"r", "set.par"});
    EXPECT_EQ(result.err, c.err) << result.out;
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out;
    if (c.exitCode == ExitOk) {
      ExpectRestored(lostFirst);
      ExpectRestored(lostSecond);
    } else {
      EXPECT_FALSE(FileExists(dir_ / nameOf(lostFirst)));
      EXPECT_FALSE(FileExists(dir_ / nameOf(lostSecond)));
    }
  }
}

TEST_F(Par1EndToEnd, RebuildThatDoesNotVerifyFailsAndKeepsTheFile) {
  // No volume is asked for, because set.p01 is written below with its changed byte.
  WriteSet(ThreeFiles(), {});
  Par1SetWriter writer(files_);
  Bytes volume = writer.Volume(1);
  // Only b.dat, the longest file, reaches the last byte of the data area, so the error lands in
  // its last byte when it is rebuilt.
  volume[volume.size() - 1] ^= 1;  // wrong recovery data under a sound file digest
  // With its digest made anew the volume loads as sound, and the error comes to light only when
  // the rebuilt file is verified.
  SealPar1(volume);
  WriteFile(dir_ / "set.p01", volume);
  std::filesystem::remove(dir_ / "b.dat");
  RunResult result = Par2({"r", "set.par"});
  EXPECT_TRUE(
      result.out.ends_with("Verifying repaired files:\n\n"
                           "Scanning: \"b.dat\": 81.9%\rFile: \"b.dat\" - no data found.\n"))
      << result.out;
  EXPECT_EQ(result.err, "Repair Failed.\n");
  EXPECT_EQ(result.exitCode, ExitRepairFailed);
  // The file that failed its check stays on disk at full length.
  EXPECT_EQ(std::filesystem::file_size(dir_ / "b.dat"), 20000u);
}

TEST_F(Par1EndToEnd, StoredNamesCannotLeadOutOfTheDirectory) {
  std::vector<Par1Protected> files = {
      {u"../outside.dat", RandomBytes(500, 7)}, {u"sub\\inner.dat", RandomBytes(400, 8)}, {u"..", RandomBytes(300, 9)}};
  const char* inner = kWindows ? "run/sub5Cinner.dat" : "run/sub\\inner.dat";  // a separator on Windows
  Par1SetWriter writer(files);
  // The set lies one level down, so a name that led to the parent would leave a file in the
  // fixture's directory, where Names() shows it.
  std::filesystem::create_directory(dir_ / "run");
  WriteFile(dir_ / "run/set.par", writer.IndexFile());
  // None of the three protected files is written to disk, so all of them are missing and all three
  // volumes are needed.
  for (uint32_t number : {1, 2, 3}) WriteFile(dir_ / ("run/set.p0" + std::to_string(number)), writer.Volume(number));
  RunResult result = RunPar2({"r", "set.par"}, dir_ / "run");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, ExitOk) << result.out;
  EXPECT_EQ(Names(), std::vector<std::string>{"run"});
  // The separator is spelled as its hex value, 2F, which turns "../outside.dat" into one plain
  // name. The name ".." has both of its dots spelled out, 2E2E.
  EXPECT_EQ(ReadFile(dir_ / "run/..2Foutside.dat"), files[0].data);
  EXPECT_EQ(ReadFile(dir_ / inner), files[1].data);
  EXPECT_EQ(ReadFile(dir_ / "run/2E2E"), files[2].data);
}

// Names with a tab, a line break, an escape sequence and DEL are looked for and rebuilt under
// their own names; messages show those bytes spelled out, never raw.
TEST_F(Par1EndToEnd, NamesWithControlCharactersRoundTrip) {
  if (kWindows) GTEST_SKIP() << "Windows allows no control character in a name";
  WriteSet({{u"tab\tname.dat", RandomBytes(3000, 21)},
            {u"new\nline.dat", RandomBytes(2000, 22)},
            {u"\x1b[31mred.dat", RandomBytes(1000, 23)},
            {u"del\x7f.dat", RandomBytes(500, 24)}},
           {1, 2});
  const std::vector<std::string> shown = {"tab\\x09name.dat", "new\\x0Aline.dat", "\\x1B[31mred.dat", "del\\x7F.dat"};
  RunResult verify = Par2({"v", "set.par"});
  EXPECT_EQ(verify.exitCode, ExitOk) << verify.out << verify.err;
  for (const std::string& name : shown) {
    EXPECT_NE(verify.out.find("Target: \"" + name + "\" - found.\n"), std::string::npos) << verify.out;
  }
  // The line break is not looked for, as the output is full of its own.
  for (char raw : {'\t', '\x1b', '\x7f'}) EXPECT_EQ(verify.out.find(raw), std::string::npos);

  std::filesystem::remove(dir_ / "tab\tname.dat");
  // With the file removed above this makes two lost files, as many as there are volumes. The
  // damaged one is kept with ".1" added to its name.
  Damage("\x1b[31mred.dat", 10);
  RunResult repair = Par2({"r", "set.par"});
  EXPECT_EQ(repair.exitCode, ExitOk) << repair.out << repair.err;
  EXPECT_NE(repair.out.find("Target: \"tab\\x09name.dat\" - missing.\n"), std::string::npos) << repair.out;
  for (size_t i = 0; i < files_.size(); ++i) ExpectRestored(i);
  EXPECT_EQ(Names(), (std::vector<std::string>{"\x1b[31mred.dat", "\x1b[31mred.dat.1", "del\x7f.dat", "new\nline.dat",
                                               "set.p01", "set.p02", "set.par", "tab\tname.dat"}));
}

// A link in the set's directory that leads out of it is read through, and when its data belongs
// under another name the link is what moves there: the file it leads to stays where it is.
TEST_F(Par1EndToEnd, LinksThatLeadOutOfTheSetMoveAsLinks) {
  if (kWindows) GTEST_SKIP() << "symbolic links are POSIX-only";
  struct Case {
    const char* link;  // the name in the set's directory that leads out
    size_t holds;      // the protected file whose data lies outside
  } cases[] = {{"a.dat", 1}, {"b.dat.1", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    TempDir outside;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) std::filesystem::remove(entry.path());
    WriteSet(ThreeFiles(), {1, 2});
    WriteFile(outside / "x", files_[c.holds].data);
    for (const char* name : {"b.dat", c.link}) std::filesystem::remove(dir_ / name);
    std::filesystem::create_symlink(outside / "x", dir_ / c.link);
    RunResult repair = Par2({"r", "-q", "set.par"});
    EXPECT_EQ(repair.exitCode, ExitOk) << repair.out << repair.err;
    EXPECT_EQ(repair.err, "");
    for (size_t i = 0; i < files_.size(); ++i) ExpectRestored(i);
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "b.dat"));
    EXPECT_EQ(ReadFile(outside / "x"), files_[c.holds].data);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside.path()), {}), 1);
  }
}

// A file named like a volume (x.p12, x.parquet) that is no PAR 1.0 file is data like any other:
// named on the command line, a protected file of that name is no duplicate of it, and a moved one
// is found by its content.
TEST_F(Par1EndToEnd, AFileOnlyNamedLikeAVolumeIsData) {
  WriteSet({{u"notes.txt", RandomBytes(3000, 61)},
            {u"cert.p12", RandomBytes(700, 62)},
            {u"sales.parquet", RandomBytes(1500, 63)}},
           {});
  RunResult verify = Par2({"v", "-q", "set.par", "cert.p12", "notes.txt"});
  EXPECT_EQ(verify.exitCode, ExitOk) << verify.out << verify.err;
  EXPECT_EQ(verify.err, "");
  std::filesystem::create_directory(dir_ / "away");
  std::filesystem::rename(dir_ / "sales.parquet", dir_ / "away/sales.parquet");
  RunResult repair = Par2({"r", "-q", "set.par", "away/sales.parquet"});
  EXPECT_EQ(repair.exitCode, ExitOk) << repair.out << repair.err;
  for (size_t i = 0; i < files_.size(); ++i) ExpectRestored(i);
}

// One target name made a link to another's, which holds either file's data: the repair moves
// names, so what was found through the link counts as found in the file itself, and both files
// come back as plain files, none left a link to a name the repair emptied.
TEST_F(Par1EndToEnd, ATargetMadeALinkToAnotherTargetIsRebuiltBesideIt) {
  if (kWindows) GTEST_SKIP() << "symbolic links are POSIX-only";
  struct Case {
    const char* link;  // made a link to the other name
    size_t holds;      // whose data the other name holds
  } cases[] = {{"a.dat", 1}, {"a.dat", 0}, {"b.dat", 1}, {"b.dat", 0}};
  for (const Case& c : cases) {
    const std::string link = c.link;
    const std::string other = link == "a.dat" ? "b.dat" : "a.dat";
    SCOPED_TRACE(link + " holds " + std::to_string(c.holds));
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) std::filesystem::remove(entry.path());
    WriteSet(ThreeFiles(), {1, 2});
    std::filesystem::remove(dir_ / link);
    WriteFile(dir_ / other, files_[c.holds].data);
    std::filesystem::create_symlink(other, dir_ / link);
    RunResult repair = Par2({"r", "-q", "set.par"});
    EXPECT_EQ(repair.exitCode, ExitOk) << repair.out << repair.err;
    EXPECT_EQ(repair.err, "");
    for (size_t i = 0; i < files_.size(); ++i) ExpectRestored(i);
    EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "a.dat"));
    EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "b.dat"));
    EXPECT_EQ(Par2({"v", "-q", "set.par"}).exitCode, ExitOk);
  }
}

// A directory, a FIFO or a dangling link under a target name is never opened, renamed or
// replaced: verify and repair both say the file cannot be put there.
TEST_F(Par1EndToEnd, TargetHeldByWhatIsNotAFileIsNotRepairable) {
  for (Blocker blocker : Blockers()) {
    SCOPED_TRACE(int(blocker));
    std::filesystem::remove_all(dir_ / "a.dat");
    WriteSet(ThreeFiles(), {1, 2});
    PutBlocker(dir_, "a.dat", blocker);
    const std::vector<std::string> before = Names();
    for (const char* operation : {"v", "r"}) {
      RunResult result = Par2({operation, "set.par"});
      EXPECT_EQ(result.err, "");
      EXPECT_NE(result.out.find("Target: \"a.dat\" - not a plain file, cannot be used.\n"), std::string::npos)
          << result.out;
      EXPECT_NE(result.out.find("\nRepair is not possible.\n1 file(s) cannot be created under their own names.\n"),
                std::string::npos)
          << result.out;
      EXPECT_EQ(result.exitCode, ExitUnrepairable);
      EXPECT_EQ(Names(), before);
    }
    if (blocker == Blocker::Directory) {
      EXPECT_EQ(ReadFile(dir_ / "a.dat/inside"), Bytes({'k', 'e', 'e', 'p'}));
    }
  }
}

TEST_F(Par1EndToEnd, TwoEntriesForOneNameAreRefused) {
  // The second entry overwrites the first on disk, leaving one a.dat of 20 bytes. Messages count
  // source files from 1, so the second entry is "Source file 2".
  WriteSet({{u"a.dat", RandomBytes(10, 1)}, {u"a.dat", RandomBytes(20, 2)}}, {1});
  RunResult result = Par2({"r", "set.par"});
  EXPECT_EQ(result.err, "Source file 2 is a duplicate.\n");
  EXPECT_EQ(result.exitCode, ExitFileError);
}

// Also when neither file is there, and on Windows for names that differ only in letter case:
// the check stops before anything is created.
TEST_F(Par1EndToEnd, TwoMissingEntriesForOneNameAreRefused) {
  std::vector<std::u16string> second = {u"a.dat"};
  if (kWindows) second.push_back(u"A.DAT");
  for (const std::u16string& name : second) {
    // Two volumes for two missing files: a lack of recovery data cannot be what stops the repair.
    WriteSet({{u"a.dat", RandomBytes(10, 1)}, {name, RandomBytes(20, 2)}}, {1, 2});
    // One removal is enough, since both entries were written to the same file, on Windows also
    // when the second is A.DAT.
    std::filesystem::remove(dir_ / "a.dat");
    RunResult result = Par2({"r", "set.par"});
    EXPECT_EQ(result.err, "Source file 2 is a duplicate.\n");
    EXPECT_EQ(result.exitCode, ExitFileError);
    EXPECT_EQ(Names(), (std::vector<std::string>{"set.p01", "set.p02", "set.par"}));
  }
}

// Files that are no PAR 1.0 files (garbage, a PAR 2.0 file under a PAR 1.0 name) give no file list:
// nothing can be verified, and the run says so instead of finding all files correct.
TEST_F(Par1EndToEnd, SetWithoutAnyReadablePar1FileIsRefused) {
  WriteFile(dir_ / "set.par", RandomBytes(95, 1));
  WriteFile(dir_ / "set.p01", RandomBytes(300, 2));
  for (const char* job : {"v", "r"}) {
    RunResult result = Par2({job, "set.par"});
    EXPECT_EQ(result.err, "No PAR 1.0 file list found.\n") << job;
    EXPECT_EQ(result.out.find("All files are correct"), std::string::npos) << result.out;
    EXPECT_EQ(result.exitCode, ExitNoMainPacket) << job;
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"set.p01", "set.par"}));
}

// A stored name too long for the file system: the system's own reason is shown, and the file
// counts as one that cannot be put in place, so the repair is not tried.
TEST_F(Par1EndToEnd, TargetNameTooLongForTheFileSystemShowsTheSystemsReason) {
  const std::u16string name(300, u'n');
  Par1SetWriter writer({{name, RandomBytes(1000, 9)}}, kPar1TestCreator);
  WriteFile(dir_ / "set.par", writer.IndexFile());
  WriteFile(dir_ / "set.p01", writer.Volume(1));
  for (const char* operation : {"v", "r"}) {
    RunResult run = Par2({operation, "set.par"});
    EXPECT_EQ(run.exitCode, ExitUnrepairable) << run.out << run.err;
    const std::string reason = kWindows ? SystemErrorText(206) : "File name too long";  // ERROR_FILENAME_EXCED_RANGE
    EXPECT_NE(run.err.find(std::string(300, 'n') + "\": " + reason + "\n"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("\nRepair is not possible.\n1 file(s) cannot be created under their own names.\n"),
              std::string::npos)
        << run.out;
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"set.p01", "set.par"}));
}

// An empty protected file is found like any other; when every protected file is empty and
// missing, the repair has nothing to compute and creates them.
TEST_F(Par1EndToEnd, EmptyProtectedFilesAreFoundAndRecreated) {
  const std::vector<std::vector<Par1Protected>> sets = {{{u"a.dat", RandomBytes(100, 1)}, {u"e.dat", {}}},
                                                        {{u"e.dat", {}}, {u"f.dat", {}}}};
  for (const std::vector<Par1Protected>& files : sets) {
    WriteSet(files, {1, 2});
    RunResult intact = Par2({"v", "set.par"});
    EXPECT_EQ(intact.exitCode, ExitOk) << intact.out;
    EXPECT_NE(intact.out.find("Target: \"e.dat\" - found.\n"), std::string::npos) << intact.out;
    for (const Par1Protected& file : files) {
      if (file.data.empty()) std::filesystem::remove(dir_ / std::string(file.name.begin(), file.name.end()));
    }
    RunResult repair = Par2({"r", "set.par"});
    EXPECT_EQ(repair.exitCode, ExitOk) << repair.out << repair.err;
    EXPECT_TRUE(repair.out.ends_with("\nRepair complete.\n")) << repair.out;
    for (size_t i = 0; i < files.size(); ++i) ExpectRestored(i);
    EXPECT_EQ(Par2({"v", "set.par"}).exitCode, ExitOk);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) std::filesystem::remove(entry.path());
  }
}

}  // namespace
