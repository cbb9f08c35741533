// The operating-system calls the program needs, and nothing more: files at 64-bit offsets, names,
// directory listings, error texts, the machine's memory and its CPUs. Each platform implements this
// header in a source file of its own (platform_posix.cpp here). Calls that can fail return 0 or the
// system's error code; they print nothing. Every call that opens, creates, sizes, reads, writes,
// syncs, renames or removes a file first asks InjectedFault (platform_faults.h), so that tests can
// make any one of them fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using FileHandle = int;
constexpr FileHandle kNoHandle = -1;

// The error code for a read that met the end of the file before it had every byte.
constexpr int kErrorEndOfFile = -1;

// The path separator, and the root that absolute paths begin with.
constexpr char kSeparator = '/';

// Creates a new file for reading and writing; fails if the name exists (never follows a link).
int CreateNew(const std::string& name, FileHandle& handle);
// Makes a new file `size` bytes long, reserving the space where the file system can.
int Reserve(FileHandle handle, uint64_t size);
// Opens an existing regular file for reading.
int OpenForReading(const std::string& name, FileHandle& handle);
// True for the errors that mean the file or a directory of its path does not exist.
bool IsNotFound(int error);
// Read or write exactly `length` bytes at `offset`, looping over partial transfers.
int ReadAt(FileHandle handle, uint64_t offset, void* buffer, uint32_t length);
int WriteAt(FileHandle handle, uint64_t offset, const void* buffer, uint32_t length);
void Close(FileHandle handle);
// Returns once the file's data and size are on the disk itself, not only in the system's cache.
int SyncFile(FileHandle handle);
// Returns once the names created, renamed and removed in directory are on the disk itself (a
// system that keeps names safe by itself does nothing).
int SyncDirectory(const std::string& directory);
// Takes an advisory lock on the whole open file, shared with nobody, that ends when the handle is
// closed (or the process ends). Another holder makes the call wait for it (wait true) or fail at
// once with an error for which IsBusy is true.
int LockExclusive(FileHandle handle, bool wait);
bool IsBusy(int error);

int RemoveFile(const std::string& name);
int RenameFile(const std::string& from, const std::string& to);

enum class EntryKind { Missing, Regular, Other };
// What the name is, following symbolic links; size is set for regular files.
EntryKind Inspect(const std::string& name, uint64_t* size = nullptr);
// True when anything at all has this name, a link that leads nowhere included.
bool NameTaken(const std::string& name);

// True for the characters this system does not allow inside one file name: its separator, and
// on other systems the characters they reserve.
bool IsReservedNameCharacter(char c);

// The system's description of an error code, or an empty string when it has none.
std::string ErrorDescription(int error);

// The current directory as an absolute path, or an empty string if it cannot be had.
std::string CurrentDirectory();
// The longest path the system accepts.
size_t MaxPathLength();

// The names (not paths) of the regular files in directory, sorted byte-wise so that runs are
// reproducible.
std::vector<std::string> ListRegularFiles(const std::string& directory);

// Total physical memory in bytes, 0 if unknown.
uint64_t TotalPhysicalMemory();

// The number of CPUs this process may run on (its affinity mask, so that a restricted set of CPUs
// is honoured); at least 1.
uint32_t UsableCpuCount();

// Lets the process hold as many files open as the system allows it: a job keeps every recovery
// volume open at once, and sets with more volumes than the usual default of 1024 are common.
void RaiseOpenFileLimit();

}  // namespace platform
