// File names across platforms: names are UTF-8 bytes in a set and on the command line everywhere;
// a stored name the file system cannot hold (reserved characters, Windows device names) is
// repaired under its hex spelling in the set's directory, never as the device or another path.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/console.h"
#include "tests/e2e_repair_set.h"
#include "tests/support/test_support.h"

namespace {

bool Has(const RunResult& result, const std::string& text) { return result.out.find(text) != std::string::npos; }

TEST(Names, StoredNamesTheFileSystemCannotHoldAreRebuiltUnderTheirHexSpelling) {
  struct Case {
    std::string stored;
    std::string posix;
    std::string windows;
  };
  const std::vector<Case> cases = {
      {"a:b?.txt", "a:b?.txt", "a3Ab3F.txt"},
      {"q\"<|>*.bin", "q\"<|>*.bin", "q223C7C3E2A.bin"},
      // One '\\' is a separator on Windows; two make an empty component, which stays in the name.
      {"back\\\\slash", "back\\\\slash", "back5C5Cslash"},
      {"CON", "CON", "43ON"},
      {"nul.txt", "nul.txt", "6Eul.txt"},
      {"Com7.log", "Com7.log", "43om7.log"},
      {"lpt1", "lpt1", "6Cpt1"},
      {"trailing.", "trailing.", "trailing2E"},
      {"tab\tname", "tab\tname", "tab09name"},
      {"\xC3\xA9t\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC.dat", "\xC3\xA9t\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC.dat",
       "\xC3\xA9t\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC.dat"},
  };
  std::vector<TestSourceFile> files;
  for (size_t i = 0; i < cases.size(); ++i) files.push_back({cases[i].stored, RandomBytes(700 + i, uint32_t(90 + i))});
  TestRecoverySet set(512, files);
  TempDir dir;
  const uint32_t blocks = uint32_t(2 * cases.size());  // every file is lost, each of two blocks
  WriteFile(dir / "set.par2", Concat({set.IndexPackets(), set.VolumePackets(0, blocks)}));
  RunResult repair = RunPar2({"r", "set.par2"}, dir.path());
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_EQ(repair.err, "");
  std::vector<std::string> expected = {"set.par2"};
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string& local = kWindows ? cases[i].windows : cases[i].posix;
    EXPECT_TRUE(Has(repair, "Target: " + Quoted(local) + " - missing.\n")) << local;
    EXPECT_EQ(ReadFile(dir / local), set.file(i).data) << local;
    expected.push_back(local);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(NamesIn(dir), expected);
}

// A name with letters outside ASCII goes from the command line into the set as its UTF-8 bytes,
// and back to the same file on verify and repair.
TEST(Names, NonAsciiNamesOnTheCommandLineAreStoredAsUtf8) {
  const std::string name =
      "Gr\xC3\xBC\xC3\x9F"
      "e-\xE6\x97\xA5\xE6\x9C\xAC.dat";
  TempDir dir;
  const Bytes data = RandomBytes(5000, 31);
  WriteFile(dir / name, data);
  RunResult create = RunPar2({"c", "-q", "-b10", "-r50", "s\xC3\xA6t.par2", name}, dir.path());
  ASSERT_EQ(create.exitCode, 0) << create.out << create.err;
  EXPECT_NE(ReadWhole(dir / "s\xC3\xA6t.par2").find(name), std::string::npos);  // the stored name
  EXPECT_TRUE(FileExists(dir / "s\xC3\xA6t.vol0+1.par2"));

  Bytes damaged = data;
  damaged[100] ^= 1;
  WriteFile(dir / name, damaged);
  RunResult verify = RunPar2({"v", "s\xC3\xA6t.par2"}, dir.path());
  EXPECT_EQ(verify.exitCode, 1) << verify.out << verify.err;
  EXPECT_TRUE(Has(verify, "Target: \"" + name + "\" - damaged.")) << verify.out;
  RunResult repair = RunPar2({"r", "-q", "-q", "s\xC3\xA6t"}, dir.path());
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_EQ(ReadFile(dir / name), data);
  EXPECT_TRUE(FileExists(dir / (name + ".1")));
}

// On Windows two stored names that differ only in letter case name one file: the set is refused
// as it is where a file would lie under one name twice, and nothing is touched.
TEST(Names, StoredNamesDifferingOnlyInCaseAreOneNameOnWindows) {
  TempDir dir;
  TestRecoverySet set(512, {{"Data.bin", RandomBytes(700, 34)}, {"data.bin", RandomBytes(900, 35)}});
  WriteFile(dir / "set.par2", Concat({set.IndexPackets(), set.VolumePackets(0, 4)}));
  RunResult repair = RunPar2({"r", "set.par2"}, dir.path());
  if (kWindows) {
    EXPECT_EQ(repair.exitCode, 6) << repair.out;
    EXPECT_EQ(repair.err, "Source file 2 is a duplicate.\n");
    EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"set.par2"}));
  } else {
    EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
    EXPECT_EQ(ReadFile(dir / "Data.bin"), set.file(0).data);
    EXPECT_EQ(ReadFile(dir / "data.bin"), set.file(1).data);
  }
}

// Windows opens devices under these names in any directory: the program refuses them as files.
TEST(Names, DeviceNamesAreNeverOpenedAsFiles) {
  if (!kWindows) GTEST_SKIP() << "device names are ordinary names here";
  TempDir dir;
  WriteFile(dir / "a.dat", RandomBytes(1000, 33));
  for (const char* device : {"NUL", "con.txt", "COM1"}) {
    RunResult create = RunPar2({"c", "set.par2", "a.dat", device}, dir.path());
    EXPECT_EQ(create.exitCode, 3) << device;
    EXPECT_NE(create.err.find("The source file does not exist: "), std::string::npos) << device << create.err;
  }
  RunResult named = RunPar2({"c", "-q", "-q", "aux.par2", "a.dat"}, dir.path());
  EXPECT_EQ(named.exitCode, 6) << named.out;
  EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"a.dat"}));
}

}  // namespace
