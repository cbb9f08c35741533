#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/local_file.h"
#include "core/open_file_index.h"
#include "core/platform.h"
#include "core/worker_pool.h"
#include "mend/target.h"
#include "mend/target_files.h"
#include "tests/support/test_support.h"

namespace {

bool AnyNameFree(const Target&) { return true; }

std::string Text(const std::string& path) {
  Bytes bytes = ReadFile(path);
  return {bytes.begin(), bytes.end()};
}

// A name below the set's directory, its components joined as the system joins them.
std::string Below(const std::string& directory, const std::string& name) {
  return directory + platform::kSeparator + name;
}

// Targets in a fresh directory, with the files on disk in an index as a job keeps them.
class TargetFilesTest : public testing::Test {
 protected:
  LocalFile* Stored(const std::string& name, const std::string& content) {
    WriteFile(dir_ / name, content);
    auto file = std::make_unique<LocalFile>();
    EXPECT_TRUE(file->Open(dir_ / name));
    file->Close();
    return index_.Keep(std::move(file));
  }
  Target& NewTarget(const std::string& name) {
    Target& target = *targets_.emplace_back(std::make_unique<Target>());
    target.localName = name;
    target.targetName = dir_ / name;
    return target;
  }
  std::vector<Target*> All() {
    std::vector<Target*> all;
    for (auto& target : targets_) all.push_back(target.get());
    return all;
  }

