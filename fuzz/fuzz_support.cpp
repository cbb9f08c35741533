/*
 * Keeps one scratch path per process: the first request creates the directory and normal exit
 * removes it. A failure to create it, write a file or redirect output aborts the process.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

std::string& ScratchPath() {
  static std::string path;
  return path;
}

void RemoveScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(ScratchPath(), ignored);
}

}  // namespace

const std::string& ScratchDirectory() {
  std::string& path = ScratchPath();
  if (path.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmend-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern + "/";
    // Registered after the static string was constructed, so at exit this handler runs before that
    // string is destroyed.
    std::atexit(RemoveScratchDirectory);
  }
  return path;
}

std::string WriteScratchFile(const std::string& name, std::span<const uint8_t> bytes) {
  std::string path = ScratchDirectory() + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  // fclose is checked too, because buffered bytes may fail to reach the file only then.
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0)
    std::abort();
  return path;
}

void SilenceStandardOutput() {
  int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) std::abort();
  close(null);
}
