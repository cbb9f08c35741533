/*
 * Builds the fixtures the tests stand on: scratch directories, whole-file reads and writes,
 * objects that occupy a file name, and program runs with captured output. Names travel as UTF-8
 * strings and become file system paths only at the point of use, through PathOf, with NameOf as
 * the way back. A TempDir has to outlive every use of the names made from it, because its
 * destructor deletes the tree. Setup failures mostly surface as exceptions, so a test stops before
 * checking anything against a half-built fixture.
 */
#include "tests/support/test_support.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>

#include "core/platform.h"
#include "core/system_error.h"

namespace fs = std::filesystem;

fs::path PathOf(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

std::string NameOf(const fs::path& path) {
  std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

TempDir::TempDir() {
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / ("quillmend-" + std::to_string(seed()));
    // create_directory returns false when the directory already exists, so a name in use leads to
    // another random number instead of a shared directory. Other failures, such as a missing
    // parent, throw at once.
    if (fs::create_directory(candidate)) {
      path_ = NameOf(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

std::string TempDir::operator/(const std::string& name) const { return path_ + platform::kSeparator + name; }

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing, which in a destructor would end
  // the process.
  fs::remove_all(PathOf(path_), ignored);
}

std::string Native(std::string path) {
  for (char& c : path) c = c == '/' ? platform::kSeparator : c;
  return path;
}

std::string CanonicalPath(const std::string& path) { return NameOf(fs::canonical(PathOf(path))); }

const SystemTexts& Texts() {
  // Windows: access denied (5) for a directory and a read-only handle, file exists (80), end of file (38).
  static const SystemTexts texts =
      kWindows ? SystemTexts{SystemErrorText(5), SystemErrorText(80), SystemErrorText(38), SystemErrorText(5)}
               : SystemTexts{"Is a directory", "File exists", "Unexpected end of file", "Bad file descriptor"};
  return texts;
}

void MakeDirectory(const std::string& path) {
  // An existing directory makes create_directory return false without an error, so this check
  // turns a name already taken into a failure.
  if (!fs::create_directory(PathOf(path))) throw std::runtime_error("cannot make " + path);
}

void AliasProgram(const std::string& program, const std::string& path) {
  if (kWindows) {
    fs::copy_file(PathOf(program), PathOf(path));
  } else {
    fs::create_symlink(PathOf(program), PathOf(path));
  }
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::string& text) { WriteFile(path, Bytes(text.begin(), text.end())); }

Bytes ReadFile(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  std::error_code ignored;
  // symlink_status looks at the link itself, so a dangling link counts as existing. A failed query
  // gives false.
  return fs::exists(fs::symlink_status(PathOf(path), ignored));
}

uint64_t FileSizeOnDisk(const std::string& path) { return fs::file_size(PathOf(path)); }

bool UnnamedFilesWork(const std::string& directory) {
  platform::FileHandle handle = platform::kNoHandle;
  bool named = true;
  const std::string below = directory + platform::kSeparator;
  if (platform::CreateNewUnnamedBelow(below, "probe", handle, named) != 0) return false;
  platform::Close(handle);
  // A file created under its name would stay behind as "probe", so it is removed here.
  if (named) platform::RemoveFileBelow(below, "probe");
  return !named;
}

Bytes RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(count);
  // Keeps the low eight bits of one draw per byte. The standard fixes the mt19937 sequence, so a
  // seed gives the same bytes on every platform, and a shorter count gives a prefix of a longer
  // one.
  for (auto& byte : bytes) byte = uint8_t(generator());
  return bytes;
}

std::string ReadWhole(const std::string& path) {
  Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

std::string SourcePath(const std::string& relative) { return std::string(QUILLMEND_SOURCE_DIR) + "/" + relative; }

BackgroundRun::~BackgroundRun() {
  if (child_ > 0) Wait();
}

std::string BackgroundRun::OutputSoFar() const { return FileExists(outPath_) ? ReadWhole(outPath_) : ""; }

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  return BackgroundRun(program, args, cwd).Wait();
}

RunResult RunPar2(const std::vector<std::string>& args, const std::string& cwd) {
  return RunProgram(Par2Path(), args, cwd);
}

RunResult RunPar2OnOneCpu(const std::vector<std::string>& args, const std::string& cwd) {
  return RunProgramOnOneCpu(Par2Path(), args, cwd);
}

std::vector<Blocker> Blockers() {
  if (kWindows) return {Blocker::Directory};
  return {Blocker::Directory, Blocker::Fifo, Blocker::DanglingLink};
}

void PutBlocker(const TempDir& dir, const std::string& name, Blocker blocker) {
  // A missing name is no error here, but a directory that still has entries makes remove throw.
  std::filesystem::remove(PathOf(dir / name));
  switch (blocker) {
    case Blocker::Directory:
      std::filesystem::create_directory(PathOf(dir / name));
      // The content keeps the directory from being removed as an empty one.
      WriteFile(dir / name + "/inside", "keep");
      break;
    case Blocker::Fifo:
      MakeFifo(dir / name);
      break;
    case Blocker::DanglingLink:
      std::filesystem::create_symlink(PathOf(dir / "nowhere"), PathOf(dir / name));
      break;
  }
}

std::vector<std::string> TreeIn(const TempDir& dir) {
  std::vector<std::string> names;
  const fs::path top = PathOf(dir.path());
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    // The iterator does not descend into linked directories, yet is_directory follows links, so a
    // link to a directory is listed with '/' but without its contents.
    names.push_back(NameOf(entry.path().lexically_relative(top)) + (entry.is_directory() ? "/" : ""));
  }
  // Directory iteration has no set order. The final '/' takes part in the comparison: "a.txt"
  // sorts before "a/".
  std::sort(names.begin(), names.end());
  return names;
}
