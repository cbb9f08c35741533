/*
 * Checks how a source file is opened, hashed and described in its packets, against digests that
 * the helpers compute straight from the content. Open either hashes the whole file itself or, with
 * its fourth argument true, takes just the first 16 KiB and leaves the blocks to a later pass.
 * Such a pass maps the blocks to spans, reopens the file, reads and hashes block by block, closes
 * it and completes the file hash. Further tests cover stored names, progress output, a file that
 * vanishes or changes before the reopen, and offsets beyond 4 GiB. The last one runs a whole
 * CreateJob on a file that is gone.
 */
#include "create/create_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/crc32.h"
#include "core/little_endian.h"
#include "core/md5.h"
#include "create/create_job.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The block starts as zeros and the copy stops at the end of the content, so a short last block
// keeps its zero padding. With 5 bytes in blocks of 4, index 1 copies one byte and leaves three
// zeros. The index must name a block that starts within the content, or the copy range would run
// backwards.
Bytes PaddedBlock(const Bytes& content, uint64_t index, uint64_t blockSize) {
  Bytes block(blockSize, 0);
  uint64_t start = index * blockSize;
  std::copy(content.begin() + start, content.begin() + std::min<uint64_t>(content.size(), start + blockSize),
            block.begin());
  return block;
}

// The id is the MD5 of the head digest's 16 bytes, the length as 8 little-endian bytes and the
// name's bytes, with no terminator or padding after the name.
FileId ExpectedFileId(const Md5Digest& hash16k, uint64_t length, const std::string& name) {
  Bytes input(hash16k.bytes.begin(), hash16k.bytes.end());
  uint8_t le[8];
  StoreLe64(le, length);
  input.insert(input.end(), le, le + 8);
  input.insert(input.end(), name.begin(), name.end());
  return Md5Of(input);
}

// The recovery pass's share of the hashing: every block in order, read through its span.
void HashDuringPass(CreateSource& source, uint64_t blockSize) {
  // MapBlocks writes through a bare pointer, so the vector must already have a slot for every
  // block.
  std::vector<BlockSpan> spans(source.blockCount());
  BlockSpan* next = spans.data();
  source.MapBlocks(next, blockSize);
  // A fatal assertion here ends this helper alone; the calling test goes on to its digest checks.
  ASSERT_TRUE(source.ReopenFile());
  Bytes buffer(blockSize);
  for (uint32_t d = 0; d < source.blockCount(); ++d) {
    // The blocks share one buffer, so a short last block arrives where a full one was before. The
    // later comparison with PaddedBlock shows whether leftovers of that earlier block got into its
    // hash.
    ASSERT_TRUE(spans[d].ReadSpan(0, buffer));
    source.HashBlock(d, buffer);
  }
  source.CloseFile();
  source.CompleteFileHash();
}

struct HashCase {
  // The size also seeds the random content, so each case repeats with the same bytes.
  size_t size;
  uint64_t blockSize;
  friend void PrintTo(const HashCase& c, std::ostream* os) { *os << c.size << " bytes, blocks of " << c.blockSize; }
};

class HashPathsTest : public testing::TestWithParam<HashCase> {};

