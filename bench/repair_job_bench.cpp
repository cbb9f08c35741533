// The whole verify and repair job, run as the built par2 program on a 1 GiB file of 2000 blocks
// that sits in the page cache: verifying the intact set; verifying it with one damaged byte in
// every 16th block (each damaged block is slid over byte by byte); repairing 200 damaged blocks
// (10%). Beside them, in the same run, one MD5 pass over the same file read in 1 MiB pieces.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/run_quietly.h"
#include "core/local_file.h"
#include "core/md5.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kFileSize = uint64_t{1} << 30;
constexpr uint64_t kBlockCount = 2000;
constexpr uint64_t kRecoveryBlocks = 200;
constexpr uint32_t kReadPiece = 1 << 20;

// Runs par2 with args in directory and returns its exit status; its output goes nowhere.
int RunPar2(const std::string& directory, std::vector<std::string> args) {
  return RunQuietly(PAR2_BINARY, directory, std::move(args));
}

void FlipByte(const std::string& path, uint64_t offset) {
  LocalFile file;
  uint8_t byte = 0;
  if (!file.Open(path) || !file.Read(offset, {&byte, 1})) std::abort();
  file.Close();
  std::FILE* out = std::fopen(path.c_str(), "r+b");
  byte ^= 0x5A;
  if (!out || std::fseek(out, long(offset), SEEK_SET) != 0 || std::fwrite(&byte, 1, 1, out) != 1) std::abort();
  std::fclose(out);
}

// Three directories holding the same set: intact, one byte damaged in every 16th block, and one
// byte damaged in every 10th block for the repair (restored after each run).
class Workspace {
 public:
  Workspace() {
    std::string pattern = (fs::temp_directory_path() / "quillmend-repair-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    fs::create_directory(Intact());
    WriteData(Intact() + "/data.bin");
    if (RunPar2(Intact(), {"c", "-b" + std::to_string(kBlockCount), "-c" + std::to_string(kRecoveryBlocks), "set.par2",
                           "data.bin"}) != 0) {
      std::abort();
    }
    blockSize_ = ReadBlockSize();
    MakeDamagedCopy(Damaged16(), 16);
    MakeDamagedCopy(Damaged10(), 10);
  }
  ~Workspace() { fs::remove_all(root_); }

  std::string Intact() const { return root_ + "/intact"; }
  std::string Damaged16() const { return root_ + "/damaged16"; }
  std::string Damaged10() const { return root_ + "/damaged10"; }

 private:
  static void WriteData(const std::string& path) {
    std::vector<uint64_t> chunk(kReadPiece / 8);
    uint64_t state = 1;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    for (uint64_t written = 0; written < kFileSize; written += kReadPiece) {
      for (uint64_t& word : chunk) {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = (state ^ (state >> 30)) * 0xBF58476D1CE4E5B9ull;
        word = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      }
      std::fwrite(chunk.data(), 1, kReadPiece, out);
    }
    std::fclose(out);
  }

  // The block size par2 c chose for 2000 blocks: the file size over 2000, raised to a multiple of 4.
  static uint64_t ReadBlockSize() { return (kFileSize / kBlockCount + 3) / 4 * 4; }

  void MakeDamagedCopy(const std::string& directory, uint64_t every) const {
    fs::create_directory(directory);
    for (const auto& entry : fs::directory_iterator(Intact())) {
      fs::path target = fs::path(directory) / entry.path().filename();
      if (entry.path().filename() == "data.bin") {
        fs::copy_file(entry.path(), target);
      } else {
        fs::create_hard_link(entry.path(), target);
      }
    }
    for (uint64_t block = 0; block * blockSize_ < kFileSize; block += every) {
      FlipByte(directory + "/data.bin", block * blockSize_ + 12345);
    }
  }

  std::string root_;
  uint64_t blockSize_ = 0;
};

Workspace& TheWorkspace() {
  static Workspace workspace;
  return workspace;
}

void BM_Md5Pass(benchmark::State& state) {
  const std::string path = TheWorkspace().Intact() + "/data.bin";
  std::vector<uint8_t> buffer(kReadPiece);
  for (auto _ : state) {
    LocalFile file;
    if (!file.Open(path)) std::abort();
    Md5Hasher hasher;
    for (uint64_t done = 0; done < kFileSize; done += kReadPiece) {
      if (!file.Read(done, buffer)) std::abort();
      hasher.Update(buffer);
    }
    Md5Digest digest;
    hasher.Final(digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kFileSize));
}

void BM_VerifyIntact(benchmark::State& state) {
  for (auto _ : state) {
    if (RunPar2(TheWorkspace().Intact(), {"v", "-q", "-q", "set.par2"}) != 0) std::abort();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kFileSize));
}

void BM_VerifyEvery16thBlockDamaged(benchmark::State& state) {
  for (auto _ : state) {
    if (RunPar2(TheWorkspace().Damaged16(), {"v", "-q", "-q", "set.par2"}) != 1) std::abort();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kFileSize));
}

// Each run moves the damaged file aside and writes a repaired one; both are put back as they
// were, untimed, before the next run.
void BM_Repair10Percent(benchmark::State& state) {
  const std::string directory = TheWorkspace().Damaged10();
  for (auto _ : state) {
    if (RunPar2(directory, {"r", "-q", "-q", "set.par2"}) != 0) std::abort();
    state.PauseTiming();
    fs::remove(directory + "/data.bin");
    fs::rename(directory + "/data.bin.1", directory + "/data.bin");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kFileSize));
}

BENCHMARK(BM_Md5Pass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_VerifyIntact)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_VerifyEvery16thBlockDamaged)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Repair10Percent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
