#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iterator>

#include "core/local_file.h"
#include "tests/support/test_support.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(LocalFileLimits, CreateThatCannotFitFailsAndRemovesTheFile) {
  TempDir dir;
  // A file size limit stands in for a full disk: reserving past it fails like a full disk does.
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 1 << 20;
  setrlimit(RLIMIT_FSIZE, &small);
  LocalFile file;
  CaptureStderr();
  bool created = file.Create(dir / "huge", 8 << 20);
  std::string err = GetCapturedStderr();
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(created);
  EXPECT_EQ(err, "Could not set size of \"" + (dir / "huge") + "\": File too large\n");
  EXPECT_FALSE(FileExists(dir / "huge"));
  EXPECT_FALSE(file.isOpen());
}

// Below a directory, every call walks the path one directory at a time and never through a link,
// so a link in the tree cannot lead a create, an open, a rename or a delete outside it.
TEST(LocalFileBelow, NamesBelowADirectoryNeverPassThroughALink) {
  TempDir dir;
  TempDir outside;
  WriteFile(outside / "x", "far");
  mkdir((dir / "sub").c_str(), 0700);
  ASSERT_EQ(symlink(outside.path().c_str(), (dir / "away").c_str()), 0);
  const std::string d = dir.path() + "/";
  LocalFile file;
  ASSERT_TRUE(file.CreateBelow(d, "sub/new", 3));
  EXPECT_EQ(file.name(), dir / "sub/new");
  ASSERT_TRUE(file.Write(0, BytesOf("abc")));
  file.Close();
  ASSERT_TRUE(file.Reopen());
  EXPECT_EQ(file.size(), 3u);
  file.Close();
  ASSERT_TRUE(file.RenameAside());
  EXPECT_EQ(file.name(), dir / "sub/new.1");
  ASSERT_TRUE(file.RenameBelow(d, "sub/moved"));
  EXPECT_EQ(ReadFile(dir / "sub/moved"), Bytes({'a', 'b', 'c'}));

  LocalFile unnamed;
  ASSERT_TRUE(unnamed.CreateUnnamedBelow(d, "sub/unnamed", 2));
  ASSERT_TRUE(unnamed.Name());
  unnamed.Close();
  EXPECT_EQ(FileSizeOnDisk(dir / "sub/unnamed"), 2u);

  CaptureStderr();
  LocalFile blocked;
  EXPECT_FALSE(blocked.CreateBelow(d, "away/y", 0));
  EXPECT_FALSE(blocked.CreateUnnamedBelow(d, "away/z", 0));
  EXPECT_FALSE(blocked.OpenBelow(d, "away/x"));
  EXPECT_FALSE(file.RenameBelow(d, "away/moved"));
  const std::string notDirectory = "\": Not a directory\n";
  EXPECT_EQ(GetCapturedStderr(), "Could not create \"" + (dir / "away/y") + notDirectory + "Could not create \"" +
                                     (dir / "away/z") + notDirectory + (dir / "sub/moved") + " cannot be renamed to " +
                                     (dir / "away/moved") + "\n");
  EXPECT_EQ(ReadFile(outside / "x"), Bytes({'f', 'a', 'r'}));
  EXPECT_FALSE(FileExists(outside / "y"));
  EXPECT_FALSE(FileExists(outside / "z"));
  ASSERT_TRUE(file.Delete());
  EXPECT_FALSE(FileExists(dir / "sub/moved"));
}

// A file made by CreateUnnamed is nobody's to see until it is named, goes if it is closed first,
// and never takes a name from a file that has it, before or after it was made.
TEST(LocalFileUnnamed, HasItsNameOnlyOnceNamedAndNeverTakesOneInUse) {
  TempDir dir;
  if (!UnnamedFilesWork(dir.path())) GTEST_SKIP() << "this file system keeps no file without a name";
  LocalFile file;
  ASSERT_TRUE(file.CreateUnnamed(dir / "new", 3));
  ASSERT_TRUE(file.Write(0, BytesOf("abc")));
  EXPECT_FALSE(FileExists(dir / "new"));
  ASSERT_TRUE(file.Name());
  file.Close();
  EXPECT_EQ(ReadFile(dir / "new"), Bytes({'a', 'b', 'c'}));

  LocalFile dropped;
  ASSERT_TRUE(dropped.CreateUnnamed(dir / "dropped", 100));
  dropped.Close();
  EXPECT_TRUE(dropped.Delete());
  EXPECT_FALSE(FileExists(dir / "dropped"));

  LocalFile late;
  ASSERT_TRUE(late.CreateUnnamed(dir / "late", 0));
  WriteFile(dir / "late", "theirs");
  CaptureStderr();
  EXPECT_FALSE(file.CreateUnnamed(dir / "new", 0));
  EXPECT_FALSE(late.Name());
  late.Close();
  EXPECT_TRUE(late.Delete());
  const std::string taken = "\": File exists\n";
  EXPECT_EQ(GetCapturedStderr(),
            "Could not create \"" + (dir / "new") + taken + "Could not create \"" + (dir / "late") + taken);
  EXPECT_EQ(ReadFile(dir / "new"), Bytes({'a', 'b', 'c'}));
  EXPECT_EQ(ReadFile(dir / "late"), Bytes({'t', 'h', 'e', 'i', 'r', 's'}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// The name is found afresh when it is given, one directory at a time: the directory moved out of
// the tree after the file was made, and a link to it put in its place, do not lead the name
// outside.
TEST(LocalFileUnnamed, IsNeverNamedThroughALinkPutInTheWayMeanwhile) {
  TempDir dir;
  TempDir outside;
  if (!UnnamedFilesWork(dir.path())) GTEST_SKIP() << "this file system keeps no file without a name";
  mkdir((dir / "sub").c_str(), 0700);
  LocalFile file;
  ASSERT_TRUE(file.CreateUnnamedBelow(dir.path() + "/", "sub/new", 0));
  ASSERT_EQ(rename((dir / "sub").c_str(), (outside / "moved").c_str()), 0);
  ASSERT_EQ(symlink((outside / "moved").c_str(), (dir / "sub").c_str()), 0);
  CaptureStderr();
  EXPECT_FALSE(file.Name());
  EXPECT_EQ(GetCapturedStderr(), "Could not create \"" + (dir / "sub/new") + "\": Not a directory\n");
  EXPECT_FALSE(FileExists(outside / "moved/new"));
}

}  // namespace
