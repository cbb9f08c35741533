#include "core/local_file.h"

#include <utility>

#include "core/console.h"
#include "core/system_error.h"

LocalFile::~LocalFile() { Close(); }

LocalFile::LocalFile(LocalFile&& other) noexcept
    : name_(std::move(other.name_)),
      size_(other.size_),
      handle_(std::exchange(other.handle_, platform::kNoHandle)),
      position_(other.position_) {}

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
  if (this != &other) {
    Close();
    name_ = std::move(other.name_);
    size_ = other.size_;
    handle_ = std::exchange(other.handle_, platform::kNoHandle);
    position_ = other.position_;
  }
  return *this;
}

bool LocalFile::Create(const std::string& name, uint64_t size) {
  Close();
  name_ = name;
  size_ = size;
  position_ = 0;
  if (int error = platform::CreateNew(name, handle_); error != 0) {
    handle_ = platform::kNoHandle;
    PrintError("Could not create " + Quoted(name) + ": " + SystemErrorText(error));
    return false;
  }
  if (size != 0) {
    if (int error = platform::Reserve(handle_, size); error != 0) {
      PrintError("Could not set size of " + Quoted(name) + ": " + SystemErrorText(error));
      Close();
      platform::RemoveFile(name);
      return false;
    }
  }
  position_ = size;
  return true;
}

bool LocalFile::Open(const std::string& name, uint64_t size) {
  Close();
  name_ = name;
  size_ = size;
  position_ = 0;
  if (int error = platform::OpenForReading(name, handle_); error != 0) {
    handle_ = platform::kNoHandle;
    if (!platform::IsNotFound(error)) PrintError("Could not open " + Quoted(name) + ": " + SystemErrorText(error));
    return false;
  }
  return true;
}

bool LocalFile::Open(const std::string& name) {
  uint64_t size = 0;
  platform::Inspect(name, &size);
  return Open(name, size);
}

bool LocalFile::Reopen() { return Open(std::string(name_)); }

bool LocalFile::Read(uint64_t offset, void* buffer, uint32_t length) {
  if (int error = platform::ReadAt(handle_, offset, buffer, length); error != 0) {
    PrintError("Could not read " + std::to_string(length) + " bytes from " + Quoted(name_) + " at offset " +
               std::to_string(offset) + ": " + SystemErrorText(error));
    return false;
  }
  position_ = offset + length;
  return true;
}

bool LocalFile::Write(uint64_t offset, const void* buffer, uint32_t length) {
  if (int error = platform::WriteAt(handle_, offset, buffer, length); error != 0) {
    PrintError("Could not write " + std::to_string(length) + " bytes to " + Quoted(name_) + " at offset " +
               std::to_string(offset) + ": " + SystemErrorText(error));
    return false;
  }
  position_ = offset + length;
  if (position_ > size_) size_ = position_;
  return true;
}

void LocalFile::Close() {
  if (handle_ != platform::kNoHandle) {
    platform::Close(handle_);
    handle_ = platform::kNoHandle;
  }
}

bool LocalFile::Sync() {
  if (int error = platform::SyncFile(handle_); error != 0) {
    PrintError("Could not flush " + Quoted(name_) + " to disk: " + SystemErrorText(error));
    return false;
  }
  return true;
}

bool SyncDirectoryNames(const std::string& directory) {
  if (int error = platform::SyncDirectory(directory); error != 0) {
    PrintError("Could not flush the names in " + Quoted(directory) + " to disk: " + SystemErrorText(error));
    return false;
  }
  return true;
}

bool LocalFile::Delete() {
  if (name_.empty() || platform::RemoveFile(name_) != 0) {
    PrintError("Cannot delete " + ShownName(name_));
    return false;
  }
  return true;
}

bool LocalFile::Rename(const std::string& newName) {
  if (platform::RenameFile(name_, newName) != 0) {
    PrintError(ShownName(name_) + " cannot be renamed to " + ShownName(newName));
    return false;
  }
  name_ = newName;
  return true;
}

bool LocalFile::RenameAside() {
  for (uint64_t n = 1;; ++n) {
    std::string candidate = name_ + "." + std::to_string(n);
    if (candidate.size() > platform::MaxPathLength()) {
      PrintError(ShownName(name_) + " cannot be renamed.");
      return false;
    }
    if (!platform::NameTaken(candidate)) return Rename(candidate);
  }
}
