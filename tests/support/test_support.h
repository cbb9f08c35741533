// Shared test fixtures: a fresh temporary directory, file helpers, deterministic random data, and
// running the built par2 program with its standard output, standard error and exit code captured.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A new empty directory under the system's temporary directory, removed with its contents when
// the object is destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

using Bytes = std::vector<uint8_t>;

void WriteFile(const std::string& path, const Bytes& bytes);
void WriteFile(const std::string& path, const std::string& text);
Bytes ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The size of a file as the file system reports it.
uint64_t FileSizeOnDisk(const std::string& path);
// Deterministic pseudo-random bytes for a given seed.
Bytes RandomBytes(size_t count, uint32_t seed);

struct RunResult {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// A program started with args in directory cwd, standard input closed, running beside the test
// until Wait (or destruction) collects it.
class BackgroundRun {
 public:
  BackgroundRun(const std::string& program, const std::vector<std::string>& args, const std::string& cwd);
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  // What it has written to standard output up to now.
  std::string OutputSoFar() const;
  RunResult Wait();

 private:
  TempDir capture_;
  std::string outPath_;
  std::string errPath_;
  int child_ = -1;
};

// Runs program with args in directory cwd, standard input closed.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd);
// Runs the built par2 program.
RunResult RunPar2(const std::vector<std::string>& args, const std::string& cwd);
// The path of the built par2 program.
std::string Par2Path();
// The path of a file of the source tree, given relative to its top.
std::string SourcePath(const std::string& relative);
