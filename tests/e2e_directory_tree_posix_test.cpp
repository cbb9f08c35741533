// Directory trees on POSIX systems: crafted names and planted links that must never lead a run
// outside the set's directory, directories made and taken away by repair, and directories on the
// command line with links, FIFOs and a directory that cannot be read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e_repair_set.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

// Every entry below root, sorted, directories with a trailing '/' and links as "name -> target";
// links are never followed.
Names TreeIn(const std::string& root) {
  Names names;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      name += " -> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      name += "/";
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Canonical(const TempDir& dir) { return fs::canonical(dir.path()).string(); }

// Only names whose every component is a plain name become paths; the others keep the flat form in
// the set's directory, and a repair writes nothing above it.
TEST(DirectoryTree, UnsafeNamesStayFlatAndNothingOutsideIsTouched) {
  const std::vector<std::string> stored = {"a/b/c.dat", "../x", "/abs", "a//b", "a/./b", "a/../b"};
  std::vector<TestSourceFile> files;
  for (size_t i = 0; i < stored.size(); ++i) files.push_back({stored[i], RandomBytes(600, uint32_t(10 + i))});
  TestRecoverySet set(512, files);
  TempDir outer;
  const std::string dir = outer / "set";
  fs::create_directory(dir);
  WriteFile(outer / "keep", "keep");
  std::vector<Bytes> packets = {set.IndexPackets()};
  for (uint32_t e = 0; e < 2 * stored.size(); ++e) packets.push_back(set.RecoveryPacket(e));
  WriteFile(dir + "/set.par2", Concat(packets));
  const bool absBefore = FileExists("/abs");
  RunResult repair = RunPar2({"r", "set.par2"}, dir);
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  const std::vector<std::string> local = {"a/b/c.dat", "..2Fx", "2Fabs", "a2F2Fb", "a2F.2Fb", "a2F..2Fb"};
  for (size_t i = 0; i < local.size(); ++i) {
    EXPECT_TRUE(Has(repair.out, "Target: \"" + local[i] + "\" - missing.\n")) << local[i] << "\n" << repair.out;
    EXPECT_EQ(ReadFile(dir + "/" + local[i]), files[i].data) << local[i];
  }
  EXPECT_EQ(TreeIn(outer.path()),
            (Names{"keep", "set/", "set/..2Fx", "set/2Fabs", "set/a/", "set/a/b/", "set/a/b/c.dat", "set/a2F..2Fb",
                   "set/a2F.2Fb", "set/a2F2Fb", "set/set.par2"}));
  EXPECT_EQ(FileExists("/abs"), absBefore);
}

// A link to a directory outside the tree, planted where a target's path passes, is never entered:
// the target is not a plain file, so the file cannot be put in place, and nothing outside is read
// or written.
TEST(DirectoryTree, LinkToADirectoryOutsideInATargetsPathIsNeverFollowed) {
  struct Case {
    std::string stored;
    std::string link;  // where the link sits, below the set's directory
  } cases[] = {{"a/b.dat", "a"}, {"x/a/b.dat", "x/a"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    TempDir dir;
    TempDir outside;
    TestRecoverySet set(512, {{c.stored, RandomBytes(1024, 21)}, {"c.dat", RandomBytes(1024, 22)}});
    WriteFile(dir / "set.par2",
              Concat({set.IndexPackets(), set.RecoveryPacket(0), set.RecoveryPacket(1), set.RecoveryPacket(2)}));
    WriteFile(dir / "c.dat", set.file(1).data);
    WriteFile(outside / "b.dat", set.file(0).data);
    fs::create_directories(fs::path(dir / c.link).parent_path());
    fs::create_directory_symlink(outside.path(), dir / c.link);
    const Names treeBefore = TreeIn(dir.path());

    WriteFile(outside / "b.dat.1", set.file(0).data);  // where a copy moved aside would be
    for (const char* operation : {"v", "r"}) {
      RunResult run = RunPar2({operation, "set.par2"}, dir.path());
      EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(Has(run.out, "Target: \"" + c.stored + "\" - not a plain file, cannot be used.\n")) << run.out;
      EXPECT_TRUE(Has(run.out, "1 file(s) cannot be created under their own names.\n")) << run.out;
      EXPECT_FALSE(Has(run.out, "is a match for")) << run.out;
    }
    EXPECT_EQ(TreeIn(outside.path()), (Names{"b.dat", "b.dat.1"}));
    EXPECT_EQ(ReadFile(outside / "b.dat"), set.file(0).data);
    EXPECT_EQ(TreeIn(dir.path()), treeBefore);
  }
}

TEST(DirectoryTree, RepairMakesMissingDirectoriesAndTakesThemAwayWhenItFails) {
  TempDir dir;
  TestRecoverySet made(512, {{"x/y/z.dat", RandomBytes(1500, 31)}, {"w.dat", RandomBytes(500, 32)}});
  fs::create_directories(dir / "x/y");
  made.WriteAll(dir, "set", {3});
  fs::remove_all(dir / "x");
  RunResult repair = RunPar2({"r", "set.par2"}, dir.path());
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_EQ(ReadFile(dir / "x/y/z.dat"), made.file(0).data);

  // The new directories hold nothing once the file in them cannot be created; the one that was
  // there before stays.
  TempDir failing;
  const std::string tooLong = "x/new/deeper/" + std::string(300, 'n');
  TestRecoverySet set(512, {{"x/w.dat", RandomBytes(700, 33)}, {tooLong, RandomBytes(700, 34)}});
  WriteFile(failing / "set.par2",
            Concat({set.IndexPackets(), set.RecoveryPacket(0), set.RecoveryPacket(1), set.RecoveryPacket(2)}));
  fs::create_directory(failing / "x");
  WriteFile(failing / "x/w.dat", set.file(0).data);
  RunResult failed = RunPar2({"r", "set.par2"}, failing.path());
  EXPECT_EQ(failed.exitCode, 6) << failed.out << failed.err;
  EXPECT_EQ(failed.err, "Could not create \"" + Canonical(failing) + "/" + tooLong + "\": File name too long\n");
  EXPECT_EQ(TreeIn(failing.path()), (Names{"set.par2", "x/", "x/w.dat"}));
}

// A damaged target named again on the command line through another name (a link to it, a path
// through a linked directory) is one file: it is scanned once, and the repair that moves it aside
// does not read its blocks back through the other name.
TEST(DirectoryTree, ASecondNameOfATargetIsNotScannedAgain) {
  for (const std::string& other : {std::string("link.bin"), std::string("here/a.dat")}) {
    SCOPED_TRACE(other);
    TempDir dir;
    TestRecoverySet set(512, {{"a.dat", RandomBytes(5000, 35)}, {"b.dat", RandomBytes(900, 36)}});
    set.WriteAll(dir, "set", {3});
    Bytes damaged = set.file(0).data;
    damaged[1000] ^= 1;
    WriteFile(dir / "a.dat", damaged);
    fs::create_symlink("a.dat", dir / "link.bin");
    fs::create_directory_symlink(".", dir / "here");
    RunResult repair = RunPar2({"r", "set.par2", other}, dir.path());
    EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
    EXPECT_TRUE(Has(repair.out, "\nRepair complete.\n")) << repair.out;
    EXPECT_EQ(ReadFile(dir / "a.dat"), set.file(0).data);
    EXPECT_EQ(ReadFile(dir / "a.dat.1"), damaged);
  }
}

// A link among the copies below the set's directory moves as a link, so it moves only within its
// own directory: elsewhere its relative path would lead nowhere. There the file is made anew from
// the data the link leads to, and the link stays where it is.
TEST(DirectoryTree, ALinkAmongTheCopiesMovesOnlyWithinItsDirectory) {
  struct Case {
    const char* link;
    const char* leadsTo;  // relative to the link's directory; both lead to sub/x
    bool movedAsLink;
  } cases[] = {{"sub/a.dat.1", "x", false}, {"b.dat.1", "sub/x", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    TempDir dir;
    TestRecoverySet set(512, {{"sub/a.dat", RandomBytes(3000, 41)}, {"b.dat", RandomBytes(900, 42)}});
    fs::create_directory(dir / "sub");
    set.WriteAll(dir, "set", {1});
    fs::rename(dir / "b.dat", dir / "sub/x");
    fs::create_symlink(c.leadsTo, dir / c.link);
    RunResult repair = RunPar2({"r", "set.par2"}, dir.path());
    EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
    EXPECT_TRUE(Has(repair.out, "\nRepair complete.\n")) << repair.out;
    EXPECT_EQ(fs::is_symlink(dir / "b.dat"), c.movedAsLink);
    EXPECT_EQ(fs::is_symlink(dir / c.link), !c.movedAsLink);
    EXPECT_EQ(ReadFile(dir / "b.dat"), set.file(1).data);
    EXPECT_EQ(ReadFile(dir / "sub/x"), set.file(1).data);
    EXPECT_EQ(RunPar2({"v", "set.par2"}, dir.path()).exitCode, 0);
  }
}

// A complete copy named through a relative link elsewhere: the file the link leads to is moved
// into place, not the link, which would lead nowhere from there.
TEST(DirectoryTree, ACopyNamedThroughALinkIsMovedAsTheFileItLeadsTo) {
  TempDir dir;
  TestRecoverySet set(512, {{"a.dat", RandomBytes(3000, 37)}, {"b.dat", RandomBytes(900, 38)}});
  set.WriteAll(dir, "set", {1});
  fs::rename(dir / "a.dat", dir / "copy.bin");
  fs::create_directory(dir / "sub");
  fs::create_symlink("../copy.bin", dir / "sub/link.dat");
  RunResult repair = RunPar2({"r", "set.par2", "sub/link.dat"}, dir.path());
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_FALSE(fs::is_symlink(dir / "a.dat"));
  EXPECT_EQ(ReadFile(dir / "a.dat"), set.file(0).data);
  EXPECT_EQ(RunPar2({"v", "set.par2"}, dir.path()).exitCode, 0);
}

// One target name made a link to another's: the file under its own name may hold either file's
// data, whole or damaged. The repair moves names, so what was found through the link counts as
// found in the file itself; no link is left leading to a name the repair emptied, and both files
// come back as plain files. Without recovery data for b.dat's blocks a link to an intact b.dat
// would say "found" for both.
TEST(DirectoryTree, ATargetMadeALinkToAnotherTargetIsRebuiltBesideIt) {
  struct Case {
    const char* what;
    const char* link;    // made a link to the other name
    size_t holds;        // whose data the other name holds
    bool damaged;        // one byte of it changed
    const char* second;  // the line of the target scanned after the link
  } cases[] = {
      {"a.dat leads to b.dat, intact", "a.dat", 1, false, "Target: \"b.dat\" - found.\n"},
      {"a.dat leads to b.dat, damaged", "a.dat", 1, true, "Target: \"b.dat\" - damaged. Found 19 of 20 data blocks.\n"},
      {"a.dat leads to b.dat, which holds a.dat", "a.dat", 0, false,
       "Target: \"b.dat\" - damaged. Found 0 of 20 data blocks.\n"},
      {"a.dat leads to b.dat, which holds a damaged a.dat", "a.dat", 0, true, ""},
      {"b.dat leads to a.dat, which holds b.dat", "b.dat", 1, false, ""},
      {"b.dat leads to a.dat, which holds a damaged b.dat", "b.dat", 1, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TestRecoverySet set(100, {{"a.dat", RandomBytes(3000, 43)}, {"b.dat", RandomBytes(2000, 44)}});
    set.WriteAll(dir, "set", {50});
    const std::string link = c.link;
    const std::string other = link == "a.dat" ? "b.dat" : "a.dat";
    Bytes held = set.file(c.holds).data;
    if (c.damaged) held[150] ^= 1;
    fs::remove(dir / link);
    WriteFile(dir / other, held);
    fs::create_symlink(other, dir / link);
    RunResult repair = RunPar2({"r", "set.par2"}, dir.path());
    EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
    EXPECT_EQ(repair.err, "");
    EXPECT_TRUE(Has(repair.out, c.second)) << repair.out;
    EXPECT_TRUE(Has(repair.out, "\nRepair complete.\n")) << repair.out;
    for (size_t i = 0; i < 2; ++i) {
      const std::string name = i == 0 ? "a.dat" : "b.dat";
      EXPECT_FALSE(fs::is_symlink(dir / name)) << name;
      EXPECT_EQ(ReadFile(dir / name), set.file(i).data) << name;
    }
    EXPECT_EQ(RunPar2({"v", "set.par2"}, dir.path()).exitCode, 0);
  }
}

// A directory on the command line stands for its regular files, sorted, each subdirectory's files
// at its place; links to files are read under the link's name; everything else is skipped aloud.
class DirectoryArgumentTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = Canonical(dir_);
    fs::create_directories(root_ + "/tree/a");
    WriteFile(root_ + "/tree/a/x.dat", RandomBytes(900, 41));
    WriteFile(root_ + "/tree/b.dat", RandomBytes(1100, 42));
    WriteFile(root_ + "/tree/empty", "");
    fs::create_symlink("b.dat", root_ + "/tree/link-to-file");
    fs::create_directory_symlink(outside_.path(), root_ + "/tree/link-to-dir");
    WriteFile(outside_ / "never.dat", RandomBytes(100, 43));
    fs::create_symlink("nowhere", root_ + "/tree/broken");
    ASSERT_EQ(mkfifo((root_ + "/tree/fifo").c_str(), 0600), 0);
  }

  std::string Skipped() const {
    return "Skipping broken link: " + root_ + "/tree/broken\nSkipping special file: " + root_ +
           "/tree/fifo\nSkipping link to a directory: " + root_ + "/tree/link-to-dir\n";
  }

  TempDir dir_;
  TempDir outside_;
  std::string root_;
};

TEST_F(DirectoryArgumentTest, DirectoryOrWildcardProtectsTheRegularFilesBelow) {
  const std::string opened = "Opening: tree/a/x.dat\nOpening: tree/b.dat\nOpening: tree/link-to-file\n";
  for (const char* argument : {"tree", "t*"}) {
    SCOPED_TRACE(argument);
    RunResult create = RunPar2({"c", "-s512", "-c2", "set.par2", argument}, dir_.path());
    EXPECT_EQ(create.exitCode, 0) << create.out << create.err;
    EXPECT_EQ(create.err, Skipped());
    EXPECT_TRUE(Has(create.out, "Skipping 0 byte file: " + root_ + "/tree/empty\n")) << create.out;
    EXPECT_TRUE(Has(create.out, opened)) << create.out;
    EXPECT_EQ(Occurrences(create.out, "Opening: "), 3u);
    RunResult verify = RunPar2({"v", "set.par2"}, dir_.path());
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
    EXPECT_TRUE(Has(verify.out, "Target: \"tree/link-to-file\" - found.\n")) << verify.out;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().extension() == ".par2") fs::remove(entry.path());
    }
  }
}

