// The whole par2 program on every CPU this process may use, on two and on one, beside one
// single-thread MD5 pass over the same data measured in the same run: each figure is a ratio of
// wall times taken side by side. Also the peak resident memory of every run (as the kernel counts
// it for the child, the figure /usr/bin/time -v shows), against the memory limit of the run.
//
// Runs, on a 1 GiB file of 2000 blocks in the page cache: create with -r10 (also -m64), verify the
// intact set, repair 200 of 2000 blocks lost (one damaged byte in every 10th block; also -m64);
// 64 files of 16 MiB created with -r10 and verified; 8 files of 128 MiB created with -r10, and
// with -r30 -m256 (in passes), and verified (made with -r5); and, with --large, repairing 1600
// lost of 32768 blocks.
// With --before <par2>, the same runs of another build on one CPU (the creation and verify of the
// large files on all CPUs), to compare with the one before.
//
// Usage: parallel_bench [--large] [--before <path of another par2>] [--rounds <n>]
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/support/run_quietly.h"
#include "core/md5.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kFileSize = 1024 * kMiB;

struct Outcome {
  double seconds = 0;
  uint64_t peakKiB = 0;
  int status = -1;
};

// CPUs 0 .. count - 1 of those this process may use; 0 keeps them all.
cpu_set_t FirstCpus(uint32_t count) {
  cpu_set_t all, chosen;
  sched_getaffinity(0, sizeof all, &all);
  if (count == 0) return all;
  CPU_ZERO(&chosen);
  for (int cpu = 0; cpu < CPU_SETSIZE && uint32_t(CPU_COUNT(&chosen)) < count; ++cpu) {
    if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &chosen);
  }
  return chosen;
}

// Runs program with args in directory on the first `cpus` CPUs (0: all), output discarded. What
// earlier steps wrote is flushed to disk first, so that its writing back does not fall into the
// time of the run.
Outcome Run(const std::string& program, const std::string& directory, std::vector<std::string> args, uint32_t cpus) {
  sync();
  const cpu_set_t mask = FirstCpus(cpus);
  const auto start = std::chrono::steady_clock::now();
  rusage usage{};
  Outcome outcome;
  outcome.status = RunQuietly(program, directory, std::move(args), &mask, &usage);
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  outcome.peakKiB = uint64_t(usage.ru_maxrss);
  return outcome;
}

void WriteRandomFile(const std::string& path, uint64_t size, uint32_t seed) {
  std::vector<uint8_t> chunk(kMiB);
  std::mt19937 generator(seed);
  std::ofstream out(path, std::ios::binary);
  for (uint64_t written = 0; written < size; written += chunk.size()) {
    for (auto& byte : chunk) byte = uint8_t(generator());
    out.write(reinterpret_cast<const char*>(chunk.data()),
              std::streamsize(std::min<uint64_t>(chunk.size(), size - written)));
  }
}

// One single-thread MD5 pass over the files, read in 1 MiB pieces (the page cache holds them).
// Where the digests go, so that computing them is not optimised away.
volatile uint8_t sink = 0;

double Md5Pass(const std::vector<std::string>& paths) {
  sync();
  std::vector<uint8_t> buffer(kMiB);
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    Md5Hasher hasher;
    while (in.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(buffer.size())) || in.gcount() > 0) {
      hasher.Update({buffer.data(), size_t(in.gcount())});
    }
    Md5Digest digest;
    hasher.Final(digest);
    sink = uint8_t(sink + digest.bytes[0]);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void RemoveSet(const std::string& directory) {
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".par2" || name.find(".bin.") != std::string::npos) fs::remove(entry.path());
  }
}

void FlipBytes(const std::string& path, uint64_t stride, uint64_t count) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  for (uint64_t k = 0; k < count; ++k) {
    file.seekg(std::streamoff(k * stride + 12345));
    char byte = 0;
    file.read(&byte, 1);
    byte ^= 0x5A;
    file.seekp(std::streamoff(k * stride + 12345));
    file.write(&byte, 1);
  }
}

struct Row {
  std::string name;
  double seconds;
  double reference;  // the MD5 pass, or the run it is compared with
  uint64_t peakKiB;
  uint64_t limitMiB;  // 0: no limit to compare with
};

void Print(const Row& row) {
  std::printf("%-52s %8.2f s  ratio %6.2f", row.name.c_str(), row.seconds, row.seconds / row.reference);
  if (row.peakKiB) std::printf("  peak %6llu MiB", (unsigned long long)(row.peakKiB / 1024));
  if (row.limitMiB) std::printf(" (limit %llu MiB + 64)", (unsigned long long)row.limitMiB);
  std::printf("\n");
  std::fflush(stdout);
}

