// The operating-system calls the program needs, and nothing more: files at 64-bit offsets, names,
// directory listings, error texts, the console, the machine's memory and its CPUs. Each platform
// implements this header in a source file of its own (platform_posix.cpp, platform_win32.cpp).
// Calls that can fail return 0 or the system's error code; they print nothing. Names are UTF-8 on
// every platform. Every call that opens, creates, sizes, reads, writes, syncs, renames or removes a
// file first asks InjectedFault (platform_faults.h), so that tests can make any one of them fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A file descriptor, or a Windows handle; -1 is the invalid value of both.
using FileHandle = intptr_t;
constexpr FileHandle kNoHandle = -1;

// The error code for a read that met the end of the file before it had every byte, where the
// system has none of its own (Windows has ERROR_HANDLE_EOF).
constexpr int kErrorEndOfFile = -1;

#ifdef _WIN32
// The separator written in paths, and every character read as one.
constexpr char kSeparator = '\\';
constexpr std::string_view kSeparators = "\\/";
#else
constexpr char kSeparator = '/';
constexpr std::string_view kSeparators = "/";
#endif

// The program's arguments, UTF-8: argv as it is where arguments are bytes, or the system's own
// wide-character command line where argv is only an approximation of it.
std::vector<std::string> ProgramArguments(int argc, char** argv);

enum class Stream { Output, Error };
// Writes text to standard output or standard error at once, unbuffered: a console shows it in
// its own character set, a file or pipe gets the bytes as they are.
void WriteStream(Stream stream, std::string_view text);

// Creates a new file for reading and writing; fails if the name exists (never follows a link).
int CreateNew(const std::string& name, FileHandle& handle);
// Makes a new file `size` bytes long, reserving the space where the file system can.
int Reserve(FileHandle handle, uint64_t size);
// Opens an existing regular file for reading (on Windows others may read it too, nobody write).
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
// 0 when anything at all has this name, a link that leads nowhere included; otherwise the
// system's error, one for which IsNotFound is true when nothing has it.
int LookUpName(const std::string& name);

// True for the characters this system does not allow inside one file name: its separator, and
// on other systems the characters they reserve.
bool IsReservedNameCharacter(char c);
// True for a name the system keeps for a device (CON, NUL, COM1.txt on Windows): such a name is
// never opened or created as a file.
bool IsDeviceName(std::string_view name);
// True for a character the system drops from the end of a name (Windows drops dots and blanks).
bool IsDroppedAtNameEnd(char c);
// name as the file system compares names: two names are one file's exactly when these are equal.
// The name itself where letter case counts; upper-cased on Windows.
std::string ComparableName(const std::string& name);

// The system's description of an error code, or an empty string when it has none.
std::string ErrorDescription(int error);

// The current directory as an absolute path, or an empty string if it cannot be had.
std::string CurrentDirectory();
// The one written form of name as an absolute path: the current directory prefixed, "." and ".."
// resolved, separators made kSeparator, and where letter case does not matter every existing
// component spelled as it is stored. An empty string when the system cannot give it or it would
// be longer than MaxPathLength().
std::string FullPath(const std::string& name);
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