TEST_F(DirectoryArgumentTest, DuplicateRefusalAppliesToThePathsBelowTheSetsDirectory) {
  RunResult run = RunPar2({"c", "set.par2", "tree", "tree/b.dat"}, dir_.path());
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.err, Skipped() + "Duplicate source file name \"tree/b.dat\": " + root_ + "/tree/b.dat and " + root_ +
                         "/tree/b.dat\n");
  EXPECT_FALSE(FileExists(dir_ / "set.par2"));
}

// A verify or repair scans the files below a directory named as extra files the same way.
TEST_F(DirectoryArgumentTest, ExtraDirectoryIsScannedForMovedFiles) {
  ASSERT_EQ(RunPar2({"c", "-q", "-s512", "-c1", "set.par2", "tree"}, dir_.path()).exitCode, 0);
  const Bytes x = ReadFile(root_ + "/tree/a/x.dat");
  fs::create_directories(root_ + "/stash/deeper");
  fs::rename(root_ + "/tree/a/x.dat", root_ + "/stash/deeper/renamed.bin");
  fs::remove(root_ + "/tree/a");
  RunResult repair = RunPar2({"r", "set.par2", "stash"}, dir_.path());
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_TRUE(Has(repair.out, "File: \"renamed.bin\" - is a match for \"tree/a/x.dat\".\n")) << repair.out;
  EXPECT_TRUE(Has(repair.out, "\nRepair complete.\n"));
  EXPECT_EQ(ReadFile(root_ + "/tree/a/x.dat"), x);
  EXPECT_EQ(TreeIn(root_ + "/stash"), (Names{"deeper/"}));
}