class Bench {
 public:
  Bench(std::string program, std::string before) : program_(std::move(program)), before_(std::move(before)) {
    std::string pattern = (fs::temp_directory_path() / "quillmend-parallel-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
  }
  ~Bench() { fs::remove_all(dir_); }

  void OneFile() {
    const std::string source = dir_ + "/source.bin";
    WriteRandomFile(source, kFileSize, 1);
    const double md5 = Md5Pass({source});
    Print({"one MD5 pass over 1 GiB (the unit of the ratios)", md5, md5, 0, 0});
    double all = 0, one = 0;
    for (uint32_t cpus : {0u, 2u, 1u}) {
      RemoveSet(dir_);
      Outcome run = Run(program_, dir_, {"c", "-qq", "-r10", "set.par2", "source.bin"}, cpus);
      Print({"par2 c -r10, " + CpuName(cpus), run.seconds, md5, run.peakKiB, 0});
      if (cpus == 0) all = run.seconds;
      if (cpus == 1) one = run.seconds;
      if (cpus == 2) two_ = run.seconds;
    }
    Print({"  scaling: one CPU / all CPUs", one, all, 0, 0});
    Print({"  scaling: one CPU / two CPUs", one, two_, 0, 0});
    if (!before_.empty()) {
      RemoveSet(dir_);
      Outcome run = Run(before_, dir_, {"c", "-qq", "-r10", "set.par2", "source.bin"}, 1);
      Print({"  before, par2 c -r10, one CPU (ratio: before / now)", run.seconds, one, run.peakKiB, 0});
    }
    RemoveSet(dir_);
    Outcome limited = Run(program_, dir_, {"c", "-qq", "-r10", "-m64", "set.par2", "source.bin"}, 0);
    Print({"par2 c -r10 -m64, all CPUs", limited.seconds, md5, limited.peakKiB, 64});
    Verify(md5);
    Repair(source, md5);
    RemoveSet(dir_);
    fs::remove(source);
  }

  void ManyFiles() {
    std::vector<std::string> args = {"c", "-qq", "-r10", "set.par2"};
    const std::vector<std::string> paths = WriteNumberedFiles("part", 64, 16 * kMiB, 100, args);
    const double md5 = Md5Pass(paths);
    Print({"one MD5 pass over 64 files of 16 MiB", md5, md5, 0, 0});
    Outcome run = Run(program_, dir_, args, 0);
    Print({"par2 c -r10 of the 64 files, all CPUs", run.seconds, md5, run.peakKiB, 0});
    Outcome verify = Run(program_, dir_, {"v", "-qq", "set.par2"}, 0);
    Print({"par2 v of the 64 files, all CPUs", verify.seconds, md5, verify.peakKiB, 0});
    RemoveSet(dir_);
    for (const std::string& path : paths) fs::remove(path);
  }

  // Files larger than a scan's buffer and than a group of blocks read by the recovery pass: their
  // MD5s run beside the next files' reading.
  void LargeFiles() {
    std::vector<std::string> args = {"c", "-qq", "-r10", "set.par2"};
    const std::vector<std::string> paths = WriteNumberedFiles("large", 8, 128 * kMiB, 300, args);
    const double md5 = Md5Pass(paths);
    Print({"one MD5 pass over 8 files of 128 MiB", md5, md5, 0, 0});
    RunNowAndBefore("par2 c -r10 of the 8 files, all CPUs", args, md5, 0);
    // More recovery data than the limit: the files are hashed whole before the passes.
    std::vector<std::string> passes = args;
    passes[2] = "-r30";
    passes.insert(passes.begin() + 3, "-m256");
    RunNowAndBefore("par2 c -r30 -m256 of the 8 files, all CPUs", passes, md5, 256);
    RemoveSet(dir_);
    args[2] = "-r5";
    if (Run(program_, dir_, args, 0).status != 0) std::abort();
    RunNowAndBefore("par2 v of the 8 files, all CPUs", {"v", "-qq", "set.par2"}, md5, 0);
    Outcome limited = Run(program_, dir_, {"v", "-qq", "-m64", "set.par2"}, 0);
    Print({"par2 v -m64 of the 8 files, all CPUs", limited.seconds, md5, limited.peakKiB, 64});
    RemoveSet(dir_);
    for (const std::string& path : paths) fs::remove(path);
  }

  // Runs the program on every CPU, then, with --before, the build before on the same files; a
  // creation starts each time from the files without the set.
  void RunNowAndBefore(const std::string& name, const std::vector<std::string>& args, double md5, uint64_t limitMiB) {
    const bool creation = args[0] == "c";
    if (creation) RemoveSet(dir_);
    Outcome now = Run(program_, dir_, args, 0);
    Print({name, now.seconds, md5, now.peakKiB, limitMiB});
    if (before_.empty()) return;
    if (creation) RemoveSet(dir_);
    Outcome run = Run(before_, dir_, args, 0);
    Print({"  before, " + name, run.seconds, md5, run.peakKiB, limitMiB});
  }

  void LargeRepair() {
    const std::string source = dir_ + "/source.bin";
    WriteRandomFile(source, kFileSize, 2);
    RemoveSet(dir_);
    if (Run(program_, dir_, {"c", "-qq", "-b32768", "-c1638", "set.par2", "source.bin"}, 0).status != 0) std::abort();
    fs::copy_file(source, dir_ + "/pristine");
    double all = 0;
    for (uint32_t cpus : {0u, 1u}) {
      fs::remove(source);
      fs::copy_file(dir_ + "/pristine", source);
      FlipBytes(source, kFileSize / 1600, 1600);
      Outcome run = Run(program_, dir_, {"r", "-qq", "set.par2"}, cpus);
      if (cpus == 0) all = run.seconds;
      Print(
          {"par2 r, 1600 of 32768 lost, " + CpuName(cpus) + " (ratio: to all CPUs)", run.seconds, all, run.peakKiB, 0});
      for (const auto& entry : fs::directory_iterator(dir_)) {
        if (entry.path().filename().string().rfind("source.bin.", 0) == 0) fs::remove(entry.path());
      }
    }
    RemoveSet(dir_);
    fs::remove(source);
    fs::remove(dir_ + "/pristine");
  }

 private:
  // Writes prefix0.bin .. of size bytes each in the directory, names them in args and returns
  // their paths.
  std::vector<std::string> WriteNumberedFiles(const std::string& prefix, uint32_t count, uint64_t size, uint32_t seed,
                                              std::vector<std::string>& args) const {
    std::vector<std::string> paths;
    for (uint32_t k = 0; k < count; ++k) {
      const std::string name = prefix + std::to_string(k) + ".bin";
      paths.push_back(dir_ + "/" + name);
      args.push_back(name);
      WriteRandomFile(paths.back(), size, seed + k);
    }
    return paths;
  }

  static std::string CpuName(uint32_t cpus) {
    return cpus == 0 ? "all CPUs" : cpus == 1 ? "one CPU" : std::to_string(cpus) + " CPUs";
  }

  void Verify(double md5) {
    RemoveSet(dir_);
    if (Run(program_, dir_, {"c", "-qq", "-r10", "set.par2", "source.bin"}, 0).status != 0) std::abort();
    for (uint32_t cpus : {0u, 1u}) {
      Outcome run = Run(program_, dir_, {"v", "-qq", "set.par2"}, cpus);
      Print({"par2 v, intact, " + CpuName(cpus), run.seconds, md5, run.peakKiB, 0});
    }
    if (!before_.empty()) {
      Outcome run = Run(before_, dir_, {"v", "-qq", "set.par2"}, 1);
      Print({"  before, par2 v, intact, one CPU", run.seconds, md5, run.peakKiB, 0});
    }
  }

  // The set of Verify is in place; each run gets a fresh copy of the source, damaged.
  void Repair(const std::string& source, double md5) {
    fs::copy_file(source, dir_ + "/pristine", fs::copy_options::overwrite_existing);
    struct Case {
      std::string program;
      uint32_t cpus;
      std::vector<std::string> args;
      std::string name;
      uint64_t limitMiB;
    };
    std::vector<Case> cases = {{program_, 0, {"r", "-qq", "set.par2"}, "par2 r, 200 of 2000 lost, all CPUs", 0},
                               {program_, 1, {"r", "-qq", "set.par2"}, "par2 r, 200 of 2000 lost, one CPU", 0},
                               {program_, 0, {"r", "-qq", "-m64", "set.par2"}, "par2 r -m64, 200 lost, all CPUs", 64}};
    if (!before_.empty()) cases.push_back({before_, 1, {"r", "-qq", "set.par2"}, "  before, par2 r, one CPU", 0});
    for (const Case& c : cases) {
      fs::remove(source);
      fs::copy_file(dir_ + "/pristine", source);
      FlipBytes(source, kFileSize / 200, 200);
      Outcome run = Run(c.program, dir_, c.args, c.cpus);
      if (run.status != 0) std::printf("(exit %d) ", run.status);
      Print({c.name, run.seconds, md5, run.peakKiB, c.limitMiB});
      for (const auto& entry : fs::directory_iterator(dir_)) {
        if (entry.path().filename().string().rfind("source.bin.", 0) == 0) fs::remove(entry.path());
      }
    }
    fs::remove(source);
    fs::rename(dir_ + "/pristine", source);
  }

  std::string program_;
  std::string before_;
  std::string dir_;
  double two_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  bool large = false;
  std::string before;
  int rounds = 1;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--large") == 0) large = true;
    if (std::strcmp(argv[k], "--before") == 0 && k + 1 < argc) before = argv[++k];
    if (std::strcmp(argv[k], "--rounds") == 0 && k + 1 < argc) rounds = std::atoi(argv[++k]);
  }
  const cpu_set_t all = FirstCpus(0);
  std::printf("CPUs this process may use: %d\n", CPU_COUNT(&all));
  for (int round = 1; round <= rounds; ++round) {
    std::printf("\nround %d\n", round);
    Bench bench(PAR2_BINARY, before);
    bench.OneFile();
    bench.ManyFiles();
    bench.LargeFiles();
    if (large) bench.LargeRepair();
  }
  return 0;
}
