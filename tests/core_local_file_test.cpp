/*
 * Runs LocalFile, BlockSpan, MapFileBlocks and SystemErrorText, the file tests against real files
 * in a temporary directory. A failing file call is judged twice: by its false result and by the
 * exact text captured from stderr, so a change in the wording of a message breaks these tests. The
 * BlockSpan tests build on the same fixture, adding an open file and a span that points at it, so
 * closing the file is felt through the span.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <type_traits>

#include "core/block_span.h"
#include "core/local_file.h"
#include "core/system_error.h"
#include "tests/support/test_support.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class LocalFileTest : public testing::Test {
 protected:
  // Each test gets a fresh directory, as gtest builds a new fixture per test. As a base member it
  // is destroyed after a derived fixture's open file.
  TempDir dir;
};

TEST_F(LocalFileTest, OpenOfAMissingFileFailsSilently) {
  LocalFile file;
  CaptureStderr();
  EXPECT_FALSE(file.Open(dir / "missing"));
  // Windows has a separate error code for a missing parent directory, so both kinds of missing
  // must stay silent.
  EXPECT_FALSE(file.Open(dir / "no-dir/missing"));
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_FALSE(file.isOpen());
}

TEST_F(LocalFileTest, OpenOfADirectoryPrintsTheSystemsText) {
  MakeDirectory(dir / "sub");
  LocalFile file;
  CaptureStderr();
  EXPECT_FALSE(file.Open(dir / "sub"));
  EXPECT_EQ(GetCapturedStderr(), "Could not open \"" + (dir / "sub") + "\": " + Texts().isDirectory + "\n");
}

TEST_F(LocalFileTest, CreateNeverReplacesAnExistingFile) {
  WriteFile(dir / "a.dat", "keep me");
  LocalFile file;
  CaptureStderr();
  EXPECT_FALSE(file.Create(dir / "a.dat", 100));
  EXPECT_EQ(GetCapturedStderr(), "Could not create \"" + (dir / "a.dat") + "\": " + Texts().exists + "\n");
  EXPECT_EQ(ReadFile(dir / "a.dat"), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

TEST_F(LocalFileTest, CreateReservesTheFinalSizeAndWritesKeepIt) {
  LocalFile file;
  // Create leaves the position at the reserved end, 10485760, so the write at 0 has to move back.
  // It then ends at position 100 while the size stays at 10 MiB.
  ASSERT_TRUE(file.Create(dir / "big", 10 << 20));
  EXPECT_EQ(FileSizeOnDisk(dir / "big"), uint64_t{10} << 20);
  EXPECT_EQ(file.position(), uint64_t{10} << 20);
  Bytes data = RandomBytes(100, 1);
  ASSERT_TRUE(file.Write(0, data));
  EXPECT_EQ(file.size(), uint64_t{10} << 20);
  EXPECT_EQ(file.position(), 100u);
  Bytes back(100);
  ASSERT_TRUE(file.Read(0, back));
  EXPECT_EQ(back, data);
}

TEST_F(LocalFileTest, OffsetsBeyondFourGibWork) {
  LocalFile file;
  ASSERT_TRUE(file.Create(dir / "sparse", 0));
  // 5 GiB is above 2^32: an offset cut to 32 bits would land at 1 GiB, and the size checks would
  // show it.
  const uint64_t offset = uint64_t{5} << 30;
  Bytes data = RandomBytes(4096, 2);
  ASSERT_TRUE(file.Write(offset, data));
  EXPECT_EQ(file.size(), offset + 4096);
  file.Close();
  ASSERT_TRUE(file.Open(dir / "sparse"));
  EXPECT_EQ(file.size(), offset + 4096);
  Bytes back(4096);
  ASSERT_TRUE(file.Read(offset, back));
  EXPECT_EQ(back, data);
  EXPECT_EQ(file.position(), offset + 4096);
}

TEST_F(LocalFileTest, ReadPastTheEndIsAFailure) {
  WriteFile(dir / "short", RandomBytes(10, 3));
  LocalFile file;
  ASSERT_TRUE(file.Open(dir / "short"));
  Bytes buffer(20);
  CaptureStderr();
  EXPECT_FALSE(file.Read(0, buffer));
  EXPECT_EQ(GetCapturedStderr(),
            "Could not read 20 bytes from \"" + (dir / "short") + "\" at offset 0: " + Texts().endOfFile + "\n");
}

TEST_F(LocalFileTest, WriteToAReadOnlyFileFails) {
  WriteFile(dir / "ro", RandomBytes(10, 3));
  LocalFile file;
  ASSERT_TRUE(file.Open(dir / "ro"));
  CaptureStderr();
  // Offset 5 lies inside the 10 bytes, so the refusal comes from the file being opened for
  // reading, not from the range.
  EXPECT_FALSE(file.Write(5, BytesOf("x")));
  EXPECT_EQ(GetCapturedStderr(),
            "Could not write 1 bytes to \"" + (dir / "ro") + "\" at offset 5: " + Texts().notWritable + "\n");
}

TEST_F(LocalFileTest, DeleteAndRename) {
  WriteFile(dir / "a", "a");
  WriteFile(dir / "b", "b");
  LocalFile file;
  ASSERT_TRUE(file.Open(dir / "a"));
  file.Close();
  CaptureStderr();
  EXPECT_FALSE(file.Rename(dir / "b"));  // never replaces
  EXPECT_EQ(GetCapturedStderr(), (dir / "a") + " cannot be renamed to " + (dir / "b") + "\n");
  EXPECT_EQ(ReadFile(dir / "b"), Bytes({'b'}));
  // The failed rename left the name at "a", so this one still moves the right file. Rename and
  // Delete work on the name kept after Close.
  ASSERT_TRUE(file.Rename(dir / "c"));
  EXPECT_EQ(file.name(), dir / "c");
  EXPECT_TRUE(file.Delete());
  EXPECT_FALSE(FileExists(dir / "c"));
  CaptureStderr();
  EXPECT_FALSE(file.Delete());
  EXPECT_EQ(GetCapturedStderr(), "Cannot delete " + (dir / "c") + "\n");
}

TEST_F(LocalFileTest, RenameAsideTakesTheFirstFreeNumber) {
  WriteFile(dir / "a.dat", "data");
  WriteFile(dir / "a.dat.1", "");
  MakeDirectory(dir / "a.dat.2");
  if (kWindows) {
    // A plain file keeps number 3 taken here too, so the expected name is a.dat.4 on either
    // branch.
    WriteFile(dir / "a.dat.3", "");
  } else {
    std::filesystem::create_symlink("nowhere", PathOf(dir / "a.dat.3"));  // a link that leads nowhere is taken too
  }
  LocalFile file;
  ASSERT_TRUE(file.Open(dir / "a.dat"));
  file.Close();
  ASSERT_TRUE(file.RenameAside());
  EXPECT_EQ(file.name(), dir / "a.dat.4");
  EXPECT_EQ(ReadFile(dir / "a.dat.4"), Bytes({'d', 'a', 't', 'a'}));
  EXPECT_FALSE(FileExists(dir / "a.dat"));
}

// Reserved names are passed over though free: other files are still to take them.
TEST_F(LocalFileTest, RenameAsidePassesOverReservedNames) {
  WriteFile(dir / "a.dat", "data");
  LocalFile file;
  ASSERT_TRUE(file.Open(dir / "a.dat"));
  file.Close();
  // Neither name exists on disk, so only the reserved set pushes the result to 3. Its entries are
  // in the form ComparableName gives, which ignores letter case on Windows.
  ASSERT_TRUE(file.RenameAside({platform::ComparableName(dir / "a.dat.1"), platform::ComparableName(dir / "a.dat.2")}));
  EXPECT_EQ(file.name(), dir / "a.dat.3");
  EXPECT_FALSE(FileExists(dir / "a.dat.1"));
}

TEST_F(LocalFileTest, RenameAsideFailsWhenNoNumberedNameFitsThePathLimit) {
  std::string name = dir.path();
  const size_t longest = platform::MaxPathLength() - 1;  // so that "name.1" is one character too long
  while (name.size() + 2 < longest) name += "/d";
  name += std::string(longest - name.size(), 'x');
  LocalFile file;
  CaptureStderr();
  EXPECT_FALSE(file.Open(name));  // a missing path: fails silently, but names the file
  EXPECT_FALSE(file.RenameAside());
  EXPECT_EQ(GetCapturedStderr(), name + " cannot be renamed.\n");
}

TEST_F(LocalFileTest, CannotBeCopiedAndMovesKeepTheHandle) {
  static_assert(!std::is_copy_constructible_v<LocalFile> && !std::is_copy_assignable_v<LocalFile>);
  WriteFile(dir / "a", "abc");
  WriteFile(dir / "b", "xyz");
  LocalFile file;
  ASSERT_TRUE(file.Open(dir / "a"));
  LocalFile moved = std::move(file);
  // The source must give up the handle, or two objects would hold the same one.
  EXPECT_FALSE(file.isOpen());
  EXPECT_TRUE(moved.isOpen());
  EXPECT_EQ(moved.name(), dir / "a");
  uint8_t c;
  EXPECT_TRUE(moved.Read(2, {&c, 1}));
  EXPECT_EQ(c, 'c');
  LocalFile other;
  ASSERT_TRUE(other.Open(dir / "b"));
  other = std::move(moved);  // closes b's handle and takes a's
  EXPECT_FALSE(moved.isOpen());
  EXPECT_TRUE(other.isOpen());
  // The 'a' shows that the handle now belongs to the first file; b would give 'x'.
  EXPECT_TRUE(other.Read(0, {&c, 1}));
  EXPECT_EQ(c, 'a');
}

class BlockSpanTest : public LocalFileTest {
 protected:
  void SetUp() override {
    data = RandomBytes(200, 4);
    WriteFile(dir / "f", data);
    ASSERT_TRUE(file.Open(dir / "f"));
    // Covers bytes 50 to 149 of 200, with file data on both sides, so a wrong offset or an overrun
    // gives wrong bytes.
    span = {&file, 50, 100};
  }
  Bytes data;
  LocalFile file;
  BlockSpan span;
};

TEST_F(BlockSpanTest, ReadsPastTheLengthGiveZeros) {
  Bytes buffer(400, 0xAA);
  // The first 100 bytes come from the file and the other 300 must be zeros, although the file
  // itself goes on for 50 bytes after the span. The 0xAA filling shows that the zeros are really
  // written.
  ASSERT_TRUE(span.ReadSpan(0, buffer));
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, data.begin() + 50));
  EXPECT_TRUE(std::all_of(buffer.begin() + 100, buffer.end(), [](uint8_t b) { return b == 0; }));

  file.Close();  // proves no file access: a read would fail on the closed file
  Bytes tail(96, 0xAA);
  ASSERT_TRUE(span.ReadSpan(200, tail));
  EXPECT_EQ(tail, Bytes(96, 0));
}

TEST_F(BlockSpanTest, WritesStopAtTheLength) {
  LocalFile out;
  ASSERT_TRUE(out.Create(dir / "out", 0));
  BlockSpan target{&out, 0, 100};
  Bytes buffer = RandomBytes(400, 5);
  // Starts at a value no call here should give, so a count left unset is noticed.
  uint32_t written = 7;
  ASSERT_TRUE(target.WriteSpan(0, buffer, written));
  EXPECT_EQ(written, 100u);
  EXPECT_EQ(out.size(), 100u);
  // A write that starts at the length succeeds with a count of 0; callers must look at the count,
  // not only at the result.
  ASSERT_TRUE(target.WriteSpan(100, buffer, written));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(FileSizeOnDisk(dir / "out"), 100u);
}

TEST_F(BlockSpanTest, EnsureOpenReopensByName) {
  EXPECT_FALSE(BlockSpan{}.EnsureOpen());
  file.Close();
  EXPECT_TRUE(span.EnsureOpen());
  EXPECT_TRUE(file.isOpen());
}

TEST(MapFileBlocks, CutsTheFileIntoWholeBlocksAndAShortLastOne) {
  LocalFile file;
  BlockSpan spans[4];
  // 10 bytes in blocks of 4 give lengths 4, 4 and 10 - 8 = 2. The file was never opened: the size
  // comes from the argument.
  MapFileBlocks(&file, 10, 4, spans, 3);
  const uint64_t offsets[] = {0, 4, 8};
  const uint64_t lengths[] = {4, 4, 2};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(spans[k].file, &file) << k;
    EXPECT_EQ(spans[k].offset, offsets[k]) << k;
    EXPECT_EQ(spans[k].length, lengths[k]) << k;
  }
  EXPECT_EQ(spans[3].file, nullptr);  // only count spans are written
  // With an exact multiple the last block is a full 4 bytes, where a bare 8 % 4 would give 0.
  MapFileBlocks(&file, 8, 4, spans, 2);
  EXPECT_EQ(spans[1].length, 4u);
}

// Code 2 is "no such file" on POSIX systems and on Windows alike.
TEST(SystemErrorText, IsTheSystemsOneLineTextOrSaysTheCodeIsUnknown) {
  std::string text = SystemErrorText(2);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;  // the message line ends it
  EXPECT_EQ(SystemErrorText(987654), "Unknown error code (987654)");
}

}  // namespace