// Names in the skipped lines are shown as every message shows them, control bytes as \xHH.
TEST_F(DirectoryArgumentTest, SkippedNamesShowTheirControlBytesEscaped) {
  fs::create_symlink("nowhere", root_ + "/tree/a/bro\x1b[31mken");
  RunResult run = RunPar2({"c", "-qq", "set.par2", "tree"}, dir_.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Has(run.err, "Skipping broken link: " + root_ + "/tree/a/bro\\x1B[31mken\n")) << run.err;
}

// A name on the command line that the system cannot look up is no source file, whatever the
// reason; only a directory that can be seen but not read ends the run with exit 6.
TEST_F(DirectoryArgumentTest, ANameThatCannotBeLookedUpIsNoSourceFile) {
  fs::create_symlink("loop", root_ + "/loop");
  for (const std::string& name : {std::string("loop"), std::string(300, 'n')}) {
    RunResult run = RunPar2({"c", "set.par2", "tree/b.dat", name}, dir_.path());
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.err, "The source file does not exist: " + root_ + "/" + name + "\n");
  }
}

// Directories nested until their path outgrows the system's limit: the one that cannot be read
// ends the run with the system's message and exit 6, before anything is written.
TEST_F(DirectoryArgumentTest, DirectoryThatCannotBeReadEndsTheRun) {
  const std::string name(250, 'd');
  int fd = open((root_ + "/tree").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  int depth = 0;
  for (; depth < 20; ++depth) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0700), 0);
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  close(fd);
  RunResult run = RunPar2({"c", "set.par2", "tree"}, dir_.path());
  EXPECT_EQ(run.exitCode, 6);
  EXPECT_EQ(run.out, "");
  const std::string start =
      "Skipping broken link: " + root_ + "/tree/broken\nCould not read directory \"" + root_ + "/tree/" + name + "/";
  const std::string end = "\": File name too long\n";
  EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
  EXPECT_TRUE(run.err.size() > end.size() && run.err.compare(run.err.size() - end.size(), end.size(), end) == 0)
      << run.err;
  EXPECT_FALSE(FileExists(dir_ / "set.par2"));
  // Taken down from the deepest, since the full path is too long for the usual calls.
  std::vector<int> chain{open((root_ + "/tree").c_str(), O_RDONLY | O_DIRECTORY)};
  for (int i = 0; i + 1 < depth; ++i) chain.push_back(openat(chain.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
  for (int i = depth - 1; i >= 0; --i) {
    EXPECT_EQ(unlinkat(chain[i], name.c_str(), AT_REMOVEDIR), 0);
    close(chain[i]);
  }
}

}  // namespace
