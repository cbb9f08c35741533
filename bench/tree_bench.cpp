// The same 10,000 files of 8 KiB, once in one flat directory and once in a tree two levels deep
// (10 x 10 directories of 100 files), protected by naming the directory: `par2 c` and `par2 v` of
// each, side by side in one run, so that the cost of the directories per byte shows as a ratio.
// Ten recovery blocks keep the recovery computation small beside the handling of the files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/support/run_quietly.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFileCount = 10000;
constexpr size_t kFileSize = 8192;
constexpr uint64_t kTotalSize = uint64_t{kFileCount} * kFileSize;

class Workspace {
 public:
  Workspace() {
    std::string pattern = (fs::temp_directory_path() / "quillmend-tree-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    std::mt19937 generator(1);
    std::vector<char> bytes(kFileSize);
    fs::create_directories(dir_ + "/flat");
    for (int i = 0; i < kFileCount; ++i) {
      for (char& byte : bytes) byte = char(generator());
      const std::string name = std::string(1, 'f').append(std::to_string(i));
      const std::string branch =
          std::string(1, 'd').append(std::to_string(i / 1000)).append("/e").append(std::to_string(i / 100 % 10));
      fs::create_directories(dir_ + "/tree/" + branch);
      for (const std::string& path : {dir_ + "/flat/" + name, dir_ + "/tree/" + branch + "/" + name}) {
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
      }
    }
  }
  ~Workspace() { fs::remove_all(dir_); }

  void RemoveSet(const std::string& set) const {
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename().string().rfind(set + ".", 0) == 0) fs::remove(entry.path());
    }
  }

  // Runs the built par2 quietly in the workspace.
  bool Run(const std::vector<std::string>& args) const { return RunQuietly(PAR2_BINARY, dir_, args) == 0; }

  bool Create(const std::string& directory) const {
    return Run({"c", "-qq", "-s8192", "-c10", directory + ".par2", directory});
  }

 private:
  std::string dir_;
};

Workspace& TheWorkspace() {
  static Workspace workspace;
  return workspace;
}

void CreateRun(benchmark::State& state, const std::string& directory) {
  Workspace& workspace = TheWorkspace();
  for (auto _ : state) {
    state.PauseTiming();
    workspace.RemoveSet(directory);
    state.ResumeTiming();
    if (!workspace.Create(directory)) {
      state.SkipWithError("par2 c failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kTotalSize));
}

void VerifyRun(benchmark::State& state, const std::string& directory) {
  Workspace& workspace = TheWorkspace();
  workspace.RemoveSet(directory);
  if (!workspace.Create(directory)) state.SkipWithError("par2 c failed");
  for (auto _ : state) {
    if (!workspace.Run({"v", "-qq", directory + ".par2"})) {
      state.SkipWithError("par2 v failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kTotalSize));
}

void BM_CreateFlat(benchmark::State& state) { CreateRun(state, "flat"); }
void BM_CreateTree(benchmark::State& state) { CreateRun(state, "tree"); }
void BM_VerifyFlat(benchmark::State& state) { VerifyRun(state, "flat"); }
void BM_VerifyTree(benchmark::State& state) { VerifyRun(state, "tree"); }

}  // namespace

// The work of a run happens in the child process, so only the wall-clock time means anything.
BENCHMARK(BM_CreateFlat)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CreateTree)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_VerifyFlat)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_VerifyTree)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

BENCHMARK_MAIN();
