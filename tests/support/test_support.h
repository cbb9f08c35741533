// Shared test fixtures: a fresh temporary directory, file helpers, deterministic random data, and
// running the built par2 program with its standard output, standard error and exit code captured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A std::filesystem path for a UTF-8 name, and back: the names of the program are UTF-8 on every
// platform, while a path's narrow string is in the system's code page on Windows.
std::filesystem::path PathOf(const std::string& name);
std::string NameOf(const std::filesystem::path& path);

// A new empty directory under the system's temporary directory, removed with its contents when
// the object is destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path(), the platform's separator and name.
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
};

// Where the tests run on Windows, which has no symbolic links, FIFOs or resource limits for them,
// and whose system error texts are its own.
#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

using Bytes = std::vector<uint8_t>;

// The characters of text as bytes, for the interfaces that take byte ranges.
inline std::span<const uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// path with every '/' made the platform's separator, as the program writes full paths.
std::string Native(std::string path);
// The absolute path of an existing file with links resolved, as the program names it.
std::string CanonicalPath(const std::string& path);

// The system's texts for the errors the tests cause. Windows words its texts differently in each
// version and language, so there they are the texts of its error codes.
struct SystemTexts {
  std::string isDirectory;  // opening a directory as a file
  std::string exists;       // creating a file whose name is taken
  std::string endOfFile;    // reading past the end
  std::string notWritable;  // writing through a handle opened for reading
};
const SystemTexts& Texts();

void MakeDirectory(const std::string& path);
// Makes a FIFO (a named pipe of POSIX systems; Windows has none).
void MakeFifo(const std::string& path);
// Every entry below dir by its name relative to dir, a directory's with a final '/', sorted.
std::vector<std::string> TreeIn(const TempDir& dir);

// What may hold a target's name without being a plain file.
enum class Blocker { Directory, Fifo, DanglingLink };
// The blockers this system can make: Windows has no FIFOs, and links only with privileges.
std::vector<Blocker> Blockers();
// Puts a blocker under name in dir, in place of what was there; a directory holds a file "inside".
void PutBlocker(const TempDir& dir, const std::string& name, Blocker blocker);
// Gives program a second name, path: a symbolic link, or on Windows a copy.
void AliasProgram(const std::string& program, const std::string& path);

void WriteFile(const std::string& path, const Bytes& bytes);
void WriteFile(const std::string& path, const std::string& text);
Bytes ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The size of a file as the file system reports it.
uint64_t FileSizeOnDisk(const std::string& path);
// False where files are created under their names at once, not named once written: a file
// system in directory without unnamed files, or Windows.
bool UnnamedFilesWork(const std::string& directory);
// Deterministic pseudo-random bytes for a given seed.
Bytes RandomBytes(size_t count, uint32_t seed);

struct RunResult {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// The whole content of a file as text.
std::string ReadWhole(const std::string& path);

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
  intptr_t child_ = -1;  // a process id, or a Windows process handle
};

// Runs program with args in directory cwd, standard input closed.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd);
// Runs the built par2 program.
RunResult RunPar2(const std::vector<std::string>& args, const std::string& cwd);
// Runs a program with its CPU affinity narrowed to the first CPU this process may use (so that it
// starts no worker thread), and the same for the built par2 program.
RunResult RunProgramOnOneCpu(const std::string& program, const std::vector<std::string>& args, const std::string& cwd);
RunResult RunPar2OnOneCpu(const std::vector<std::string>& args, const std::string& cwd);
// The path of the built par2 program.
std::string Par2Path();
// The files and other objects the test process holds open: descriptors, or Windows handles.
size_t OpenHandleCount();

// The path of par2_fault, the program with a fault armed in its platform layer.
std::string FaultHarnessPath();
// The system's code for "ENOSPC", "EIO", "ENOMEM" or "EACCES": the errno, or on Windows its own
// code for the same failure (disk full, device error, out of memory, access denied).
int SystemErrorCode(const std::string& name);
// Ends this process at once, as SIGKILL ends it, with the status KilledExitCode.
[[noreturn]] void KillThisProcess();
// The exit status of a process ended by KillThisProcess (128 + SIGKILL, as a shell shows it).
constexpr int kKilledExitCode = 128 + 9;
// The path of a file of the source tree, given relative to its top.
std::string SourcePath(const std::string& relative);
