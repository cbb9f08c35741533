// Creation of a recovery set for one 1 GiB source file that sits in the page cache, with the
// default 2000 blocks: the whole `par2 c` run with 10 % redundancy and with no recovery blocks,
// beside the two costs that bound it, measured in the same run: one MD5 pass over the same data,
// and the multiply-accumulate of every source byte into every recovery block.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/support/run_quietly.h"
#include "core/md5.h"
#include "rs/galois.h"
#include "rs/rs_coder.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSourceSize = uint64_t{1} << 30;
constexpr uint32_t kBlockCount = 2000;
constexpr uint32_t kRecoveryBlocks = kBlockCount / 10;
// What planning chooses for one file of 1 GiB and 2000 blocks: ceil(2^28 words / 2000) words.
constexpr uint32_t kBlockSize = 4 * ((kSourceSize / 4 + kBlockCount - 1) / kBlockCount);

class Workspace {
 public:
  Workspace() {
    std::string pattern = (fs::temp_directory_path() / "quillmend-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    std::vector<uint8_t> chunk(1 << 20);
    std::mt19937 generator(1);
    std::ofstream out(Source(), std::ios::binary);
    for (uint64_t written = 0; written < kSourceSize; written += chunk.size()) {
      for (auto& byte : chunk) byte = uint8_t(generator());
      out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size()));
    }
  }
  ~Workspace() { fs::remove_all(dir_); }

  std::string Source() const { return dir_ + "/source.bin"; }

  void RemoveSet() const {
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().extension() == ".par2") fs::remove(entry.path());
    }
  }

  // Runs the built par2 quietly in the workspace; aborts the benchmark on failure.
  bool Create(const std::string& recoveryOption) const {
    return RunQuietly(PAR2_BINARY, dir_, {"c", "-qq", recoveryOption, "set.par2", "source.bin"}) == 0;
  }

  // The source in memory; reading it also brings it into the page cache.
  const std::vector<uint8_t>& Bytes() {
    if (bytes_.empty()) {
      bytes_.resize(kSourceSize);
      std::ifstream in(Source(), std::ios::binary);
      in.read(reinterpret_cast<char*>(bytes_.data()), std::streamsize(bytes_.size()));
    }
    return bytes_;
  }

 private:
  std::string dir_;
  std::vector<uint8_t> bytes_;
};

Workspace& TheWorkspace() {
  static Workspace workspace;
  return workspace;
}

void CreateRun(benchmark::State& state, const std::string& recoveryOption) {
  Workspace& workspace = TheWorkspace();
  workspace.Bytes();
  for (auto _ : state) {
    workspace.RemoveSet();
    if (!workspace.Create(recoveryOption)) {
      state.SkipWithError("par2 c failed");
      break;
    }
  }
  workspace.RemoveSet();
  state.SetBytesProcessed(int64_t(state.iterations() * kSourceSize));
}

void BM_CreateRedundancy10(benchmark::State& state) { CreateRun(state, "-r10"); }
void BM_CreateNoRecovery(benchmark::State& state) { CreateRun(state, "-c0"); }

void BM_Md5OnePass(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = TheWorkspace().Bytes();
  for (auto _ : state) {
    Md5Hasher hasher;
    for (uint64_t done = 0; done < bytes.size(); done += kBlockSize) {
      hasher.Update({bytes.data() + done, std::min<uint64_t>(kBlockSize, bytes.size() - done)});
    }
    Md5Digest digest;
    hasher.Final(digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kSourceSize));
}

// Every source block into every recovery block, as one pass of the creation does it.
void BM_MultiplyAccumulateAll(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = TheWorkspace().Bytes();
  RsCoder<Gf16> coder;
  coder.DeclareInputs(kBlockCount);
  coder.DeclareOutputs(false, 0, kRecoveryBlocks - 1);
  if (!coder.BuildMatrix(NoiseSilence)) {
    state.SkipWithError("BuildMatrix failed");
    return;
  }
  std::vector<uint8_t> block(kBlockSize, 0);
  std::vector<uint8_t> recovery(size_t{kRecoveryBlocks} * kBlockSize, 0);
  for (auto _ : state) {
    for (uint32_t i = 0; i < kBlockCount; ++i) {
      uint64_t start = uint64_t{i} * kBlockSize;
      uint64_t inFile = std::min<uint64_t>(kBlockSize, bytes.size() - start);
      std::copy_n(bytes.data() + start, inFile, block.begin());
      std::fill(block.begin() + inFile, block.end(), 0);
      for (uint32_t j = 0; j < kRecoveryBlocks; ++j) {
        coder.MultiplyAccumulate(kBlockSize, i, block.data(), j, recovery.data() + size_t{j} * kBlockSize);
      }
    }
    benchmark::DoNotOptimize(recovery.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kSourceSize * kRecoveryBlocks));
}

}  // namespace

BENCHMARK(BM_Md5OnePass)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MultiplyAccumulateAll)->Unit(benchmark::kMillisecond)->Iterations(1);
// The work of a run happens in the child process, so only the wall-clock time means anything.
BENCHMARK(BM_CreateNoRecovery)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CreateRedundancy10)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
