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
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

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
      // For "/a/b" the cut is 2 and "/a" remains; for "/a" or "/" the cut is 0, and keeping one
      // character preserves the root.
      result.resize(cut == 0 ? 1 : cut);
    } else if (!component.empty() && component != ".") {
      if (result.back() != kSeparator) result += kSeparator;
      result += component;
    }
    start = end + 1;
  }
}

}  // namespace

void PrepareProcess() { std::signal(SIGPIPE, SIG_IGN); }

// The range stops before argv[argc], the null pointer that ends the array and cannot become a
// string.
std::vector<std::string> ProgramArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void WriteStream(Stream stream, std::string_view text) {
  FILE* file = stream == Stream::Output ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), file);
  // Flushing after each piece shows it at once and keeps output and error text in the order of the
  // calls, even when stdout is a buffered pipe.
  std::fflush(file);
}

namespace {

// A new file of this name in parent (AT_FDCWD: a name used as it is).
int CreateExclusiveIn(int parent, const std::string& leaf, FileHandle& handle) {
  handle = ::openat(parent, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return handle < 0 ? errno : 0;
}

// The name through which linkat reaches an open file that has no name of its own.
std::string ProcessPathOf(FileHandle handle) { return "/proc/self/fd/" + std::to_string(handle); }

// An unnamed file is only worth having when it can be given a name later.
bool CanBeNamed(FileHandle handle) { return ::access(ProcessPathOf(handle).c_str(), F_OK) == 0; }

// A file without a name in the directory, or -1 with errno set.
int OpenUnnamedIn(int parent) {
  if (ActsAsPlainFileSystem()) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::openat(parent, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

// A rename that fails with EEXIST rather than replace a file, where the file system can: 0, or -1
// with errno set (EINVAL or ENOSYS where it cannot).
int RenameNoReplace(int fromParent, const char* from, int toParent, const char* to) {
  if (ActsAsPlainFileSystem()) {
    errno = EINVAL;
    return -1;
  }
  return ::renameat2(fromParent, from, toParent, to, RENAME_NOREPLACE);
}

}  // namespace

int CreateNew(const std::string& name, FileHandle& handle) {
  handle = kNoHandle;
  if (int fault = InjectedFault(FaultCall::Create)) return fault;
  return CreateExclusiveIn(AT_FDCWD, name, handle);
}

int Reserve(FileHandle handle, uint64_t size) {
  if (int fault = InjectedFault(FaultCall::Reserve)) return fault;
  // posix_fallocate returns its error and does not set errno, unlike ftruncate in the fallback. A
  // size of 0 is answered with EINVAL, so it takes the fallback too.
  int error = ::posix_fallocate(int(handle), 0, off_t(size));
  // Some file systems cannot allocate ahead; setting the length is the best they offer.
  if (error == EOPNOTSUPP || error == EINVAL) return ::ftruncate(int(handle), off_t(size)) == 0 ? 0 : errno;
  return error;
}

namespace {

// Keeps an opened file only when it is a regular file: a directory or a device is never read.
int KeepIfRegular(FileHandle& handle, uint64_t* size = nullptr) {
  // Reads the errno of the caller's open, so this must be called right after it, with nothing in
  // between that could change errno.
  if (handle < 0) return errno;
  struct stat status;
  // Asking the open handle, not the name, means the answer is about the very file that will be
  // read, even if the name is changed meanwhile.
  int error = ::fstat(int(handle), &status) != 0 ? errno : S_ISDIR(status.st_mode) ? EISDIR : 0;
  if (error == 0 && !S_ISREG(status.st_mode)) error = EINVAL;
  // Written on success alone; after an error the caller's size keeps its old value.
  if (error == 0 && size != nullptr) *size = uint64_t(status.st_size);
  if (error != 0) {
    ::close(int(handle));
    handle = kNoHandle;
  }
  return error;
}

// A directory handle that closes itself.
class DirectoryHandle {
 public:
  DirectoryHandle() = default;
  ~DirectoryHandle() { Reset(-1); }
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor to the caller, who must close it; the destructor then finds -1 and does
  // nothing.
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The directory the last walk of this thread ended in, kept open under the names it was reached
// by: the files of a set are visited directory by directory, so most walks end where the one
// before ended, and a tree then costs no more than a flat directory. A kept handle names the
// directory it was opened on, wherever that directory is moved later; once it is removed it is
// not used again. Only reads reuse it: a call that makes, names, renames or removes an entry
// walks afresh, so that a directory moved out of the tree meanwhile never gets an entry from us.
struct LastWalk {
  std::string key;  // the directory, a NUL, and the components walked
  DirectoryHandle handle;
};
// One per thread, so walks need no lock and one thread cannot close the directory another is
// working in.
thread_local LastWalk lastWalk;

// A removed directory stays open through its handle but has a link count of 0. Without this check,
// a directory made anew under the same name would be missed in favour of the dead one.
bool StillLinked(int fd) {
  struct stat status;
  return ::fstat(fd, &status) == 0 && status.st_nlink > 0;
}

enum class Walk { MayReuse, Afresh };

// Finds the directory that holds the last component of relative: directory as it is, then each
// component before the last without following a link (O_NOFOLLOW with O_DIRECTORY refuses a link
// and anything that is not a directory). parent stays open until the next walk of this thread;
// leaf is the last component.
int OpenParentBelow(const std::string& directory, const std::string& relative, int& parent, std::string& leaf,
                    Walk walk) {
  const size_t lastCut = relative.rfind(kSeparator);
  leaf = lastCut == std::string::npos ? relative : relative.substr(lastCut + 1);
  std::string key = directory;
  key += '\0';
  if (lastCut != std::string::npos) key.append(relative, 0, lastCut);
  if (walk == Walk::MayReuse && lastWalk.handle.get() >= 0 && lastWalk.key == key &&
      StillLinked(lastWalk.handle.get())) {
    parent = lastWalk.handle.get();
    return 0;
  }
  DirectoryHandle walked;
  walked.Reset(::open(directory.empty() ? "." : directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (walked.get() < 0) return errno;
  size_t start = 0;
  for (size_t cut; lastCut != std::string::npos && (cut = relative.find(kSeparator, start)) <= lastCut;
       start = cut + 1) {
    const std::string component = relative.substr(start, cut - start);
    int next = ::openat(walked.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return errno == ELOOP ? ENOTDIR : errno;
    walked.Reset(next);
  }
  lastWalk.key = std::move(key);
  lastWalk.handle.Reset(walked.Release());
  parent = lastWalk.handle.get();
  return 0;
}

}  // namespace

int OpenForReading(const std::string& name, FileHandle& handle, uint64_t* size) {
  handle = kNoHandle;
  if (int fault = InjectedFault(FaultCall::Open)) return fault;
  handle = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  return KeepIfRegular(handle, size);
}

// ENOTDIR means that a component on the way is not a directory, so nothing can exist below it.
bool IsNotFound(int error) { return error == ENOENT || error == ENOTDIR; }

// Fills the whole buffer or returns an error, in which case part of it may already be overwritten.
// pread leaves the file position alone, so calls on one handle do not disturb each other.
int ReadAt(FileHandle handle, uint64_t offset, std::span<uint8_t> buffer) {
  if (int fault = InjectedFault(FaultCall::Read)) return fault;
  while (!buffer.empty()) {
    ssize_t got = ::pread(int(handle), buffer.data(), buffer.size(), off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return kErrorEndOfFile;
    // A short read goes on where it stopped: if 6 of 10 bytes arrive, 4 remain to be read at
    // offset + 6.
    buffer = buffer.subspan(size_t(got));
    offset += uint64_t(got);
  }
  return 0;
}

int WriteAt(FileHandle handle, uint64_t offset, std::span<const uint8_t> bytes) {
  if (int fault = InjectedFault(FaultCall::Write)) return fault;
  while (!bytes.empty()) {
    ssize_t put = ::pwrite(int(handle), bytes.data(), bytes.size(), off_t(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    // No progress without an error would repeat forever, so it is reported as a full disk. Bytes
    // put down by earlier rounds stay in the file.
    if (put == 0) return ENOSPC;
    bytes = bytes.subspan(size_t(put));
    offset += uint64_t(put);
  }
  return 0;
}

// The result of close is dropped, so a caller that must know its data reached the disk has to call
// SyncFile first.
void Close(FileHandle handle) { ::close(int(handle)); }

int SyncFile(FileHandle handle) {
  if (int fault = InjectedFault(FaultCall::Sync)) return fault;
  // EINVAL: the file system has nothing to sync.
  return ::fsync(int(handle)) == 0 || errno == EINVAL ? 0 : errno;
}

// Only a hint: a length of 0 means up to the end of the file, and the call neither waits for the
// writes nor reports their errors. SyncFile is still needed for durability.
void StartWriteback(FileHandle handle) {
#ifdef __linux__
  ::sync_file_range(int(handle), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)handle;
#endif
}

// Syncing a file does not cover its entry in the directory, so a created, renamed or removed name
// needs this step as well to survive a crash.
int SyncDirectory(const std::string& directory) {
  if (int fault = InjectedFault(FaultCall::Sync)) return fault;
  int handle = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that may be written but not read cannot be synced this way; nothing is lost by that.
  if (handle < 0) return errno == EACCES ? 0 : errno;
  // Taken before close, which could overwrite errno.
  int error = ::fsync(handle) == 0 || errno == EINVAL ? 0 : errno;
  ::close(handle);
  return error;
}

// The lock belongs to the open file, not the process: a second handle from another open of the
// same file conflicts even within this program. With wait false a held lock returns EWOULDBLOCK,
// which IsBusy recognises; a signal just restarts the attempt.
int LockExclusive(FileHandle handle, bool wait) {
  while (::flock(int(handle), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool IsBusy(int error) { return error == EWOULDBLOCK; }

int RemoveFile(const std::string& name) {
  if (int fault = InjectedFault(FaultCall::Delete)) return fault;
  // unlink removes a link itself, not the file it points to.
  return ::unlink(name.c_str()) == 0 ? 0 : errno;
}

int RenameFile(const std::string& from, const std::string& to) {
  if (int fault = InjectedFault(FaultCall::Rename)) return fault;
  // A plain rename() would silently replace an existing target; the program never replaces a file.
  if (RenameNoReplace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot refuse to replace by itself: check first, then rename.
  struct stat status;
  if (::lstat(to.c_str(), &status) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Follows links, so a link to a regular file is Regular with the target's size. Whatever makes
// stat fail gives Missing; InspectBelow draws finer distinctions. size is set for Regular alone.
EntryKind Inspect(const std::string& name, uint64_t* size) {
  struct stat status;
  if (::stat(name.c_str(), &status) != 0) return EntryKind::Missing;
  if (!S_ISREG(status.st_mode)) return EntryKind::Other;
  if (size != nullptr) *size = uint64_t(status.st_size);
  return EntryKind::Regular;
}

// Asks about the name itself: a broken link gives 0 here, while Inspect calls it Missing.
int LookUpName(const std::string& name) {
  struct stat status;
  return ::lstat(name.c_str(), &status) == 0 ? 0 : errno;
}

bool NameTaken(const std::string& name) { return LookUpName(name) == 0; }

int CreateNewBelow(const std::string& directory, const std::string& relative, FileHandle& handle) {
  handle = kNoHandle;
  if (int fault = InjectedFault(FaultCall::Create)) return fault;
  int parent = -1;
  std::string leaf;
  if (int error = OpenParentBelow(directory, relative, parent, leaf, Walk::Afresh); error != 0) return error;
  return CreateExclusiveIn(parent, leaf, handle);
}

int CreateNewUnnamedBelow(const std::string& directory, const std::string& relative, FileHandle& handle, bool& named) {
  handle = kNoHandle;
  named = true;
  if (int fault = InjectedFault(FaultCall::Create)) return fault;
  int parent = -1;
  std::string leaf;
  if (int error = OpenParentBelow(directory, relative, parent, leaf, Walk::Afresh); error != 0) return error;
  // The name must be free now, so that a taken name fails here as CreateNewBelow would, not at the end.
  struct stat status;
  if (::fstatat(parent, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (!IsNotFound(errno)) return errno;
  handle = OpenUnnamedIn(parent);
  if (handle >= 0 && CanBeNamed(handle)) {
    named = false;
    return 0;
  }
  if (handle >= 0) {
    ::close(int(handle));
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    // The directory's own failure (not writable, read-only), as CreateNewBelow meets it.
    return errno;
  }
  // A file system without unnamed files (or no /proc to name them through).
  return CreateExclusiveIn(parent, leaf, handle);
}

int NameFileBelow(FileHandle handle, const std::string& directory, const std::string& relative) {
  if (int fault = InjectedFault(FaultCall::Create)) return fault;
  int parent = -1;
  std::string leaf;
  if (int error = OpenParentBelow(directory, relative, parent, leaf, Walk::Afresh); error != 0) return error;
  // A link never replaces: a name taken since the file was created fails with EEXIST.
  if (::linkat(AT_FDCWD, ProcessPathOf(handle).c_str(), parent, leaf.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
  return 0;
}

int OpenForReadingBelow(const std::string& directory, const std::string& relative, FileHandle& handle, uint64_t* size) {
  handle = kNoHandle;
  if (int fault = InjectedFault(FaultCall::Open)) return fault;
  int parent = -1;
  std::string leaf;
  if (int error = OpenParentBelow(directory, relative, parent, leaf, Walk::MayReuse); error != 0) return error;
  handle = ::openat(parent, leaf.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  return KeepIfRegular(handle, size);
}

int RemoveFileBelow(const std::string& directory, const std::string& relative) {
  if (int fault = InjectedFault(FaultCall::Delete)) return fault;
  int parent = -1;
  std::string leaf;
  if (int error = OpenParentBelow(directory, relative, parent, leaf, Walk::Afresh); error != 0) return error;
  return ::unlinkat(parent, leaf.c_str(), 0) == 0 ? 0 : errno;
}

int RenameFileBelow(const std::string& fromDirectory, const std::string& from, const std::string& toDirectory,
                    const std::string& to) {
  if (int fault = InjectedFault(FaultCall::Rename)) return fault;
  int fromWalk = -1, toParent = -1;
  std::string fromLeaf, toLeaf;
  if (int error = OpenParentBelow(fromDirectory, from, fromWalk, fromLeaf, Walk::Afresh); error != 0) return error;
  DirectoryHandle ownFrom;  // the next walk may replace the kept handle
  ownFrom.Reset(::dup(fromWalk));
  if (ownFrom.get() < 0) return errno;
  const int fromParent = ownFrom.get();
  if (int error = OpenParentBelow(toDirectory, to, toParent, toLeaf, Walk::Afresh); error != 0) return error;
  if (RenameNoReplace(fromParent, fromLeaf.c_str(), toParent, toLeaf.c_str()) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat status;
  if (::fstatat(toParent, toLeaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(fromParent, fromLeaf.c_str(), toParent, toLeaf.c_str()) == 0 ? 0 : errno;
}

int MakeDirectoryBelow(const std::string& directory, const std::string& relative, bool& created) {
  created = false;
  if (int fault = InjectedFault(FaultCall::Create)) return fault;
  int parent = -1;
  std::string leaf;
  if (int error = OpenParentBelow(directory, relative, parent, leaf, Walk::Afresh); error != 0) return error;
  created = ::mkdirat(parent, leaf.c_str(), 0777) == 0;
  return created || errno == EEXIST ? 0 : errno;
}

int RemoveDirectoryBelow(const std::string& directory, const std::string& relative) {
  if (int fault = InjectedFault(FaultCall::Delete)) return fault;
  int parent = -1;
  std::string leaf;
  if (int error = OpenParentBelow(directory, relative, parent, leaf, Walk::Afresh); error != 0) return error;
  int error = ::unlinkat(parent, leaf.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
  lastWalk.handle.Reset(-1);  // it may have been the directory removed
  return error;
}

EntryKind InspectBelow(const std::string& directory, const std::string& relative, uint64_t* size) {
  int parent = -1;
  std::string leaf;
  if (int error = OpenParentBelow(directory, relative, parent, leaf, Walk::MayReuse); error != 0) {
    return error == ENOENT ? EntryKind::Missing : error == ENOTDIR ? EntryKind::Other : EntryKind::Unknown;
  }
  struct stat status;
  if (::fstatat(parent, leaf.c_str(), &status, 0) != 0) {
    if (::fstatat(parent, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return EntryKind::Other;
    return errno == ENOENT ? EntryKind::Missing : EntryKind::Unknown;
  }
  if (!S_ISREG(status.st_mode)) return EntryKind::Other;
  if (size != nullptr) *size = uint64_t(status.st_size);
  return EntryKind::Regular;
}

bool NameTakenBelow(const std::string& directory, const std::string& relative) {
  int parent = -1;
  std::string leaf;
  struct stat status;
  return OpenParentBelow(directory, relative, parent, leaf, Walk::MayReuse) == 0 &&
         ::fstatat(parent, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool IsReservedNameCharacter(char c) { return c == kSeparator; }

// Devices are ordinary entries here and no name is set aside for them; KeepIfRegular rejects them
// by type after opening.
bool IsDeviceName(std::string_view /*name*/) { return false; }

bool IsDroppedAtNameEnd(char /*c*/) { return false; }

bool IdentifyOpenFile(FileHandle handle, FileId& id) {
  struct stat status;
  if (::fstat(int(handle), &status) != 0) return false;
  id = FileId{uint64_t(status.st_dev), uint64_t(status.st_ino)};
  return true;
}

bool FileWriteTime(FileHandle handle, uint64_t& time) {
  struct stat status;
  if (::fstat(int(handle), &status) != 0) return false;
  time = uint64_t(status.st_mtim.tv_sec) * 1000000000 + uint64_t(status.st_mtim.tv_nsec);
  return true;
}

// Names are compared byte for byte, so "A" and "a" stay two different names.
std::string ComparableName(const std::string& name) { return name; }

std::string ErrorDescription(int error) {
  if (error == kErrorEndOfFile) return "Unexpected end of file";
  // Gives null for a number it does not know, which becomes an empty text. kErrorEndOfFile is the
  // platform layer's own code, so it is handled before asking the system.
  const char* text = ::strerrordesc_np(error);
  return text != nullptr ? text : "";
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// Works on the text alone: the file need not exist and links are not resolved, so ".." after a
// link drops the link's name. An empty result means failure: no current directory or too long a
// path.
std::string FullPath(const std::string& name) {
  std::string absolute = name;
  if (name.empty() || name[0] != kSeparator) {
    std::string current = CurrentDirectory();
    if (current.empty()) return "";
    // In the root directory this gives "//name"; AppendResolved drops the empty component.
    absolute = current + kSeparator + name;
  }
  std::string result(1, kSeparator);
  AppendResolved(result, absolute);
  return result.size() > MaxPathLength() ? "" : result;
}

// PATH_MAX counts the terminating NUL, hence one less.
size_t MaxPathLength() { return PATH_MAX - 1; }

std::string FileALinkLeadsTo(const std::string& name) {
  struct stat status;
  if (::lstat(name.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return name;
  char resolved[PATH_MAX];
  return ::realpath(name.c_str(), resolved) != nullptr ? resolved : name;
}

std::vector<std::string> ListRegularFiles(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    // directory is put before the name as it is, so it must be empty or end with a separator. "."
    // and ".." drop out here because they are directories.
    if (Inspect(directory + entry->d_name) == EntryKind::Regular) names.push_back(entry->d_name);
  }
  ::closedir(dir);
  // readdir promises no order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

EntryType TypeOf(int directory, const char* name) {
  struct stat own;
  // Also the answer for an entry that was removed after readdir returned it.
  if (::fstatat(directory, name, &own, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::BrokenLink;
  if (S_ISREG(own.st_mode)) return EntryType::RegularFile;
  if (S_ISDIR(own.st_mode)) return EntryType::Directory;
  if (!S_ISLNK(own.st_mode)) return EntryType::Special;
  struct stat target;
  if (::fstatat(directory, name, &target, 0) != 0) return EntryType::BrokenLink;
  // A link to a regular file passes as the file itself, but a link to a directory keeps its own
  // type, so a caller can avoid descending through it.
  if (S_ISREG(target.st_mode)) return EntryType::RegularFile;
  return S_ISDIR(target.st_mode) ? EntryType::LinkToDirectory : EntryType::Special;
}

}  // namespace

int ListDirectory(const std::string& directory, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return errno;
  int error = 0;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It
    // must be cleared each round, as TypeOf may have left an error there, for instance from a
    // broken link.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(DirectoryEntry{name, TypeOf(::dirfd(dir), entry->d_name)});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  // After a read error the entries found so far are still returned, sorted, along with the error.
  return error;
}

uint64_t TotalPhysicalMemory() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long pageSize = ::sysconf(_SC_PAGESIZE);
  // Widened before multiplying, so a 32-bit long cannot overflow: 4194304 pages of 4096 bytes give
  // 17179869184. 0 means unknown.
  return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
}

// Counts the CPUs this process may run on, which can be fewer than the machine has. A failed query
// counts as 1, so the result is at least 1.
uint32_t UsableCpuCount() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  return uint32_t(std::max(CPU_COUNT(&cpus), 1));
}

void RaiseOpenFileLimit() {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    // A process may raise its soft limit up to the hard one without privileges. If that fails, the
    // old limit simply stays in force.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace platform
