/*
 * Exercises an index that owns open files and finds them by name, using real files in a temporary
 * directory. Ownership moves in through a unique_ptr and out again through Remove, while Find
 * lends a raw pointer; the tests note that pointer before handing a file over and compare later
 * lookups with it. Two tests also count the process's open handles around the index's lifetime, to
 * show that destroying it closes what it holds.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/local_file.h"
#include "core/open_file_index.h"
#include "tests/support/test_support.h"

namespace {

// A failed open is recorded but does not stop the test, so the caller gets an object either way,
// never null.
std::unique_ptr<LocalFile> OpenedFile(const std::string& path) {
  auto file = std::make_unique<LocalFile>();
  EXPECT_TRUE(file->Open(path));
  return file;
}

TEST(OpenFileIndex, AddTakesTheFileAndFindGivesItBack) {
  TempDir dir;
  WriteFile(dir / "a", "alpha");
  OpenFileIndex index;
  std::unique_ptr<LocalFile> file = OpenedFile(dir / "a");
  // Taken before Add, because a successful Add leaves file null.
  LocalFile* stored = file.get();
  ASSERT_TRUE(index.Add(file));
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(index.Find(dir / "a"), stored);
  EXPECT_EQ(index.Find(dir / "b"), nullptr);
}

TEST(OpenFileIndex, SecondFileOfTheSameNameIsRefusedAndKeptByTheCaller) {
  TempDir dir;
  WriteFile(dir / "a", "alpha");
  OpenFileIndex index;
  std::unique_ptr<LocalFile> first = OpenedFile(dir / "a");
  LocalFile* stored = first.get();
  ASSERT_TRUE(index.Add(first));
  std::unique_ptr<LocalFile> second = OpenedFile(dir / "a");
  // A refusal must leave the caller's pointer and its open file untouched; otherwise the caller
  // would lose a file the index never took.
  EXPECT_FALSE(index.Add(second));
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->isOpen());
  EXPECT_EQ(index.Find(dir / "a"), stored);
  // A null pointer is refused as well, not stored.
  std::unique_ptr<LocalFile> none;
  EXPECT_FALSE(index.Add(none));
}

// Where letter case counts they are two files; on Windows one file with two spellings, one key.
TEST(OpenFileIndex, NamesDifferingInCaseAreTwoKeysWhereCaseCounts) {
  TempDir dir;
  WriteFile(dir / "name", "lower");
  WriteFile(dir / "NAME", "upper");
  OpenFileIndex index;
  std::unique_ptr<LocalFile> lower = OpenedFile(dir / "name");
  std::unique_ptr<LocalFile> upper = OpenedFile(dir / "NAME");
  LocalFile* lowerStored = lower.get();
  LocalFile* upperStored = upper.get();
  ASSERT_TRUE(index.Add(lower));
  // Where case does not count, the second Add is refused, so both spellings find the object that
  // went in first.
  EXPECT_EQ(index.Add(upper), !kWindows);
  EXPECT_EQ(index.Find(dir / "name"), lowerStored);
  EXPECT_EQ(index.Find(dir / "NAME"), kWindows ? lowerStored : upperStored);
}

TEST(OpenFileIndex, RenamedFileIsFoundUnderItsNewNameOnly) {
  TempDir dir;
  WriteFile(dir / "old", "data");
  OpenFileIndex index;
  std::unique_ptr<LocalFile> file = OpenedFile(dir / "old");
  file->Close();
  LocalFile* stored = file.get();
  ASSERT_TRUE(index.Add(file));

  // The file leaves the index before its name changes and goes back in afterwards, so no entry is
  // left under the old name.
  std::unique_ptr<LocalFile> taken = index.Remove(*stored);
  ASSERT_EQ(taken.get(), stored);
  EXPECT_EQ(index.Find(dir / "old"), nullptr);
  ASSERT_TRUE(taken->Rename(dir / "new"));
  ASSERT_TRUE(index.Add(taken));
  EXPECT_EQ(index.Find(dir / "new"), stored);
  EXPECT_EQ(index.Find(dir / "old"), nullptr);
}

TEST(OpenFileIndex, RemoveOfAnotherObjectOfTheSameNameChangesNothing) {
  TempDir dir;
  WriteFile(dir / "a", "alpha");
  OpenFileIndex index;
  std::unique_ptr<LocalFile> file = OpenedFile(dir / "a");
  LocalFile* stored = file.get();
  ASSERT_TRUE(index.Add(file));
  std::unique_ptr<LocalFile> stranger = OpenedFile(dir / "a");
  // Remove goes by the object, not by its name: the stranger shares the path but is not the one
  // stored.
  EXPECT_EQ(index.Remove(*stranger), nullptr);
  EXPECT_EQ(index.Find(dir / "a"), stored);
}

TEST(OpenFileIndex, DestructionClosesTheFilesStillInIt) {
  TempDir dir;
  WriteFile(dir / "a", "alpha");
  WriteFile(dir / "b", "beta");
  size_t before = OpenHandleCount();
  if (before == 0) GTEST_SKIP() << "the system counts no handles (wine does not)";
  {
    // The inner scope ends the index's life before the last count, which must be back at the
    // starting value.
    OpenFileIndex index;
    for (const char* name : {"a", "b"}) {
      std::unique_ptr<LocalFile> file = OpenedFile(dir / name);
      ASSERT_TRUE(index.Add(file));
    }
    EXPECT_EQ(OpenHandleCount(), before + 2);
  }
  EXPECT_EQ(OpenHandleCount(), before);
}

// Keep takes ownership even when the name is taken, unlike Add. The second file is then out of
// reach of Find and Remove, yet it stays open until the index is destroyed, hence two extra
// handles inside the scope and none after it.
TEST(OpenFileIndex, KeepHoldsAFileOfATakenNameBesideTheIndex) {
  TempDir dir;
  WriteFile(dir / "a", "alpha");
  size_t before = OpenHandleCount();
  if (before == 0) GTEST_SKIP() << "the system counts no handles (wine does not)";
  {
    OpenFileIndex index;
    LocalFile* first = index.Keep(OpenedFile(dir / "a"));
    LocalFile* second = index.Keep(OpenedFile(dir / "a"));
    ASSERT_NE(second, first);
    EXPECT_EQ(index.Find(dir / "a"), first);
    EXPECT_TRUE(second->isOpen());  // still owned: the pointer stays valid
    EXPECT_EQ(index.Remove(*second), nullptr);
    EXPECT_EQ(OpenHandleCount(), before + 2);
  }
  EXPECT_EQ(OpenHandleCount(), before);
}

TEST(OpenFileIndex, RenameFilesTheFileUnderTheNameItEndsWith) {
  TempDir dir;
  WriteFile(dir / "old", "data");
  WriteFile(dir / "taken", "other");
  OpenFileIndex index;
  std::unique_ptr<LocalFile> file = OpenedFile(dir / "old");
  file->Close();
  LocalFile* stored = index.Keep(std::move(file));
  // Makes the callback that Rename runs on the stored file; its result tells the index whether the
  // name changed.
  auto renameTo = [](const std::string& name) { return [name](LocalFile& f) { return f.Rename(name); }; };

  ASSERT_TRUE(index.Rename(*stored, renameTo(dir / "new")));
  EXPECT_EQ(index.Find(dir / "new"), stored);
  EXPECT_EQ(index.Find(dir / "old"), nullptr);

  testing::internal::CaptureStderr();
  // After a failed rename the file must still be found under its present name, and the refused
  // name must not appear as a key.
  EXPECT_FALSE(index.Rename(*stored, renameTo(dir / "taken")));  // the name exists on disk
  EXPECT_EQ(testing::internal::GetCapturedStderr(), dir / "new" + " cannot be renamed to " + dir / "taken" + "\n");
  EXPECT_EQ(index.Find(dir / "new"), stored);
  EXPECT_EQ(index.Find(dir / "taken"), nullptr);
}

}  // namespace
