// The POSIX implementation of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/platform.h"
#include "core/platform_faults.h"

namespace platform {

namespace {

// Appends path's components to the root-only `result`, dropping "." and empty components and
// letting ".." remove the component before it (never the root).
void AppendResolved(std::string& result, const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(kSeparator, start);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(start, end - start);
    if (component == "..") {
      size_t cut = result.find_last_of(kSeparator);
      result.resize(cut == 0 ? 1 : cut);
    } else if (!component.empty() && component != ".") {
      if (result.back() != kSeparator) result += kSeparator;
      result += component;
    }
    start = end + 1;
  }
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void WriteStream(Stream stream, std::string_view text) {
  FILE* file = stream == Stream::Output ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

int CreateNew(const std::string& name, FileHandle& handle) {
  handle = kNoHandle;
  if (int fault = InjectedFault(FaultCall::Create)) return fault;
  handle = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return handle < 0 ? errno : 0;
}

int Reserve(FileHandle handle, uint64_t size) {
  if (int fault = InjectedFault(FaultCall::Reserve)) return fault;
  int error = ::posix_fallocate(int(handle), 0, off_t(size));
  // Some file systems cannot allocate ahead; setting the length is the best they offer.
  if (error == EOPNOTSUPP || error == EINVAL) return ::ftruncate(int(handle), off_t(size)) == 0 ? 0 : errno;
  return error;
}

int OpenForReading(const std::string& name, FileHandle& handle) {
  handle = kNoHandle;
  if (int fault = InjectedFault(FaultCall::Open)) return fault;
  handle = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (handle < 0) return errno;
  struct stat status;
  int error = ::fstat(int(handle), &status) != 0 ? errno : S_ISDIR(status.st_mode) ? EISDIR : 0;
  if (error == 0 && !S_ISREG(status.st_mode)) error = EINVAL;
  if (error != 0) {
    ::close(int(handle));
    handle = kNoHandle;
  }
  return error;
}

bool IsNotFound(int error) { return error == ENOENT || error == ENOTDIR; }

int ReadAt(FileHandle handle, uint64_t offset, void* buffer, uint32_t length) {
  if (int fault = InjectedFault(FaultCall::Read)) return fault;
  auto* p = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    ssize_t got = ::pread(int(handle), p, length, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return kErrorEndOfFile;
    p += got;
    offset += uint64_t(got);
    length -= uint32_t(got);
  }
  return 0;
}

int WriteAt(FileHandle handle, uint64_t offset, const void* buffer, uint32_t length) {
  if (int fault = InjectedFault(FaultCall::Write)) return fault;
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (length > 0) {
    ssize_t put = ::pwrite(int(handle), p, length, off_t(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    if (put == 0) return ENOSPC;
    p += put;
    offset += uint64_t(put);
    length -= uint32_t(put);
  }
  return 0;
}

void Close(FileHandle handle) { ::close(int(handle)); }

int SyncFile(FileHandle handle) {
  if (int fault = InjectedFault(FaultCall::Sync)) return fault;
  // EINVAL: the file system has nothing to sync.
  return ::fsync(int(handle)) == 0 || errno == EINVAL ? 0 : errno;
}

int SyncDirectory(const std::string& directory) {
  if (int fault = InjectedFault(FaultCall::Sync)) return fault;
  int handle = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that may be written but not read cannot be synced this way; nothing is lost by that.
  if (handle < 0) return errno == EACCES ? 0 : errno;
  int error = ::fsync(handle) == 0 || errno == EINVAL ? 0 : errno;
  ::close(handle);
  return error;
}

int LockExclusive(FileHandle handle, bool wait) {
  while (::flock(int(handle), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool IsBusy(int error) { return error == EWOULDBLOCK; }

int RemoveFile(const std::string& name) {
  if (int fault = InjectedFault(FaultCall::Delete)) return fault;
  return ::unlink(name.c_str()) == 0 ? 0 : errno;
}

int RenameFile(const std::string& from, const std::string& to) {
  if (int fault = InjectedFault(FaultCall::Rename)) return fault;
  // A plain rename() would silently replace an existing target; the program never replaces a file.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot refuse to replace by itself: check first, then rename.
  struct stat status;
  if (::lstat(to.c_str(), &status) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

EntryKind Inspect(const std::string& name, uint64_t* size) {
  struct stat status;
  if (::stat(name.c_str(), &status) != 0) return EntryKind::Missing;
  if (!S_ISREG(status.st_mode)) return EntryKind::Other;
  if (size != nullptr) *size = uint64_t(status.st_size);
  return EntryKind::Regular;
}

int LookUpName(const std::string& name) {
  struct stat status;
  return ::lstat(name.c_str(), &status) == 0 ? 0 : errno;
}

bool NameTaken(const std::string& name) { return LookUpName(name) == 0; }

bool IsReservedNameCharacter(char c) { return c == kSeparator; }

bool IsDeviceName(std::string_view /*name*/) { return false; }

bool IsDroppedAtNameEnd(char /*c*/) { return false; }

std::string ComparableName(const std::string& name) { return name; }

std::string ErrorDescription(int error) {
  if (error == kErrorEndOfFile) return "Unexpected end of file";
  const char* text = ::strerrordesc_np(error);
  return text != nullptr ? text : "";
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

std::string FullPath(const std::string& name) {
  std::string absolute = name;
  if (name.empty() || name[0] != kSeparator) {
    std::string current = CurrentDirectory();
    if (current.empty()) return "";
    absolute = current + kSeparator + name;
  }
  std::string result(1, kSeparator);
  AppendResolved(result, absolute);
  return result.size() > MaxPathLength() ? "" : result;
}

size_t MaxPathLength() { return PATH_MAX - 1; }

std::vector<std::string> ListRegularFiles(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    if (Inspect(directory + entry->d_name) == EntryKind::Regular) names.push_back(entry->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

uint64_t TotalPhysicalMemory() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long pageSize = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
}

uint32_t UsableCpuCount() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  return uint32_t(std::max(CPU_COUNT(&cpus), 1));
}

void RaiseOpenFileLimit() {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace platform