  TempDir dir_;
  const std::string setDirectory_ = dir_ / "";
  OpenFileIndex index_;
  std::vector<std::unique_ptr<Target>> targets_;
  WorkerPool workers_{4};
  TargetFiles files_{index_, setDirectory_};
};

// Two files that swapped names, a damaged file and a copy under another name: each file that is
// not its target's is kept aside, and each complete copy ends under its own name.
TEST_F(TargetFilesTest, PutInPlaceMovesWrongFilesAsideAndCopiesIntoPlace) {
  LocalFile* holdsB = Stored("a", "bravo");
  LocalFile* holdsA = Stored("b", "alpha");
  LocalFile* damaged = Stored("c", "charlie, damaged");
  LocalFile* copyOfD = Stored("other", "delta");
  Target& a = NewTarget("a");
  a.targetExists = true;
  a.targetFile = holdsB;
  a.matchedFile = holdsA;
  Target& b = NewTarget("b");
  b.targetExists = true;
  b.targetFile = holdsA;
  b.matchedFile = holdsB;
  Target& c = NewTarget("c");
  c.targetExists = true;
  c.targetFile = damaged;
  Target& d = NewTarget("d");
  d.matchedFile = copyOfD;

  ASSERT_TRUE(files_.PutInPlace(All(), AnyNameFree));
  EXPECT_EQ(Text(dir_ / "a"), "alpha");
  EXPECT_EQ(Text(dir_ / "b"), "bravo");
  EXPECT_EQ(Text(dir_ / "d"), "delta");
  EXPECT_EQ(Text(dir_ / "c.1"), "charlie, damaged");
  EXPECT_FALSE(FileExists(dir_ / "c"));
  EXPECT_FALSE(FileExists(dir_ / "a.1"));
  EXPECT_FALSE(FileExists(dir_ / "other"));
  for (Target* target : {&a, &b, &d}) {
    EXPECT_TRUE(target->targetExists);
    EXPECT_EQ(target->targetFile, target->matchedFile);
    EXPECT_EQ(index_.Find(target->targetName), target->targetFile);
  }
  EXPECT_FALSE(c.targetExists);
  EXPECT_EQ(c.targetFile, nullptr);
  EXPECT_EQ(index_.Find(dir_ / "c.1"), damaged);
  EXPECT_TRUE(files_.created().empty());
}

TEST_F(TargetFilesTest, ACopyStaysWhereItIsWhenItsNameIsNotFree) {
  LocalFile* copy = Stored("other", "delta");
  Target& d = NewTarget("d");
  d.matchedFile = copy;
  ASSERT_TRUE(files_.PutInPlace(All(), [](const Target&) { return false; }));
  EXPECT_FALSE(d.targetExists);
  EXPECT_EQ(d.targetFile, nullptr);
  EXPECT_EQ(Text(dir_ / "other"), "delta");
  EXPECT_EQ(index_.Find(dir_ / "other"), copy);
}

// The created files are examined in name order once asked, each reopened, and a failed run
// deletes exactly them; what was renamed aside stays.
TEST_F(TargetFilesTest, CreatedFilesAreRecheckedInOrderAndRemovedOnFailure) {
  Stored("x", "damaged");
  Target& y = NewTarget("y");
  Target& x = NewTarget("x");
  x.targetExists = true;
  x.targetFile = index_.Find(dir_ / "x");
  ASSERT_TRUE(files_.PutInPlace(All(), AnyNameFree));
  ASSERT_TRUE(files_.Create(y, 3));
  ASSERT_TRUE(files_.Create(x, 5));
  EXPECT_EQ(files_.created(), (std::vector<Target*>{&y, &x}));
  // Where the system keeps files without a name, nobody sees them before they are whole.
  EXPECT_EQ(FileExists(dir_ / "x"), !UnnamedFilesWork(dir_.path()));
  ASSERT_TRUE(files_.CommitCreated());
  EXPECT_EQ(FileSizeOnDisk(dir_ / "x"), 5u);

  files_.OrderCreatedByName();
  std::vector<std::string> seen;
  x.matchedFile = x.targetFile;
  const bool rechecked = files_.RecheckCreated([&](Target& target, LocalFile& file) {
    EXPECT_EQ(target.matchedFile, nullptr);
    EXPECT_TRUE(file.isOpen());
    seen.push_back(target.targetName);
    return &target != &x;
  });
  EXPECT_FALSE(rechecked);
  EXPECT_EQ(seen, (std::vector<std::string>{dir_ / "x", dir_ / "y"}));
  EXPECT_FALSE(x.targetFile->isOpen());

  files_.RemoveCreated();
  EXPECT_FALSE(FileExists(dir_ / "x"));
  EXPECT_FALSE(FileExists(dir_ / "y"));
  EXPECT_EQ(Text(dir_ / "x.1"), "damaged");
  for (Target* target : {&x, &y}) {
    EXPECT_FALSE(target->targetExists);
    EXPECT_EQ(target->targetFile, nullptr);
    EXPECT_EQ(index_.Find(target->targetName), nullptr);
  }
}

// A worker starts writing the created files back while they are written: they hold what was
// written, flush, and are deleted by a failed run as ever.
TEST_F(TargetFilesTest, WritebackOnAWorkerLeavesTheFilesAsWritten) {
  Target& a = NewTarget("a");
  Target& b = NewTarget("b");
  const Bytes content = RandomBytes(1 << 20, 3);
  ASSERT_TRUE(files_.Create(a, content.size()));
  ASSERT_TRUE(files_.Create(b, content.size()));
  for (size_t offset = 0; offset < content.size(); offset += 65536) {
    for (Target* target : {&a, &b}) ASSERT_TRUE(target->targetFile->Write(offset, {content.data() + offset, 65536}));
    files_.StartWriteback(workers_);
  }
  ASSERT_TRUE(files_.CommitCreated());
  // Read through the file as the job holds it open (Windows lets no other handle read it).
  Bytes written(content.size());
  ASSERT_TRUE(a.targetFile->Read(0, written));
  EXPECT_EQ(written, content);
  files_.StartWriteback(workers_);
  files_.RemoveCreated();
  EXPECT_FALSE(FileExists(dir_ / "a"));
  EXPECT_FALSE(FileExists(dir_ / "b"));
}

TEST_F(TargetFilesTest, ATargetThatCannotBeCreatedIsNotRecorded) {
  Stored("taken", "something");
  Target& taken = NewTarget("taken");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(files_.Create(taken, 4));
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(taken.targetExists);
  EXPECT_TRUE(files_.created().empty());
  files_.RemoveCreated();
  EXPECT_EQ(Text(dir_ / "taken"), "something");
}

// A copy renamed into a new directory and a file created two directories deeper: the undo deletes
// the created file and the directories made for it, the deepest first, and keeps the directory
// that holds the copy and the one that was there before the run.
TEST_F(TargetFilesTest, RemoveCreatedTakesAwayTheDirectoriesItMadeTheDeepestFirst) {
  MakeDirectory(dir_ / "old");
  Target& moved = NewTarget(Below("top", "moved"));
  moved.matchedFile = Stored("other", "delta");
  Target& deep = NewTarget(Below(Below(Below("top", "deep"), "er"), "new"));
  Target& inOld = NewTarget(Below("old", "new"));
  ASSERT_TRUE(files_.PutInPlace(All(), AnyNameFree));
  EXPECT_EQ(Text(dir_ / moved.localName), "delta");
  ASSERT_TRUE(files_.Create(deep, 2));
  ASSERT_TRUE(files_.Create(inOld, 2));
  ASSERT_TRUE(files_.CommitCreated());
  EXPECT_EQ(FileSizeOnDisk(dir_ / deep.localName), 2u);
  EXPECT_TRUE(files_.SyncTargetDirectories(All()));

  files_.RemoveCreated();
  EXPECT_FALSE(FileExists(dir_ / deep.localName));
  EXPECT_FALSE(FileExists(dir_ / inOld.localName));
  EXPECT_FALSE(FileExists(dir_ / Below("top", "deep")));
  EXPECT_EQ(Text(dir_ / moved.localName), "delta");
  EXPECT_TRUE(FileExists(dir_ / "old"));
  EXPECT_EQ(index_.Find(moved.targetName), moved.targetFile);
}

}  // namespace
