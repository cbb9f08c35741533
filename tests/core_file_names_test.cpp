/*
 * Checks the helpers that split, resolve, match, list and display file names, and those that turn
 * names stored in a recovery set into names the local file system can hold. Much of it is
 * table-driven: a case pairs an input with its exact result, and where the platforms differ,
 * kWindows picks the expectations while both sets still compile everywhere. Tests that need real
 * files build them in a TempDir of their own. The current directory is the one piece of
 * process-wide state changed here, and the test that changes it puts it back.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <filesystem>

#include "core/console.h"
#include "core/file_names.h"
#include "core/platform.h"
#include "tests/support/test_support.h"

namespace {

// The directory part keeps its final separator, so directory and name joined give the path back. A
// bare name is the exception: it gets "./" or ".\" so that the directory is not empty. A path
// ending in a separator yields an empty name.
TEST(SplitPath, SplitsAfterTheLastSeparator) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
  };
  const std::vector<Case> posix = {
      {"a.par2", "./", "a.par2"},
      {"/x/y.par2", "/x/", "y.par2"},
      {"x\\y/z\\w.par2", "x\\y/", "z\\w.par2"},  // a backslash is an ordinary character
      {"/", "/", ""},
  };
  const std::vector<Case> windows = {
      {"a.par2", ".\\", "a.par2"},
      {"C:\\x\\y.par2", "C:\\x\\", "y.par2"},
      {"C:\\x/y\\z.par2", "C:\\x/y\\", "z.par2"},  // either separator, whichever comes last
      {"x/y", "x/", "y"},
      {"C:\\", "C:\\", ""},
  };
  for (const Case& c : kWindows ? windows : posix) {
    std::string directory, name;
    SplitPath(c.path, directory, name);
    EXPECT_EQ(directory, c.directory) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(NamePart(c.path), c.name) << c.path;
  }
}

// On POSIX the path is resolved lexically; on Windows the system resolves it, and every existing
// component takes the spelling stored on disk.
TEST(FullFileName, ResolvesToOneWrittenForm) {
  TempDir dir;
  // The current directory belongs to the whole process, so it is restored at the end. The checks
  // between are EXPECT rather than ASSERT, because a failed ASSERT would return early and leave
  // later tests in this directory.
  std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(PathOf(dir.path()));
  // Read back from the platform instead of reusing dir.path(), since the system may spell the same
  // directory differently, for example when a link lies on the way to it.
  std::string here = platform::CurrentDirectory();
  struct Case {
    std::string name;
    std::string full;
  };
  // "/../..//a/./b/.." shows the rules together: ".." at the root stays at the root, empty and "."
  // components vanish, and "b/.." cancels out, leaving "/a". A final slash is dropped except for
  // the root itself.
  const std::vector<Case> posix = {
      {"file.txt", here + "/file.txt"},
      {"./sub/../file.txt", here + "/file.txt"},
      {"sub//deeper/", here + "/sub/deeper"},
      {"/missing/new.par2", "/missing/new.par2"},
      {"/../..//a/./b/..", "/a"},
      {"/", "/"},
  };
  MakeDirectory(dir / "Sub");
  // On Windows this is File.TXT inside Sub. On POSIX the backslash is part of the name, so the
  // file lies beside Sub, where no POSIX case looks at it.
  WriteFile(dir / "Sub" + "\\File.TXT", "x");
  std::string drive(1, here[0]);
  // Components that exist take their case from disk and the rest keep what was typed:
  // "sub/missing/../New.par2" becomes Sub from disk followed by New.par2 as given.
  const std::vector<Case> windows = {
      {"file.txt", here + "\\file.txt"},
      {"./sub/../file.txt", here + "\\file.txt"},
      {"SUB/file.txt", here + "\\Sub\\File.TXT"},
      {"sub\\FILE.txt\\", here + "\\Sub\\File.TXT"},
      {"sub/missing/../New.par2", here + "\\Sub\\New.par2"},
      {"sub/missing/new.par2", here + "\\Sub\\missing\\new.par2"},
      {"c:/Missing/./new.par2", "C:\\Missing\\new.par2"},
      {drive + ":\\", drive + ":\\"},
  };
  for (const Case& c : kWindows ? windows : posix) EXPECT_EQ(FullFileName(c.name), c.full) << c.name;
  // A path over the platform's limit comes back unchanged instead of being cut or emptied.
  std::string tooLong(platform::MaxPathLength() + 10, 'x');
  EXPECT_EQ(FullFileName("/" + tooLong), "/" + tooLong);
  std::filesystem::current_path(saved);
}

TEST(FileStatus, RegularFilesOnly) {
  TempDir dir;
  MakeDirectory(dir / "sub");
  WriteFile(dir / "f", "12345");
  EXPECT_TRUE(IsRegularFile(dir / "f"));
  EXPECT_EQ(FileSize(dir / "f"), 5u);
  EXPECT_FALSE(IsRegularFile(dir / "sub"));
  // Size 0 stands for a directory and a missing file as well as an empty one, so only
  // IsRegularFile tells them apart.
  EXPECT_EQ(FileSize(dir / "sub"), 0u);
  EXPECT_FALSE(IsRegularFile(dir / "missing"));
  EXPECT_EQ(FileSize(dir / "missing"), 0u);
  // 5 GiB does not fit in 32 bits; a size truncated to them would read as 1 GiB. The uint64_t is
  // needed because 5 << 30 overflows an int.
  std::filesystem::resize_file(PathOf(dir / "f"), uint64_t{5} << 30);
  EXPECT_EQ(FileSize(dir / "f"), uint64_t{5} << 30);
}

TEST(ListMatchingFiles, ListsRegularMatchesSortedByName) {
  TempDir dir;
  // Written out of order, so the sorted results cannot come from creation order.
  for (const char* name : {"b.dat", "a.dat", ".dat", "c.txt", "a.dat.1", "[x].dat"}) WriteFile(dir / name, "x");
  MakeDirectory(dir / "x.dat");
  std::string d = dir.path() + "/";
  // Sorting is by byte value: '.' (0x2E), '[' (0x5B), then letters. The star also matches nothing,
  // which admits ".dat", while x.dat is left out as a directory.
  EXPECT_EQ(ListMatchingFiles(d, "*.dat"),
            (std::vector<std::string>{d + ".dat", d + "[x].dat", d + "a.dat", d + "b.dat"}));
  EXPECT_EQ(ListMatchingFiles(d, "?.dat*"), (std::vector<std::string>{d + "a.dat", d + "a.dat.1", d + "b.dat"}));
  EXPECT_EQ(ListMatchingFiles(d, "[x].*"), (std::vector<std::string>{d + "[x].dat"}));
  EXPECT_TRUE(ListMatchingFiles(d, "*.none").empty());
  EXPECT_TRUE(ListMatchingFiles(d + "missing/", "*").empty());
}

// A pattern must cover the whole name, and a star may have to give way: in "*ab" against "aab" it
// first takes nothing, fails at the second character, and must then take one 'a'. In "a*a" a
// single 'a' cannot serve both ends. A backslash does not escape what follows it.
TEST(WildcardMatch, OnlyStarAndQuestionMarkAreSpecial) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "", true},
      {"*", "abc", true},
      {"?", "", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*.par2", ".par2", true},
      {"*.par2", "x.par2.1", false},
      {"set.vol*+*.par2", "set.vol01+02.par2", true},
      {"set.*.par2", "set.par2", false},
      {"*a*b*", "xxaxxbxx", true},
      {"*ab", "aab", true},
      {"a*a", "a", false},
      {"[1].p??", "[1].p01", true},
      {"[1].p??", "1.p01", false},
      {"a\\*", "a\\bc", true},
      {"a\\?", "a\\b", true},
      // a '*' in the name is matched by a star like any other character
      {"*", "*x", true},
      {"a*", "a*b", true},
      {"*b", "a*b", true},
      {"?*", "**", true},
  };
  for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// '@' and '`', '[' and '{', and the bytes C4 and E4 differ by 0x20 just as 'A' and 'a' do, so
// folding by that bit alone would wrongly make them equal.
TEST(EqualsIgnoringCase, OnlyAsciiLettersFoldTheirCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"par2", "PaR2", true}, {"", "", true},    {"par", "par2", false},  {"@[`{", "@[`{", true},
      {"@", "`", false},      {"[", "{", false}, {"\xC4", "\xE4", false}, {"vol1+2", "VOL1+2", true},
  };
  for (const Case& c : cases) EXPECT_EQ(EqualsIgnoringCase(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(ShownName, SpellsOutControlBytesOnly) {
  struct Case {
    // A std::string built with a length, because a C string would end at the embedded zero byte.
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

// Only what the file system cannot hold in a name is spelled in hex; every other byte stays.
TEST(LocalFileName, ReplacesWhatTheFileSystemReservesWithHexDigits) {
  // A replaced byte becomes two bare uppercase hex digits: '/' is 0x2F, so "../dir/x" turns into
  // the single component "..2Fdir2Fx". For a Windows device name, spelling out the first letter is
  // enough ("CON" to "43ON"). The part before the first dot decides, so "nul.txt" is changed and
  // "my.con" is not. Of trailing dots and blanks only the last is replaced, as the one before it
  // is then no longer at the end.
  struct Case {
    std::string stored;
    std::string local;
  };
  const std::vector<Case> both = {
      {"../dir/x", "..2Fdir2Fx"}, {"\x7f\xc3\xa9", "\x7f\xc3\xa9"}, {std::string("a\0b", 3), "a00b"},
      {"COM10.txt", "COM10.txt"}, {"CONSOLE", "CONSOLE"},           {"my.con", "my.con"},
  };
  const std::vector<Case> posix = {
      {"a:b?.txt", "a:b?.txt"},  // legal in names here
      {"tab\there", "tab\there"},
      {"line\nbreak", "line\nbreak"},
      {"\x1b[31m", "\x1b[31m"},
      {"\"*<>\\|", "\"*<>\\|"},
      {"CON", "CON"},
      {"name. ", "name. "},
  };
  // Windows reserves control bytes and more characters, drops dots and blanks at the end of a
  // name, and keeps device names in every directory.
  const std::vector<Case> windows = {
      {"a:b?.txt", "a3Ab3F.txt"},
      {"tab\there", "tab09here"},
      {"line\nbreak", "line0Abreak"},
      {"\x1b[31m", "1B[31m"},
      {"\"*<>\\|", "222A3C3E5C7C"},
      {"..\\dir\\x", "..5Cdir5Cx"},
      {"name. ", "name.20"},
      {"name.", "name2E"},
      {"CON", "43ON"},
      {"nul.txt", "6Eul.txt"},
      {"Com1.tar.gz", "43om1.tar.gz"},
      {"LPT9", "4CPT9"},
      {"aux .txt", "61ux .txt"},
      {"prn.", "prn2E"},  // no longer a device name once its dot is spelled out
  };
  for (const auto* table : {&both, kWindows ? &windows : &posix}) {
    for (const Case& c : *table) EXPECT_EQ(LocalFileName(c.stored), c.local) << c.stored;
  }
}

TEST(AsideCopies, ListsTheCopiesUpToTheFirstFreeNumber) {
  TempDir dir;
  // The last three are decoys: "01" is not how copy 1 is numbered, and the others belong to
  // different base names.
  for (const char* name : {"a.dat", "a.dat.1", "a.dat.2", "a.dat.4", "a.dat.6", "a.dat.01", "a.data.1", "b.dat.1"}) {
    WriteFile(dir / name, "x");
  }
  std::filesystem::create_directory(dir / "a.dat.3");
  // a.dat.3 is taken but is no file; a.dat.5 is free, so the count stops before a.dat.6.
  const std::string below = dir.path() + platform::kSeparator;
  EXPECT_EQ(AsideCopiesBelow(below, "a.dat"), (std::vector<std::string>{"a.dat.1", "a.dat.2", "a.dat.4"}));
  EXPECT_TRUE(AsideCopiesBelow(below, "c.dat").empty());
  // A free name that RenameAside passes over does not end the count.
  const std::set<std::string> reserved = {platform::ComparableName(below + "a.dat.5")};
  // With 5 reserved the count runs on to 7, the next free number. a.dat.5 itself is not listed,
  // since no such file exists.
  EXPECT_EQ(AsideCopiesBelow(below, "a.dat", reserved),
            (std::vector<std::string>{"a.dat.1", "a.dat.2", "a.dat.4", "a.dat.6"}));
}

// On Windows '\\' separates components too, the path is joined with it, and a final dot is
// spelled out like the other characters Windows drops or reserves.
TEST(LocalPath, NamesWithOnlySafeComponentsKeepTheirDirectories) {
  // One empty, "." or ".." component, or a zero byte, makes the whole name a single component with
  // its slashes spelled "2F": "a//b" becomes "a2F2Fb". A leading or final slash counts as an empty
  // component. Dots within a longer component do no such thing, so "..a/b.." keeps its directory.
  struct Case {
    std::string stored;
    std::string posix;
    std::string windows;
  } cases[] = {
      {"a/b/c.dat", "a/b/c.dat", "a\\b\\c.dat"},
      {"plain.dat", "plain.dat", "plain.dat"},
      {"../x", "..2Fx", "..2Fx"},
      {"/abs", "2Fabs", "2Fabs"},
      {"a//b", "a2F2Fb", "a2F2Fb"},
      {"a/./b", "a2F.2Fb", "a2F.2Fb"},
      {"a/../b", "a2F..2Fb", "a2F..2Fb"},
      {"a/b/", "a2Fb2F", "a2Fb2F"},
      {"./a", ".2Fa", ".2Fa"},
      {"a/..", "a2F..", "a2F.2E"},
      {"a\\b/c", "a\\b/c", "a\\b\\c"},
      {"a\\\\b", "a\\\\b", "a5C5Cb"},
      {std::string("a/b\0c", 5), "a2Fb00c", "a2Fb00c"},
      {"..a/b..", "..a/b..", "..a\\b.2E"},
  };
  for (const Case& c : cases) EXPECT_EQ(LocalPath(c.stored), kWindows ? c.windows : c.posix) << c.stored;
}

}  // namespace
