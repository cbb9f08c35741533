// One file on disk, read and written at explicit 64-bit offsets. It prints its own failures on
// standard error (with the system's text for the error) and returns false; callers only decide
// what the failure means for their job. The object owns its handle and closes it when destroyed.
//
// A LocalFile is not copied (a copy could not share the handle); a move takes the handle along and
// leaves the source closed.
//
// A file of a recovery set's tree is known as a name below the set's directory (CreateBelow,
// OpenBelow, RenameBelow): every later call reaches it one directory at a time without following
// links (platform.h), and name() is the directory followed by the name below it.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>

#include "core/platform.h"

class LocalFile {
 public:
  LocalFile() = default;
  ~LocalFile();
  LocalFile(const LocalFile& other) = delete;
  LocalFile& operator=(const LocalFile& other) = delete;
  LocalFile(LocalFile&& other) noexcept;
  LocalFile& operator=(LocalFile&& other) noexcept;

  // Creates a new file (fails if the name exists) at its final size.
  [[nodiscard]] bool Create(const std::string& name, uint64_t size);
  // The same, but where the system can, the file has no name until Name() gives it one: nobody
  // sees it before, and it is gone if it is closed or the process ends first, so that a run that
  // dies halfway leaves nothing of it.
  [[nodiscard]] bool CreateUnnamed(const std::string& name, uint64_t size);
  // Gives the file its name (needs the file open); fails if the name has been taken meanwhile.
  [[nodiscard]] bool Name();
  // Opens an existing file for reading and takes its size as the file opened has it. A missing
  // file fails without a message.
  [[nodiscard]] bool Open(const std::string& name);
  // The same, but the size stays the one given: the length the caller planned with, which it
  // checks itself.
  [[nodiscard]] bool Open(const std::string& name, uint64_t size);
  // The same for a name below directory.
  [[nodiscard]] bool CreateBelow(const std::string& directory, const std::string& relative, uint64_t size);
  [[nodiscard]] bool CreateUnnamedBelow(const std::string& directory, const std::string& relative, uint64_t size);
  [[nodiscard]] bool OpenBelow(const std::string& directory, const std::string& relative);
  [[nodiscard]] bool Reopen();

  // Fill the buffer from, or write the bytes to, the file at offset.
  [[nodiscard]] bool Read(uint64_t offset, std::span<uint8_t> buffer);
  [[nodiscard]] bool Write(uint64_t offset, std::span<const uint8_t> bytes);
  // Read without the message: for reads ahead of need, whose failure the later Read of the same
  // bytes reports where it matters.
  [[nodiscard]] bool ReadQuietly(uint64_t offset, std::span<uint8_t> buffer);
  void Close();
  // Returns once what was written is on the disk itself (needs the file open).
  bool Sync();
  // Has the system start writing what was written to the disk, without waiting (needs the file
  // open; may run beside the file's reads and writes).
  void StartWriteback() const { platform::StartWriteback(handle_); }

  // These need the file closed. A file that never got its name has nothing left to delete.
  bool Delete();
  [[nodiscard]] bool Rename(const std::string& newName);
  [[nodiscard]] bool RenameBelow(const std::string& directory, const std::string& relative);
  // Renames to the first free "name.N", N = 1, 2, ..., passing over the names in reserved (as
  // platform::ComparableName gives them): those are kept for files still to come.
  [[nodiscard]] bool RenameAside(const std::set<std::string>& reserved = {});
  // A name used as it is that is a symbolic link gives way to the name of the file it leads to,
  // so that a rename moves that file and not the link (needs the file closed). Names below a
  // directory are kept: there a link is never followed.
  void FollowLink();
  // True for a name below a directory (OpenBelow and the like), where links are never followed.
  bool NamedBelow() const { return !directory_.empty(); }

  // The identity of the file (needs the file open); false when the system cannot give it.
  bool Identify(platform::FileId& id) const { return platform::IdentifyOpenFile(handle_, id); }
  // When its content was last written (platform::FileWriteTime; needs the file open).
  bool WriteTime(uint64_t& time) const { return platform::FileWriteTime(handle_, time); }

  const std::string& name() const { return name_; }
  uint64_t size() const { return size_; }
  uint64_t position() const { return position_; }
  bool isOpen() const { return handle_ != platform::kNoHandle; }

 private:
  // The system's error of the read, 0 when it filled the buffer.
  int ReadAt(uint64_t offset, std::span<uint8_t> buffer);
  void Begin(const std::string& directory, const std::string& name, uint64_t size);
  bool Created(int error);
  void ReportCreateFailure(int error) const;
  int RemoveName() const;
  bool Opened(int error);
  bool RenameTo(const std::string& directory, const std::string& relative);
  std::string Relative() const { return name_.substr(directory_.size()); }

  std::string name_;
  std::string directory_;  // empty for a name used as it is
  uint64_t size_ = 0;
  platform::FileHandle handle_ = platform::kNoHandle;
  uint64_t position_ = 0;
  bool named_ = true;  // false from CreateUnnamed or CreateUnnamedBelow until Name
};

// Returns once the names made, renamed and removed in directory are on the disk itself.
bool SyncDirectoryNames(const std::string& directory);