TEST_P(HashPathsTest, BothPathsGiveTheDigestsOfTheContent) {
  const HashCase& c = GetParam();
  TempDir dir;
  Bytes content = RandomBytes(c.size, uint32_t(c.size));
  WriteFile(dir / "data.bin", content);
  ListedFile listed{dir / "data.bin", content.size()};
  Md5Digest full = Md5Of(content);
  // For a file of at most 16384 bytes the head digest equals the full one. The case of 16385 bytes
  // is the smallest size at which the two part.
  Md5Digest head = Md5Of({content.data(), std::min<size_t>(content.size(), 16384)});

  CreateSource whole, during, lent;
  ASSERT_TRUE(whole.Open(NoiseQuiet, listed, c.blockSize, false));
  whole.CloseFile();
  ASSERT_TRUE(during.Open(NoiseQuiet, listed, c.blockSize, true));
  during.CloseFile();
  HashDuringPass(during, c.blockSize);
  // Read whole into lent windows, whose hashing trails until CompleteFileHash.
  WorkerPool pool(4);
  // The pool and the trail buffers are declared after the sources and so are destroyed before
  // them. Hashing that still trails must therefore be over before the test ends, which
  // CompleteFileHash sees to.
  TrailBuffers trail(64 << 20);
  ASSERT_TRUE(lent.Open(NoiseQuiet, listed, c.blockSize, false, "", &pool, &trail));
  lent.CloseFile();
  lent.CompleteFileHash();

  for (const CreateSource* source : {&whole, &during, &lent}) {
    const FileDescPkt& desc = source->descImage();
    EXPECT_EQ(desc.fullHash(), full);
    EXPECT_EQ(desc.hash16k(), head);
    EXPECT_EQ(desc.fileLength(), content.size());
    EXPECT_EQ(desc.Name(), "data.bin");
    EXPECT_EQ(source->fileId(), ExpectedFileId(head, content.size(), "data.bin"));
    const IfscPkt& sums = source->checksumImage();
    // Division rounded up: 5 bytes in blocks of 4 give (5 + 3) / 4 = 2 entries, and 16384 bytes in
    // blocks of 4096 give exactly 4.
    ASSERT_EQ(sums.entryCount(), (content.size() + c.blockSize - 1) / c.blockSize);
    EXPECT_EQ(sums.fileId(), source->fileId());
    for (uint32_t i = 0; i < sums.entryCount(); ++i) {
      Bytes block = PaddedBlock(content, i, c.blockSize);
      EXPECT_EQ(sums.blockHash(i), Md5Of(block)) << "block " << i;
      EXPECT_EQ(sums.blockCrc(i), Crc32Of(block)) << "block " << i;
    }
  }
  // The packets of the two paths must also match byte for byte, which covers the parts that the
  // field checks above do not look at. Passing both ends makes std::equal compare the lengths too.
  const PacketImage& a = whole.descImage().image();
  const PacketImage& b = during.descImage().image();
  EXPECT_TRUE(std::equal(a.bytes(), a.bytes() + a.length(), b.bytes(), b.bytes() + b.length()));
  const PacketImage& x = whole.checksumImage().image();
  const PacketImage& y = during.checksumImage().image();
  EXPECT_TRUE(std::equal(x.bytes(), x.bytes() + x.length(), y.bytes(), y.bytes() + y.length()));
}

// At 16385 bytes in blocks of 1000 there are 17 blocks, the last of 385 bytes, and byte 16384 is
// the first one outside the head digest. In the last case block 0 ends at 1310720, which is 262144
// bytes into the second 1 MiB piece, and the rest of that file is a second block of 262144 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, HashPathsTest,
                         testing::Values(HashCase{5, 4},                // short last block, below 16 KiB
                                         HashCase{16384, 4096},         // head digest is the whole file
                                         HashCase{16385, 1000},         // a piece crosses 16 KiB
                                         HashCase{16380, 16384},        // one block longer than the file
                                         HashCase{1572864, 1310720}));  // 1 MiB pieces cross a block edge

// Open gets no set directory here, so the last component alone is stored. The UTF-8 name is
// written as two literals because the b after \xBC would otherwise be read as another hex digit of
// the escape.
TEST(CreateSourceTest, StoresTheNameWithoutItsDirectory) {
  TempDir dir;
  fs::create_directories(dir / "sub");
  // A backslash is a separator on Windows, an ordinary character elsewhere; names are UTF-8 on both.
  std::vector<std::string> names = {"x.bin",
                                    "\xC3\xBC"
                                    "bung-\xE6\x97\xA5.bin"};
  if (!kWindows) names.push_back("back\\slash.bin");
  for (const std::string& name : names) {
    WriteFile(dir / "sub" + "/" + name, std::string("abc"));
    CreateSource source;
    ASSERT_TRUE(source.Open(NoiseQuiet, {dir / "sub" + "/" + name, 3}, 4, false));
    EXPECT_EQ(source.storedName(), name);
    EXPECT_EQ(source.descImage().Name(), name);
  }
}

TEST(CreateSourceTest, SourcesInTheSetsTreeKeepTheirPathBelowIt) {
  struct Case {
    const char* path;
    const char* setDirectory;
    const char* stored;
  } cases[] = {
      {"/d/x.bin", "/d/", "x.bin"},         {"/d/sub/deep/x.bin", "/d/", "sub/deep/x.bin"},
      {"/e/x.bin", "/d/", "x.bin"},         {"/dx/y.bin", "/d/", "y.bin"},
      {"/d/sub/x.bin", "/d/sub/", "x.bin"}, {"/d/x.bin", "/d/sub/", "x.bin"},
      {"/d/sub/x.bin", "", "x.bin"},        {"/x.bin", "/", "x.bin"},
      {"/a/b.bin", "/", "a/b.bin"},
  };
  // A path keeps what follows the set's directory if it begins with that directory, closing slash
  // included; otherwise its last component is all that stays. The slash is what keeps /dx/y.bin
  // from counting as below /d/.
  for (const Case& c : cases) EXPECT_EQ(StoredSourceName(c.path, c.setDirectory), c.stored) << c.path;
  TempDir dir;
  fs::create_directories(dir / "sub");
  WriteFile(dir / "sub/x.bin", std::string("abc"));
  CreateSource source;
  // The same rule through Open, whose fifth argument is the set's directory: the sub/ part must
  // reach the description packet.
  ASSERT_TRUE(source.Open(NoiseQuiet, {dir / "sub/x.bin", 3}, 4, false, dir / ""));
  EXPECT_EQ(source.descImage().Name(), "sub/x.bin");
}

