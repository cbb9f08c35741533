#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/console.h"
#include "core/file_names.h"
#include "core/platform.h"
#include "tests/support/test_support.h"

namespace {

TEST(SplitPath, SplitsAfterTheLastSlash) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
  } cases[] = {
      {"a.par2", "./", "a.par2"},
      {"/x/y.par2", "/x/", "y.par2"},
      {"x\\y/z\\w.par2", "x\\y/", "z\\w.par2"},  // a backslash is an ordinary character
      {"/", "/", ""},
  };
  for (const Case& c : cases) {
    std::string directory, name;
    SplitPath(c.path, directory, name);
    EXPECT_EQ(directory, c.directory) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(NamePart(c.path), c.name) << c.path;
  }
}

TEST(FullFileName, ResolvesLexically) {
  TempDir dir;
  std::string saved = platform::CurrentDirectory();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::string here = platform::CurrentDirectory();
  struct Case {
    std::string name;
    std::string full;
  } cases[] = {
      {"file.txt", here + "/file.txt"},
      {"./sub/../file.txt", here + "/file.txt"},
      {"sub//deeper/", here + "/sub/deeper"},
      {"/missing/new.par2", "/missing/new.par2"},
      {"/../..//a/./b/..", "/a"},
      {"/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(FullFileName(c.name), c.full) << c.name;
  std::string tooLong(platform::MaxPathLength() + 10, 'x');
  EXPECT_EQ(FullFileName("/" + tooLong), "/" + tooLong);
  ASSERT_EQ(chdir(saved.c_str()), 0);
}

TEST(FileStatus, RegularFilesOnly) {
  TempDir dir;
  mkdir((dir / "sub").c_str(), 0700);
  WriteFile(dir / "f", "12345");
  EXPECT_TRUE(IsRegularFile(dir / "f"));
  EXPECT_EQ(FileSize(dir / "f"), 5u);
  EXPECT_FALSE(IsRegularFile(dir / "sub"));
  EXPECT_EQ(FileSize(dir / "sub"), 0u);
  EXPECT_FALSE(IsRegularFile(dir / "missing"));
  EXPECT_EQ(FileSize(dir / "missing"), 0u);
  ASSERT_EQ(truncate((dir / "f").c_str(), off_t(5) << 30), 0);
  EXPECT_EQ(FileSize(dir / "f"), uint64_t{5} << 30);
}

TEST(ListMatchingFiles, ListsRegularMatchesSortedByName) {
  TempDir dir;
  for (const char* name : {"b.dat", "a.dat", ".dat", "c.txt", "a.dat.1", "[x].dat"}) WriteFile(dir / name, "x");
  mkdir((dir / "x.dat").c_str(), 0700);
  std::string d = dir.path() + "/";
  EXPECT_EQ(ListMatchingFiles(d, "*.dat"), (std::vector<std::string>{d + ".dat", d + "[x].dat", d + "a.dat", d + "b.dat"}));
  EXPECT_EQ(ListMatchingFiles(d, "?.dat*"), (std::vector<std::string>{d + "a.dat", d + "a.dat.1", d + "b.dat"}));
  EXPECT_EQ(ListMatchingFiles(d, "[x].*"), (std::vector<std::string>{d + "[x].dat"}));
  EXPECT_TRUE(ListMatchingFiles(d, "*.none").empty());
  EXPECT_TRUE(ListMatchingFiles(d + "missing/", "*").empty());
}

TEST(WildcardMatch, OnlyStarAndQuestionMarkAreSpecial) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "", true},           {"*", "abc", true},        {"?", "", false},
      {"a?c", "abc", true},      {"a?c", "ac", false},      {"*.par2", ".par2", true},
      {"*.par2", "x.par2.1", false},                        {"set.vol*+*.par2", "set.vol01+02.par2", true},
      {"set.*.par2", "set.par2", false},                    {"*a*b*", "xxaxxbxx", true},
      {"*ab", "aab", true},      {"a*a", "a", false},       {"[1].p??", "[1].p01", true},
      {"[1].p??", "1.p01", false},                          {"a\\*", "a\\bc", true},
      {"a\\?", "a\\b", true},
  };
  for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(EqualsIgnoringCase, OnlyAsciiLettersFoldTheirCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"par2", "PaR2", true},   {"", "", true},         {"par", "par2", false},
      {"@[`{", "@[`{", true},   {"@", "`", false},      {"[", "{", false},
      {"\xC4", "\xE4", false}, {"vol1+2", "VOL1+2", true},
  };
  for (const Case& c : cases) EXPECT_EQ(EqualsIgnoringCase(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(ShownName, SpellsOutControlBytesOnly) {
  struct Case {
    std::string name;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"plain.txt", "plain.txt"},
      {"tab\tname.txt", "tab\\x09name.txt"},
      {"line\nbreak\r", "line\\x0Abreak\\x0D"},
      {"\x1b[31mred", "\\x1B[31mred"},
      {"del\x7f", "del\\x7F"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // UTF-8 stays
      {"back\\slash", "back\\slash"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownName(c.name), c.shown) << c.name;
  EXPECT_EQ(Quoted("a\tb"), "\"a\\x09b\"");
}

TEST(LocalFileName, ReplacesOnlySeparatorsAndZeroBytesWithHexDigits) {
  EXPECT_EQ(LocalFileName("a:b?.txt"), "a:b?.txt");  // legal in names here
  EXPECT_EQ(LocalFileName("tab\there"), "tab\there");
  EXPECT_EQ(LocalFileName("line\nbreak"), "line\nbreak");
  EXPECT_EQ(LocalFileName("../dir/x"), "..2Fdir2Fx");
  EXPECT_EQ(LocalFileName("\"*<>\\|"), "\"*<>\\|");
  EXPECT_EQ(LocalFileName("\x1b[31m"), "\x1b[31m");
  EXPECT_EQ(LocalFileName(std::string("\x7f\xc3\xa9", 3)), std::string("\x7f\xc3\xa9", 3));
  EXPECT_EQ(LocalFileName(std::string("a\0b", 3)), "a00b");
}

TEST(AsideCopies, ListsTheCopiesUpToTheFirstFreeNumber) {
  TempDir dir;
  for (const char* name : {"a.dat", "a.dat.1", "a.dat.2", "a.dat.4", "a.dat.6", "a.dat.01", "a.data.1", "b.dat.1"}) {
    WriteFile(dir / name, "x");
  }
  std::filesystem::create_directory(dir / "a.dat.3");
  // a.dat.3 is taken but is no file; a.dat.5 is free, so the count stops before a.dat.6.
  EXPECT_EQ(AsideCopies(dir / "a.dat"), (std::vector<std::string>{dir / "a.dat.1", dir / "a.dat.2", dir / "a.dat.4"}));
  EXPECT_TRUE(AsideCopies(dir / "c.dat").empty());
}

}  // namespace
