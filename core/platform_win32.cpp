// The Windows implementation of the platform layer. Names are UTF-8 everywhere else in the program;
// they become UTF-16 here, at the call into the system, and system names become UTF-8 on the way
// back. This is the one file that includes <windows.h>.
#include <windows.h>
// shellapi.h builds on the types of windows.h, so it comes in a block of its own after it.
#include <shellapi.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/platform.h"
#include "core/platform_faults.h"

namespace platform {

namespace {

// The UTF-16 form of UTF-8 text; false when text is not valid UTF-8. Such a name cannot be
// spelled to the system, so no file is ever opened under a guess at it.
bool ToWide(std::string_view text, std::wstring& wide, DWORD flags = MB_ERR_INVALID_CHARS) {
  wide.clear();
  if (text.empty()) return true;
  int length = MultiByteToWideChar(CP_UTF8, flags, text.data(), int(text.size()), nullptr, 0);
  if (length <= 0) return false;
  wide.resize(size_t(length));
  MultiByteToWideChar(CP_UTF8, flags, text.data(), int(text.size()), wide.data(), length);
  return true;
}

std::string ToUtf8(std::wstring_view wide) {
  if (wide.empty()) return "";
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(size_t(std::max(length, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), length, nullptr, nullptr);
  return text;
}

bool IsSeparatorChar(char c) { return c == '\\' || c == '/'; }

// The last component of a path, which is what the system reads as a device name.
std::string_view LastComponent(std::string_view path) {
  auto cut = std::find_if(path.rbegin(), path.rend(), IsSeparatorChar);
  return path.substr(size_t(path.rend() - cut));
}

// The system form of a file name, or the error that keeps it from being one: names are used as
// they are, without the "\\?\" prefix, so a name longer than MAX_PATH can name no file.
int SystemName(const std::string& name, std::wstring& wide) {
  if (!ToWide(name, wide)) return ERROR_NO_UNICODE_TRANSLATION;
  if (wide.size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  if (IsDeviceName(LastComponent(name))) return ERROR_INVALID_NAME;
  return 0;
}

// The header keeps handles as integers so that it needs no <windows.h>.
HANDLE AsHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }  // NOLINT(performance-no-int-to-ptr)

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = DWORD(offset);
  at.OffsetHigh = DWORD(offset >> 32);
  return at;
}

// One transfer takes at most a DWORD's worth of bytes.
DWORD TransferLength(size_t remaining) { return DWORD(std::min<size_t>(remaining, MAXDWORD)); }

// The length of the root of a full path: "C:\" or "\\server\share\" (the whole path when the share
// has no separator after it).
size_t RootLength(const std::wstring& full) {
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return 3;
  if (full.rfind(L"\\\\", 0) != 0) return 0;
  size_t server = full.find(L'\\', 2);
  size_t share = server == std::wstring::npos ? server : full.find(L'\\', server + 1);
  return share == std::wstring::npos ? full.size() : share + 1;
}

// The name of one existing entry as its directory stores it, found by an exact search.
bool StoredSpelling(const std::wstring& path, std::wstring& stored) {
  if (path.find_first_of(L"*?") != std::wstring::npos) return false;  // a search would take these as wildcards
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  stored = found.cFileName;
  return true;
}

bool IsNotFoundError(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

// A write to a pipe whose reader has gone only fails here.
void PrepareProcess() {}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(size_t(count));
  for (int i = 0; i < count; ++i) arguments.push_back(ToUtf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

void WriteStream(Stream stream, std::string_view text) {
  HANDLE out = GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0, done = 0;
  if (GetConsoleMode(out, &mode)) {
    // A console shows UTF-16; bytes that are not UTF-8 show as replacement characters.
    std::wstring wide;
    ToWide(text, wide, 0);
    for (size_t at = 0; at < wide.size(); at += done) {
      if (!WriteConsoleW(out, wide.data() + at, DWORD(wide.size() - at), &done, nullptr) || done == 0) return;
    }
    return;
  }
  for (size_t at = 0; at < text.size(); at += done) {
    if (!WriteFile(out, text.data() + at, DWORD(text.size() - at), &done, nullptr) || done == 0) return;
  }
}

int CreateNew(const std::string& name, FileHandle& handle) {
  handle = kNoHandle;
  if (int fault = InjectedFault(FaultCall::Create)) return fault;
  std::wstring wide;
  if (int error = SystemName(name, wide); error != 0) return error;
  HANDLE file =
      CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return int(GetLastError());
  handle = reinterpret_cast<FileHandle>(file);
  return 0;
}

int Reserve(FileHandle handle, uint64_t size) {
  if (int fault = InjectedFault(FaultCall::Reserve)) return fault;
  LARGE_INTEGER end;
  end.QuadPart = LONGLONG(size);
  if (end.QuadPart < 0) return ERROR_DISK_FULL;
  if (!SetFilePointerEx(AsHandle(handle), end, nullptr, FILE_BEGIN) || !SetEndOfFile(AsHandle(handle))) {
    return int(GetLastError());
  }
  return 0;
}

int OpenForReading(const std::string& name, FileHandle& handle, uint64_t* size) {
  handle = kNoHandle;
  if (int fault = InjectedFault(FaultCall::Open)) return fault;
  std::wstring wide;
  if (int error = SystemName(name, wide); error != 0) return error;
  HANDLE file =
      CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return int(GetLastError());
  if (GetFileType(file) != FILE_TYPE_DISK) {  // a pipe or a device under a file's name
    CloseHandle(file);
    return ERROR_INVALID_NAME;
  }
  handle = reinterpret_cast<FileHandle>(file);
  LARGE_INTEGER length;
  if (size != nullptr && GetFileSizeEx(file, &length)) *size = uint64_t(length.QuadPart);
  return 0;
}

bool IsNotFound(int error) { return IsNotFoundError(DWORD(error)); }

int ReadAt(FileHandle handle, uint64_t offset, std::span<uint8_t> buffer) {
  if (int fault = InjectedFault(FaultCall::Read)) return fault;
  while (!buffer.empty()) {
    OVERLAPPED at = At(offset);
    DWORD got = 0;
    if (!ReadFile(AsHandle(handle), buffer.data(), TransferLength(buffer.size()), &got, &at))
      return int(GetLastError());
    if (got == 0) return ERROR_HANDLE_EOF;
    buffer = buffer.subspan(got);
    offset += got;
  }
  return 0;
}

int WriteAt(FileHandle handle, uint64_t offset, std::span<const uint8_t> bytes) {
  if (int fault = InjectedFault(FaultCall::Write)) return fault;
  while (!bytes.empty()) {
    OVERLAPPED at = At(offset);
    DWORD put = 0;
    if (!WriteFile(AsHandle(handle), bytes.data(), TransferLength(bytes.size()), &put, &at)) return int(GetLastError());
    if (put == 0) return ERROR_DISK_FULL;
    bytes = bytes.subspan(put);
    offset += put;
  }
  return 0;
}

void Close(FileHandle handle) { CloseHandle(AsHandle(handle)); }

int SyncFile(FileHandle handle) {
  if (int fault = InjectedFault(FaultCall::Sync)) return fault;
  return FlushFileBuffers(AsHandle(handle)) ? 0 : int(GetLastError());
}

// Windows writes changed data back by itself and has no request to start it early.
void StartWriteback(FileHandle /*handle*/) {}

// NTFS keeps names in its journal: a name created, renamed or removed needs no flush of its own.
int SyncDirectory(const std::string& /*directory*/) { return InjectedFault(FaultCall::Sync); }

// The lock covers one byte far beyond any end of file: a Windows lock forbids other handles to
// read the bytes it covers, and the file's data must stay readable to every reader.
int LockExclusive(FileHandle handle, bool wait) {
  OVERLAPPED at = At(uint64_t{1} << 62);
  DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  return LockFileEx(AsHandle(handle), flags, 0, 1, 0, &at) ? 0 : int(GetLastError());
}

bool IsBusy(int error) { return error == ERROR_LOCK_VIOLATION; }

int RemoveFile(const std::string& name) {
  if (int fault = InjectedFault(FaultCall::Delete)) return fault;
  std::wstring wide;
  if (int error = SystemName(name, wide); error != 0) return error;
  return DeleteFileW(wide.c_str()) ? 0 : int(GetLastError());
}

int RenameFile(const std::string& from, const std::string& to) {
  if (int fault = InjectedFault(FaultCall::Rename)) return fault;
  std::wstring wideFrom, wideTo;
  if (int error = SystemName(from, wideFrom); error != 0) return error;
  if (int error = SystemName(to, wideTo); error != 0) return error;
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists: nothing is replaced.
  return MoveFileExW(wideFrom.c_str(), wideTo.c_str(), 0) ? 0 : int(GetLastError());
}

EntryKind Inspect(const std::string& name, uint64_t* size) {
  std::wstring wide;
  if (!ToWide(name, wide) || name.empty()) return EntryKind::Missing;
  if (IsDeviceName(LastComponent(name))) return EntryKind::Other;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return EntryKind::Missing;
  DWORD attributes = data.dwFileAttributes;
  DWORD high = data.nFileSizeHigh, low = data.nFileSizeLow;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link: what counts is the entry it leads to.
    HANDLE target = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (target == INVALID_HANDLE_VALUE) return EntryKind::Missing;
    BY_HANDLE_FILE_INFORMATION information;
    bool known = GetFileInformationByHandle(target, &information);
    CloseHandle(target);
    if (!known) return EntryKind::Missing;
    attributes = information.dwFileAttributes;
    high = information.nFileSizeHigh;
    low = information.nFileSizeLow;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Other;
  if (size != nullptr) *size = uint64_t(high) << 32 | low;
  return EntryKind::Regular;
}

int LookUpName(const std::string& name) {
  std::wstring wide;
  int error = SystemName(name, wide);
  if (error == ERROR_INVALID_NAME) return 0;  // a device has the name
  if (error != 0) return error;
  return GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES ? 0 : int(GetLastError());
}

bool NameTaken(const std::string& name) {
  int error = LookUpName(name);
  // An entry that cannot be looked at still has its name.
  return error == 0 || error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

// Windows allows no control character in a name either.
bool IsReservedNameCharacter(char c) {
  return static_cast<unsigned char>(c) < 32 || std::strchr("\"*/:<>?\\|", c) != nullptr;
}

bool IsDeviceName(std::string_view name) {
  // The system takes the part before the first dot, blanks at its end dropped, for the device.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper(base);
  for (char& c : upper) c = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0) && upper[3] >= '1' &&
         upper[3] <= '9';
}

bool IsDroppedAtNameEnd(char c) { return c == '.' || c == ' '; }

bool IdentifyOpenFile(FileHandle handle, FileId& id) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(AsHandle(handle), &information)) return false;
  id = FileId{information.dwVolumeSerialNumber,
              (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
  return true;
}

bool FileWriteTime(FileHandle handle, uint64_t& time) {
  FILE_BASIC_INFO information;
  if (!GetFileInformationByHandleEx(AsHandle(handle), FileBasicInfo, &information, sizeof information)) return false;
  time = uint64_t(information.LastWriteTime.QuadPart);
  return true;
}

std::string ComparableName(const std::string& name) {
  std::wstring wide;
  if (!ToWide(name, wide) || wide.empty()) return name;
  std::wstring upper(wide.size(), L'\0');
  int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), int(wide.size()), upper.data(),
                             int(upper.size()), nullptr, nullptr, 0);
  if (length <= 0) return name;
  upper.resize(size_t(length));
  return ToUtf8(upper);
}

std::string ErrorDescription(int error) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      DWORD(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "";
  std::wstring_view view(text, length);
  // The system ends its texts with a line break; the message line has its own.
  while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r' || view.back() == L' ')) view.remove_suffix(1);
  std::string description = ToUtf8(view);
  LocalFree(text);
  return description;
}

std::string CurrentDirectory() {
  DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return "";
  std::wstring wide(length, L'\0');
  length = GetCurrentDirectoryW(length, wide.data());
  if (length == 0 || length >= wide.size()) return "";
  wide.resize(length);
  return ToUtf8(wide);
}

// Links on Windows need rights that a repair's users seldom have; a name is taken as it is.
std::string FileALinkLeadsTo(const std::string& name) { return name; }

std::string FullPath(const std::string& name) {
  std::wstring wide;
  if (name.empty() || !ToWide(name, wide)) return "";
  wchar_t buffer[MAX_PATH];
  DWORD length = GetFullPathNameW(wide.c_str(), MAX_PATH, buffer, nullptr);
  if (length == 0 || length >= MAX_PATH) return "";
  std::wstring full(buffer, length);
  std::replace(full.begin(), full.end(), L'/', L'\\');
  if (full[0] >= L'a' && full[0] <= L'z') full[0] = wchar_t(full[0] - L'a' + L'A');
  // Each existing component takes the spelling its directory stores; from the first missing one
  // on, the path stays as typed.
  size_t start = RootLength(full);
  std::wstring result = full.substr(0, start);
  while (start < full.size()) {
    size_t end = std::min(full.find(L'\\', start), full.size());
    if (end == start) {  // a doubled separator
      ++start;
      continue;
    }
    std::wstring stored;
    if (!StoredSpelling(result + full.substr(start, end - start), stored)) {
      result += full.substr(start);
      break;
    }
    result += stored;
    if (end + 1 < full.size()) result += L'\\';
    start = end + 1;
  }
  if (result.size() > RootLength(result) && result.back() == L'\\') result.pop_back();
  return result.size() > MaxPathLength() ? "" : ToUtf8(result);
}

size_t MaxPathLength() { return MAX_PATH - 1; }

std::vector<std::string> ListRegularFiles(const std::string& directory) {
  std::vector<std::string> names;
  std::wstring pattern;
  if (!ToWide(directory, pattern)) return names;
  pattern += L"*";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(ToUtf8(found.cFileName));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// The full name of relative below directory, once every component but the last has been found to
// be a directory and no reparse point (a symbolic link or a junction), which the system would
// follow: such a component is refused, never entered. The Win32 calls open names only whole, so
// the check and the use are two steps.
int NameBelow(const std::string& directory, const std::string& relative, std::string& full) {
  full = directory;
  size_t start = 0;
  for (size_t cut; (cut = relative.find_first_of(kSeparators, start)) != std::string::npos; start = cut + 1) {
    full.append(relative, start, cut - start);
    std::wstring wide;
    if (int error = SystemName(full, wide); error != 0) return error;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return int(GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return ERROR_DIRECTORY;
    }
    full += '\\';
  }
  full += relative.substr(start);
  return 0;
}

}  // namespace

int CreateNewBelow(const std::string& directory, const std::string& relative, FileHandle& handle) {
  handle = kNoHandle;
  std::string full;
  if (int error = NameBelow(directory, relative, full); error != 0) return error;
  return CreateNew(full, handle);
}

// Windows cannot make a file without a name and name it later: it gets its name at once.
int CreateNewUnnamedBelow(const std::string& directory, const std::string& relative, FileHandle& handle, bool& named) {
  named = true;
  return CreateNewBelow(directory, relative, handle);
}

// Never reached: CreateNewUnnamedBelow leaves no file without its name here.
int NameFileBelow(FileHandle /*handle*/, const std::string& /*directory*/, const std::string& /*relative*/) {
  return ERROR_NOT_SUPPORTED;
}

int OpenForReadingBelow(const std::string& directory, const std::string& relative, FileHandle& handle, uint64_t* size) {
  handle = kNoHandle;
  std::string full;
  if (int error = NameBelow(directory, relative, full); error != 0) return error;
  return OpenForReading(full, handle, size);
}

int RemoveFileBelow(const std::string& directory, const std::string& relative) {
  std::string full;
  if (int error = NameBelow(directory, relative, full); error != 0) return error;
  return RemoveFile(full);
}

int RenameFileBelow(const std::string& fromDirectory, const std::string& from, const std::string& toDirectory,
                    const std::string& to) {
  std::string fullFrom, fullTo;
  if (int error = NameBelow(fromDirectory, from, fullFrom); error != 0) return error;
  if (int error = NameBelow(toDirectory, to, fullTo); error != 0) return error;
  return RenameFile(fullFrom, fullTo);
}

int MakeDirectoryBelow(const std::string& directory, const std::string& relative, bool& created) {
  created = false;
  if (int fault = InjectedFault(FaultCall::Create)) return fault;
  std::string full;
  std::wstring wide;
  if (int error = NameBelow(directory, relative, full); error != 0) return error;
  if (int error = SystemName(full, wide); error != 0) return error;
  created = CreateDirectoryW(wide.c_str(), nullptr);
  DWORD error = created ? 0 : GetLastError();
  return error == ERROR_ALREADY_EXISTS ? 0 : int(error);
}

int RemoveDirectoryBelow(const std::string& directory, const std::string& relative) {
  if (int fault = InjectedFault(FaultCall::Delete)) return fault;
  std::string full;
  std::wstring wide;
  if (int error = NameBelow(directory, relative, full); error != 0) return error;
  if (int error = SystemName(full, wide); error != 0) return error;
  return RemoveDirectoryW(wide.c_str()) ? 0 : int(GetLastError());
}

EntryKind InspectBelow(const std::string& directory, const std::string& relative, uint64_t* size) {
  std::string full;
  if (int error = NameBelow(directory, relative, full); error != 0) {
    if (IsNotFoundError(DWORD(error))) return EntryKind::Missing;
    return error == ERROR_DIRECTORY ? EntryKind::Other : EntryKind::Unknown;
  }
  int error = LookUpName(full);
  if (IsNotFoundError(DWORD(error))) return EntryKind::Missing;
  if (error != 0) return EntryKind::Unknown;
  return Inspect(full, size) == EntryKind::Regular ? EntryKind::Regular : EntryKind::Other;
}

bool NameTakenBelow(const std::string& directory, const std::string& relative) {
  std::string full;
  return NameBelow(directory, relative, full) == 0 && NameTaken(full);
}

namespace {

// What a directory search found, by its attributes and, for a link, what the link leads to.
EntryType TypeOfFound(const std::string& path, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryType::Directory : EntryType::RegularFile;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::LinkToDirectory;
  EntryKind target = Inspect(path);
  if (target == EntryKind::Regular) return EntryType::RegularFile;
  return target == EntryKind::Missing ? EntryType::BrokenLink : EntryType::Special;
}

}  // namespace

int ListDirectory(const std::string& directory, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  // What is no directory, a device name included, is not found as one.
  std::string bare = directory;
  while (bare.size() > 1 && IsSeparatorChar(bare.back())) bare.pop_back();
  std::wstring wide;
  if (SystemName(bare, wide) != 0) return ERROR_PATH_NOT_FOUND;
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return int(GetLastError());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_PATH_NOT_FOUND;
  std::wstring pattern;
  if (!ToWide(directory, pattern)) return ERROR_NO_UNICODE_TRANSLATION;
  pattern += L"*";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : int(error == ERROR_DIRECTORY ? ERROR_PATH_NOT_FOUND : error);
  }
  do {
    std::string name = ToUtf8(found.cFileName);
    if (name == "." || name == "..") continue;
    entries.push_back(DirectoryEntry{name, TypeOfFound(directory + name, found.dwFileAttributes)});
  } while (FindNextFileW(search, &found));
  DWORD error = GetLastError();
  FindClose(search);
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return error == ERROR_NO_MORE_FILES ? 0 : int(error);
}

uint64_t TotalPhysicalMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status) && status.ullTotalPhys != 0) return status.ullTotalPhys;
  MEMORYSTATUS older{};
  GlobalMemoryStatus(&older);
  return older.dwTotalPhys;
}

// Every active processor, capped by the process's affinity mask. A process that spans processor
// groups has a mask for its own group only, or none, so the mask caps the count only when it has one.
uint32_t UsableCpuCount() {
  DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  uint32_t count = active > 0 ? uint32_t(active) : 1;
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    count = std::min(count, uint32_t(std::popcount(uint64_t(process))));
  }
  return count;
}

// Windows has no small per-process limit on open files: handles are not descriptors.
void RaiseOpenFileLimit() {}

}  // namespace platform