TEST(CreateSourceTest, FullHashingShowsThousandthsOfTheFile) {
  struct Case {
    uint64_t blockSize;
    Verbosity noise;
    const char* expected;
  };
  TempDir dir;
  WriteFile(dir / "two.bin", RandomBytes(2000, 3));
  // Progress counts the file's bytes, not the padded block: one block of 4000 holding 2000 bytes
  // ends at 100.0%, while blocks of 1000 pass 50.0% first. Quiet prints nothing.
  for (Case c : {Case{2000, NoiseDefault, "100.0%\r"}, Case{4000, NoiseDefault, "100.0%\r"},
                 Case{1000, NoiseDefault, "50.0%\r100.0%\r"}, Case{1000, NoiseQuiet, ""}}) {
    CreateSource source;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(source.Open(c.noise, {dir / "two.bin", 2000}, c.blockSize, false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << "block size " << c.blockSize;
  }
}

TEST(CreateSourceTest, MissingFileIsReportedAsASourceThatDoesNotExist) {
  TempDir dir;
  CreateSource source;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(source.Open(NoiseDefault, {dir / "gone.bin", 10}, 4, false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "The source file does not exist: " + (dir / "gone.bin") + "\n");
}

// Between the hashing of Open and a pass the name may come to lead elsewhere: a repair renames a
// damaged file aside and puts the rebuilt one in its place. The pass must not read that one.
TEST(CreateSourceTest, ReopenRefusesAFileThatIsNoLongerTheOneHashed) {
  struct Case {
    const char* what;
    // Runs between the hashing and the reopen, while the source has the file closed.
    void (*change)(const std::string& path);
    const char* message;  // empty: the reopen succeeds
  };
  const Case cases[] = {
      {"untouched", [](const std::string&) {}, ""},
      {"replaced by a file of its size",
       [](const std::string& path) {
         // The new file has the same 1000 bytes of length but another seed, so the size alone
         // cannot tell the two apart.
         WriteFile(path + ".new", RandomBytes(1000, 2));
         fs::rename(path + ".new", path);
       },
       "The source file has changed: "},
      {"grown", [](const std::string& path) { std::ofstream(path, std::ios::app) << "x"; },
       "The source file has changed: "},
      {"written in place",
       [](const std::string& path) {
         const auto before = fs::last_write_time(path);
         // Opening for both reading and writing keeps the other bytes. The size and the file
         // behind the name stay as they were, which leaves the modification time to give the write
         // away.
         std::fstream(path, std::ios::in | std::ios::out | std::ios::binary).put('x');
         // As a later write stamps it on a file system whose clock ticks in seconds.
         fs::last_write_time(path, before + std::chrono::seconds(2));
       },
       "The source file has changed: "},
      {"given other permissions, its content kept",
       [](const std::string& path) {
         // On POSIX systems a change of permissions moves the file's change time but not its
         // modification time. The pause makes that change time differ from the one at Open, and
         // the reopen must succeed all the same.
         std::this_thread::sleep_for(std::chrono::milliseconds(30));
         std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
       },
       ""},
      {"removed", [](const std::string& path) { fs::remove(path); }, "The source file does not exist: "},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir / "a.bin";
    WriteFile(path, RandomBytes(1000, 1));
    CreateSource source;
    ASSERT_TRUE(source.Open(NoiseQuiet, {path, 1000}, 100, false)) << c.what;
    source.CompleteFileHash();
    source.CloseFile();
    c.change(path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(source.ReopenFile(), *c.message == 0) << c.what;
    const std::string expected = *c.message == 0 ? "" : c.message + path + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected) << c.what;
  }
}

// A sparse 5 GiB file: planned with 64-bit sizes, and its last block, which lies wholly beyond
// 4 GiB, read and checksummed there. Only the first 16 KiB and the last block are read.
TEST(CreateSourceTest, FileBeyondFourGibIsPlannedAndHashedAtItsOffsets) {
  TempDir dir;
  const uint64_t size = uint64_t{5} << 30;
  Bytes head = RandomBytes(16384, 20);
  Bytes tail = RandomBytes(5000, 21);
  std::string path = dir / "huge.bin";
  WriteFile(path, head);
  fs::resize_file(path, size);
  {
    // Without the in mode, opening for output would truncate the file to nothing. The enclosing
    // block closes the stream, so the tail is written out before the source is opened.
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(std::streamoff(size - tail.size()));
    out.write(reinterpret_cast<const char*>(tail.data()), std::streamsize(tail.size()));
  }
  CommandOptions options;
  options.verbosity = NoiseQuiet;
  options.blockCount = 2000;
  options.listedFiles = {{path, size}};
  options.listedLargestSize = size;
  CreateJob job;
  job.TakeSettings(options);
  ASSERT_TRUE(job.ChooseBlockSize(options.listedFiles));
  // In words: lo = 671088 gives 2001 blocks and hi = 671425 gives 1999; the first midpoint, 671256,
  // gives exactly 2000.
  const uint64_t blockSize = 4 * 671256;
  ASSERT_EQ(job.blockSize(), blockSize);
  ASSERT_EQ(job.sourceBlockCount(), 2000u);

  CreateSource source;
  ASSERT_TRUE(source.Open(NoiseQuiet, options.listedFiles[0], blockSize, true));
  source.CloseFile();
  EXPECT_EQ(source.blockCount(), 2000u);
  EXPECT_EQ(source.descImage().fileLength(), size);
  Md5Digest headHash = Md5Of(head);
  EXPECT_EQ(source.descImage().hash16k(), headHash);
  EXPECT_EQ(source.fileId(), ExpectedFileId(headHash, size, "huge.bin"));

  std::vector<BlockSpan> spans(2000);
  BlockSpan* next = spans.data();
  source.MapBlocks(next, blockSize);
  const BlockSpan& last = spans.back();
  EXPECT_EQ(last.offset, 1999 * blockSize);
  EXPECT_GT(last.offset, uint64_t{1} << 32);
  // The last block starts at 5367362976 and holds 1346144 bytes of the file; the other 1338880
  // bytes of its 2685024 are padding. An offset cut to 32 bits would come out as 1072395680.
  EXPECT_EQ(last.length, size - 1999 * blockSize);
  ASSERT_TRUE(source.ReopenFile());
  Bytes block(blockSize);
  ASSERT_TRUE(last.ReadSpan(0, block));
  // Hashed without the 1999 blocks before it. The full file hash is neither completed nor checked
  // here, as that would take reading all 5 GiB.
  source.HashBlock(1999, block);
  source.CloseFile();

  Bytes expected(blockSize, 0);
  // The tail ends where the file ends, so it begins at 1346144 - 5000 = 1341144 within the block.
  // The zeros before it are the hole in the file, those after it the padding.
  std::copy(tail.begin(), tail.end(), expected.begin() + (last.length - tail.size()));
  EXPECT_EQ(source.checksumImage().blockHash(1999), Md5Of(expected));
  EXPECT_EQ(source.checksumImage().blockCrc(1999), Crc32Of(expected));
}

// The source is listed when the command line is read and gone when the job opens it.
TEST(CreateJobTest, VanishedSourceFailsWithFileError) {
  TempDir dir;
  WriteFile(dir / "gone.bin", RandomBytes(100, 30));
  CommandOptions options;
  options.jobKind = JobCreate;
  options.formatVersion = FormatPar2;
  options.verbosity = NoiseQuiet;
  options.blockCount = 2000;
  options.sizeScheme = SchemeDefault;
  options.redundancy = 5;
  options.memoryLimit = 1 << 20;
  options.recoveryFileName = dir / "set";
  options.listedFiles = {{dir / "gone.bin", 100}};
  options.listedTotalSize = options.listedLargestSize = 100;
  // Removed after its path and size went into the options, so the job starts from a listing that
  // no longer holds.
  fs::remove(dir / "gone.bin");
  CreateJob job;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(job.Run(options), ExitFileError);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "The source file does not exist: " + (dir / "gone.bin") + "\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Opening: gone.bin\n");
  // The source was the directory's one file, so an empty directory shows that the failed job left
  // no recovery files behind.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
