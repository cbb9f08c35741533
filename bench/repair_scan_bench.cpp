// The sliding block scanner over one 256 MiB file that sits in the page cache, with the block size
// of 2000 blocks: jumping a whole block at a time (an intact file), also asking each block's
// digest as the scan of an intact file does, alone and with the workers of every CPU; sliding one
// byte at a time (data that matches nothing), and sliding with a block index lookup at every
// byte, as a scan of a damaged stretch does, also through the scan's course, byte by byte and to
// the windows the index's bitmap may hold; beside one MD5 pass over the same file read in the same
// way, measured in the same run. Each scan also gives the file's two MD5 digests, except the two
// through the course that skip them, as the scan of a damaged file does.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/local_file.h"
#include "core/md5.h"
#include "core/sliding_scanner.h"
#include "core/worker_pool.h"
#include "packets/ifsc_pkt.h"
#include "repair/block_hash_index.h"
#include "repair/repair_source.h"
#include "repair/scan_course.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kFileSize = uint64_t{256} << 20;
constexpr uint64_t kBlockCount = 2000;
constexpr uint64_t kBlockSize = 4 * ((kFileSize / 4 + kBlockCount - 1) / kBlockCount);
constexpr uint32_t kReadPiece = 1 << 20;

class Workspace {
 public:
  Workspace() : window_(kBlockSize) {
    std::string pattern = (fs::temp_directory_path() / "quillmend-scan-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    std::vector<char> chunk(kReadPiece);
    std::mt19937 generator(1);
    std::ofstream out(Path(), std::ios::binary);
    for (uint64_t written = 0; written < kFileSize; written += chunk.size()) {
      for (char& byte : chunk) byte = char(generator());
      out.write(chunk.data(), std::streamsize(chunk.size()));
    }
  }
  ~Workspace() { fs::remove_all(dir_); }

  std::string Path() const { return dir_ + "/data.bin"; }
  const CrcWindow& window() const { return window_; }

 private:
  std::string dir_;
  CrcWindow window_;
};

Workspace& TheWorkspace() {
  static Workspace workspace;
  return workspace;
}

void BM_Md5OnePass(benchmark::State& state) {
  LocalFile file;
  if (!file.Open(TheWorkspace().Path())) std::abort();
  std::vector<uint8_t> piece(kReadPiece);
  for (auto _ : state) {
    Md5Hasher hasher;
    for (uint64_t done = 0; done < kFileSize; done += kReadPiece) {
      if (!file.Read(done, piece)) std::abort();
      hasher.Update(piece);
    }
    Md5Digest digest;
    hasher.Final(digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kFileSize));
}

// move(scanner) moves the window on once; the scan runs to the end of the file.
template <typename Move>
void Scan(benchmark::State& state, Move move, bool fileDigests = true, WorkerPool* pool = nullptr) {
  Workspace& workspace = TheWorkspace();
  LocalFile file;
  if (!file.Open(workspace.Path())) std::abort();
  for (auto _ : state) {
    SlidingScanner scanner(file, kBlockSize, workspace.window(), pool);
    if (!scanner.LoadFirstWindow()) std::abort();
    if (!fileDigests) scanner.SkipFileDigests();
    uint32_t crcs = 0;
    while (scanner.offset() < kFileSize) {
      crcs ^= scanner.crc();
      if (!move(scanner)) std::abort();
    }
    Md5Digest whole, head;
    if (fileDigests) scanner.FileDigests(whole, head);
    benchmark::DoNotOptimize(crcs);
    benchmark::DoNotOptimize(whole);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kFileSize));
}

void BM_ScanByBlocks(benchmark::State& state) {
  Scan(state, [](SlidingScanner& scanner) { return scanner.Advance(kBlockSize); });
}

// Argument 0: alone; 1: with a worker on every CPU.
void BM_ScanIntactWithDigests(benchmark::State& state) {
  std::optional<WorkerPool> pool;
  if (state.range(0) == 1) pool.emplace();
  Scan(
      state,
      [](SlidingScanner& scanner) {
        benchmark::DoNotOptimize(scanner.WindowDigest());
        return scanner.Advance(kBlockSize);
      },
      true, pool ? &*pool : nullptr);
}

void BM_ScanByBytes(benchmark::State& state) {
  Scan(state, [](SlidingScanner& scanner) { return scanner.SlideOne(); });
}

// An index of 2000 blocks whose checksums are random, so that the file's windows match none.
struct UnmatchedIndex {
  UnmatchedIndex() : slots(kBlockCount) {
    record.ifscPkt = std::make_unique<IfscPkt>();
    record.ifscPkt->Build(kBlockCount);
    std::mt19937 generator(2);
    for (uint32_t i = 0; i < kBlockCount; ++i) {
      Md5Digest digest;
      for (uint8_t& byte : digest.bytes) byte = uint8_t(generator());
      record.ifscPkt->SetEntry(i, digest, uint32_t(generator()));
      slots[i].length = kBlockSize;
    }
    record.fileBlocks = kBlockCount;
    record.firstDataSlot = slots.data();
    index.SizeFor(kBlockCount);
    index.AddFile(record);
  }

  std::vector<BlockSpan> slots;
  RepairSource record;
  BlockHashIndex index;
};

void BM_ScanByBytesWithLookup(benchmark::State& state) {
  UnmatchedIndex unmatched;
  Scan(state, [&unmatched](SlidingScanner& scanner) {
    bool duplicate = false;
    benchmark::DoNotOptimize(unmatched.index.Lookup(nullptr, &unmatched.record, scanner, duplicate));
    return scanner.SlideOne();
  });
}

// The same, as the scan of a target file runs it: the course says which block each window is tried
// for first (the file's own blocks at their places) and how far the window moves. Argument 1: the
// window moves on to the next window the index's bitmap may hold, as far as the next mark of the
// course, as the scan does now; 0: byte by byte, as it did before. The file's digests are skipped,
// as for a damaged file.
void BM_ScanThroughCourse(benchmark::State& state) {
  UnmatchedIndex unmatched;
  std::optional<ScanCourse> course;
  const bool toCandidates = state.range(0) == 1;
  Scan(
      state,
      [&](SlidingScanner& scanner) {
        const uint64_t offset = scanner.offset();
        if (offset == 0) course.emplace(kBlockSize, unmatched.index.FirstEntry(unmatched.record));
        bool duplicate = false;
        IndexEntry* found = unmatched.index.Lookup(course->ExpectedAt(offset), &unmatched.record, scanner, duplicate);
        if (found != nullptr) std::abort();
        uint64_t distance = course->Missed(duplicate, offset);
        if (distance != 1) return scanner.Advance(distance);
        if (!toCandidates) return scanner.SlideOne();
        return scanner.SlideToCandidate(course->NextMark(offset), unmatched.index.crcBitmap());
      },
      false);
}

}  // namespace

BENCHMARK(BM_Md5OnePass)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ScanByBlocks)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ScanIntactWithDigests)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ScanByBytes)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ScanByBytesWithLookup)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ScanThroughCourse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);

BENCHMARK_MAIN();
