// The operating-system calls the program needs, and nothing more: files at 64-bit offsets, names,
// directory listings, error texts, the console, the machine's memory and its CPUs. Each platform
// implements this header in a source file of its own (platform_posix.cpp, platform_win32.cpp).
// Calls that can fail return 0 or the system's error code; they print nothing. Names are UTF-8 on
// every platform. Every call that opens, creates, sizes, reads, writes, syncs, renames or removes a
// file first asks InjectedFault (platform_faults.h), so that tests can make any one of them fail.
#pragma once

#include <cstdint>
#include <span>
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

// Sets the process up for a job: output to a reader that has gone (a closed pipe) is lost, as
// output to a full device is, instead of ending the process in the middle of a repair.
void PrepareProcess();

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
// Opens an existing regular file for reading (on Windows others may read it too, nobody write);
// `size`, when given, is the length of the file opened.
int OpenForReading(const std::string& name, FileHandle& handle, uint64_t* size = nullptr);
// True for the errors that mean the file or a directory of its path does not exist.
bool IsNotFound(int error);
// Fill or write out exactly the buffer's bytes at `offset`, looping over partial transfers.
int ReadAt(FileHandle handle, uint64_t offset, std::span<uint8_t> buffer);
int WriteAt(FileHandle handle, uint64_t offset, std::span<const uint8_t> bytes);
void Close(FileHandle handle);
// Returns once the file's data and size are on the disk itself, not only in the system's cache.
int SyncFile(FileHandle handle);
// Asks the system to start writing the file's changed data to the disk, without waiting, so that
// a later SyncFile waits for less. Nothing else changes, so a failure is left to SyncFile to
// meet; a system without such a request does nothing.
void StartWriteback(FileHandle handle);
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

// Unknown only from InspectBelow: the system cannot say (a name too long for it, a directory that
// may not be searched).
enum class EntryKind { Missing, Regular, Other, Unknown };
// What the name is, following symbolic links; size is set for regular files.
EntryKind Inspect(const std::string& name, uint64_t* size = nullptr);
// True when anything at all has this name, a link that leads nowhere included.
bool NameTaken(const std::string& name);
// 0 when anything at all has this name, a link that leads nowhere included; otherwise the
// system's error, one for which IsNotFound is true when nothing has it.
int LookUpName(const std::string& name);

// Names below a directory, for the files of a recovery set. `directory` (ending in the separator)
// is used as it is; `relative` is one or more components joined by kSeparator, and every component
// but the last is entered one directory at a time without following a symbolic link, so that no
// link planted in the tree, nor a crafted name, can lead a call outside `directory`. A component on
// the way that is a link or not a directory fails the call with ENOTDIR (on other systems: their
// error for "not a directory"); the last component is treated as the calls above treat a name.
int CreateNewBelow(const std::string& directory, const std::string& relative, FileHandle& handle);
// Creates a new file for reading and writing that is to have this name, failing as CreateNewBelow
// does when the name exists. Where the system can, the file gets no name yet (named false): nobody
// else sees it, it is gone as soon as its handle is closed or the process ends, and NameFileBelow
// gives it the name. Elsewhere it is created under its name at once (named true).
int CreateNewUnnamedBelow(const std::string& directory, const std::string& relative, FileHandle& handle, bool& named);
// Gives a file that CreateNewUnnamedBelow left without a name that name; fails if the name exists.
int NameFileBelow(FileHandle handle, const std::string& directory, const std::string& relative);
// Sets size, when asked, from the opened file itself.
int OpenForReadingBelow(const std::string& directory, const std::string& relative, FileHandle& handle,
                        uint64_t* size = nullptr);
int RemoveFileBelow(const std::string& directory, const std::string& relative);
// Renames without ever replacing; each side is a name below its directory.
int RenameFileBelow(const std::string& fromDirectory, const std::string& from, const std::string& toDirectory,
                    const std::string& to);
// Creates one directory (its parent must exist) unless something has the name already; created
// tells which.
int MakeDirectoryBelow(const std::string& directory, const std::string& relative, bool& created);
// Removes a directory only if it is empty.
int RemoveDirectoryBelow(const std::string& directory, const std::string& relative);
// Missing when nothing has the name (a missing component on the way included), Regular for a
// regular file or a link to one, Unknown when the system cannot say, Other for anything else: a
// dangling link, and a component on the way that is a link or not a directory.
EntryKind InspectBelow(const std::string& directory, const std::string& relative, uint64_t* size = nullptr);
// True when anything at all has the name; false also when the way to it cannot be walked.
bool NameTakenBelow(const std::string& directory, const std::string& relative);

// True for the characters this system does not allow inside one file name: its separator, and
// on other systems the characters they reserve.
bool IsReservedNameCharacter(char c);
// True for a name the system keeps for a device (CON, NUL, COM1.txt on Windows): such a name is
// never opened or created as a file.
bool IsDeviceName(std::string_view name);
// True for a character the system drops from the end of a name (Windows drops dots and blanks).
bool IsDroppedAtNameEnd(char c);
// What tells one file from another whatever names lead to it (links, linked directories): on
// POSIX the device and the file's number on it, on Windows the volume and the file's index.
struct FileId {
  uint64_t device = 0;
  uint64_t number = 0;
  auto operator<=>(const FileId&) const = default;
};
// The identity of an open file; false when the system cannot give it.
bool IdentifyOpenFile(FileHandle handle, FileId& id);
// When the open file's content was last written, in the system's own units (its mtime on POSIX,
// its last write time on Windows): a file written anew has a later one, also where it takes the
// number of one removed before. False when the system cannot give it.
bool FileWriteTime(FileHandle handle, uint64_t& time);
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
// Where a symbolic link named name leads, as an absolute path with every link on the way followed;
// name itself when it is no link, or where the system keeps no such links.
std::string FileALinkLeadsTo(const std::string& name);

// The names (not paths) of the regular files in directory, sorted byte-wise so that runs are
// reproducible.
std::vector<std::string> ListRegularFiles(const std::string& directory);

// What an entry of a directory is, looking at the entry itself and, for a link, at what it leads to.
enum class EntryType { RegularFile, Directory, LinkToDirectory, BrokenLink, Special };
struct DirectoryEntry {
  std::string name;
  EntryType type;
};
// The entries of directory (the name ending in the separator), without "." and "..", sorted
// byte-wise by name. A regular file and a link to one are RegularFile; sockets, FIFOs, devices and
// links to them are Special. Returns 0 or the system's error when the directory cannot be read,
// one for which IsNotFound is true when it does not exist or is not a directory.
int ListDirectory(const std::string& directory, std::vector<DirectoryEntry>& entries);

// Total physical memory in bytes, 0 if unknown.
uint64_t TotalPhysicalMemory();

// The number of CPUs this process may run on (its affinity mask, so that a restricted set of CPUs
// is honoured); at least 1.
uint32_t UsableCpuCount();

// Lets the process hold as many files open as the system allows it: a job keeps every recovery
// volume open at once, and sets with more volumes than the usual default of 1024 are common.
void RaiseOpenFileLimit();

}  // namespace platform
