// What the Windows platform layer adds to the calls both platforms share: device names are never
// files, renames never replace, directories are told apart by their attribute.
#include <gtest/gtest.h>

#include <string>

#include "core/file_names.h"
#include "core/platform.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kErrorInvalidName = 123;
constexpr int kErrorAlreadyExists = 183;

TEST(WindowsPlatform, KnowsTheDeviceNames) {
  struct Case {
    const char* name;
    bool device;
  } cases[] = {
      {"CON", true},      {"con", true},    {"PRN.txt", true},  {"aux.tar.gz", true}, {"NUL ", true},
      {"nul .txt", true}, {"COM1", true},   {"com9.log", true}, {"LPT5", true},       {"Lpt9.x", true},
      {"COM0", false},    {"COM10", false}, {"LPT", false},     {"CONSOLE", false},   {"xCON", false},
      {"", false},        {".CON", false},  {"NULL", false},    {"AUX_1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::IsDeviceName(c.name), c.device) << c.name;
}

TEST(WindowsPlatform, NeverOpensOrCreatesADeviceAsAFile) {
  TempDir dir;
  for (const char* device : {"NUL", "con.txt", "COM1"}) {
    platform::FileHandle handle = 0;
    EXPECT_EQ(platform::CreateNew(dir / device, handle), kErrorInvalidName) << device;
    EXPECT_EQ(handle, platform::kNoHandle);
    EXPECT_EQ(platform::OpenForReading(device, handle), kErrorInvalidName) << device;
    EXPECT_EQ(platform::Inspect(dir / device), platform::EntryKind::Other) << device;
    EXPECT_TRUE(platform::NameTaken(dir / device)) << device;  // so that nothing is renamed onto it
  }
  WriteFile(dir / "a", "a");
  EXPECT_EQ(platform::RenameFile(dir / "a", dir / "aux"), kErrorInvalidName);
  EXPECT_TRUE(FileExists(dir / "a"));
}

TEST(WindowsPlatform, RenameNeverReplacesAndListingSkipsDirectories) {
  TempDir dir;
  WriteFile(dir / "a", "a");
  WriteFile(dir / "b", "b");
  MakeDirectory(dir / "sub.dat");
  EXPECT_EQ(platform::RenameFile(dir / "a", dir / "b"), kErrorAlreadyExists);
  EXPECT_EQ(ReadFile(dir / "b"), Bytes({'b'}));
  EXPECT_EQ(platform::ListRegularFiles(dir / ""), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(platform::Inspect(dir / "sub.dat"), platform::EntryKind::Other);
}

// Letter case does not count in names there, outside ASCII too; wildcards match that way.
TEST(WindowsPlatform, ComparesNamesIgnoringLetterCase) {
  EXPECT_EQ(platform::ComparableName("\xC3\x84rger.Txt"), platform::ComparableName("\xC3\xA4RGER.tXT"));
  EXPECT_NE(platform::ComparableName("a.txt"), platform::ComparableName("b.txt"));
  EXPECT_EQ(platform::ComparableName(std::string("\xFF", 1)), std::string("\xFF", 1));  // not UTF-8: as it is
  TempDir dir;
  WriteFile(dir / "Set.Vol0+1.PAR2", "x");
  WriteFile(dir / "\xC3\xA9t\xC3\xA9.dat", "x");
  EXPECT_EQ(ListMatchingFiles(dir / "", "set.vol*.par2"), (std::vector<std::string>{dir / "Set.Vol0+1.PAR2"}));
  EXPECT_EQ(ListMatchingFiles(dir / "", "\xC3\x89T\xC3\x89.*"),
            (std::vector<std::string>{dir / "\xC3\xA9t\xC3\xA9.dat"}));
  EXPECT_TRUE(FileNameMatches("*.TXT", "b.Txt"));
}

}  // namespace
