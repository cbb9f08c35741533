/*
 * Holds one file through a platform handle, from creating or opening it to renaming or deleting
 * it. Each create or open starts with Begin, which lets go of the previous file and records the
 * new name, and ends in Created or Opened, which turn the platform's error code into a message and
 * a bool. When directory_ is empty, name_ is used as it is; otherwise name_ is directory_ followed
 * by a relative part, and later operations go through the platform calls that work below a
 * directory. named_ tells whether the file has its name yet, which Name can give it later.
 */
#include "core/local_file.h"

#include <utility>

#include "core/console.h"
#include "core/file_names.h"
#include "core/system_error.h"

LocalFile::~LocalFile() { Close(); }

// The handle has one owner: other is left with kNoHandle, so its destructor closes nothing.
LocalFile::LocalFile(LocalFile&& other) noexcept
    : name_(std::move(other.name_)),
      directory_(std::move(other.directory_)),
      size_(other.size_),
      handle_(std::exchange(other.handle_, platform::kNoHandle)),
      position_(other.position_),
      named_(other.named_) {}

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
  // Without this test a self-move would close the very handle it is about to take.
  if (this != &other) {
    Close();
    name_ = std::move(other.name_);
    directory_ = std::move(other.directory_);
    size_ = other.size_;
    handle_ = std::exchange(other.handle_, platform::kNoHandle);
    position_ = other.position_;
    named_ = other.named_;
  }
  return *this;
}

// Closes what the object had and takes up a file of this name, named, at position 0.
void LocalFile::Begin(const std::string& directory, const std::string& name, uint64_t size) {
  // Closing comes first, while handle_ still belongs to the old file; the callers overwrite it
  // next.
  Close();
  name_ = name;
  directory_ = directory;
  size_ = size;
  position_ = 0;
  named_ = true;
}

bool LocalFile::Create(const std::string& name, uint64_t size) {
  Begin("", name, size);
  return Created(platform::CreateNew(name, handle_));
}

// A name used as it is stands in its own directory, the part of it up to its last separator.
bool LocalFile::CreateUnnamed(const std::string& name, uint64_t size) {
  const size_t cut = name.find_last_of(platform::kSeparators);
  // "out/x.bin" gives "out/" and "x.bin". A bare "x.bin" gives an empty directory, not the "./" of
  // SplitPath, so that name_ stays exactly as the caller wrote it.
  const std::string directory = cut == std::string::npos ? "" : name.substr(0, cut + 1);
  return CreateUnnamedBelow(directory, name.substr(directory.size()), size);
}

bool LocalFile::CreateUnnamedBelow(const std::string& directory, const std::string& relative, uint64_t size) {
  Begin(directory, directory + relative, size);
  // The platform sets named_ here, so Begin, which sets it to true, has to run before.
  return Created(platform::CreateNewUnnamedBelow(directory, relative, handle_, named_));
}

bool LocalFile::Name() {
  if (named_) return true;
  // On failure the handle stays open and named_ stays false, so the contents are still there. Once
  // the file is named, further calls succeed without doing anything.
  if (int error = platform::NameFileBelow(handle_, directory_, Relative()); error != 0) {
    ReportCreateFailure(error);
    return false;
  }
  named_ = true;
  return true;
}

bool LocalFile::CreateBelow(const std::string& directory, const std::string& relative, uint64_t size) {
  Begin(directory, directory + relative, size);
  return Created(platform::CreateNewBelow(directory, relative, handle_));
}

bool LocalFile::Created(int createError) {
  if (createError != 0) {
    // Whatever the failed call left in handle_ is discarded, so that Close does not act on it.
    handle_ = platform::kNoHandle;
    ReportCreateFailure(createError);
    return false;
  }
  if (size_ != 0) {
    if (int error = platform::Reserve(handle_, size_); error != 0) {
      PrintError("Could not set size of " + Quoted(name_) + ": " + SystemErrorText(error));
      // The file is closed before it is removed, since Windows can refuse to delete an open file.
      // Close keeps name_, which Delete needs.
      Close();
      if (named_) Delete();
      return false;
    }
  }
  // A created file starts with its position at the end of the reserved length, an opened one at 0.
  position_ = size_;
  return true;
}

// The size is taken on the caller's word and not compared with the file; the overload without it
// has the platform fill in size_.
bool LocalFile::Open(const std::string& name, uint64_t size) {
  Begin("", name, size);
  return Opened(platform::OpenForReading(name, handle_));
}

bool LocalFile::Open(const std::string& name) {
  Begin("", name, 0);
  return Opened(platform::OpenForReading(name, handle_, &size_));
}

bool LocalFile::OpenBelow(const std::string& directory, const std::string& relative) {
  Begin(directory, directory + relative, 0);
  return Opened(platform::OpenForReadingBelow(directory, relative, handle_, &size_));
}

bool LocalFile::Opened(int error) {
  if (error != 0) {
    handle_ = platform::kNoHandle;
    // A missing file gives false without a message, so a caller to whom that matters has to report
    // it.
    if (!platform::IsNotFound(error)) PrintError("Could not open " + Quoted(name_) + ": " + SystemErrorText(error));
    return false;
  }
  return true;
}

bool LocalFile::Reopen() {
  // Copies are passed because Begin assigns to name_ and directory_ while its arguments are in
  // use. The size is read anew.
  if (directory_.empty()) return Open(std::string(name_));
  return OpenBelow(std::string(directory_), Relative());
}

int LocalFile::ReadAt(uint64_t offset, std::span<uint8_t> buffer) {
  const int error = platform::ReadAt(handle_, offset, buffer);
  // A failed read leaves position_ where it was. The error code goes back unprinted, and Read and
  // ReadQuietly differ in what they make of it.
  if (error == 0) position_ = offset + buffer.size();
  return error;
}

bool LocalFile::Read(uint64_t offset, std::span<uint8_t> buffer) {
  if (int error = ReadAt(offset, buffer); error != 0) {
    PrintError("Could not read " + std::to_string(buffer.size()) + " bytes from " + Quoted(name_) + " at offset " +
               std::to_string(offset) + ": " + SystemErrorText(error));
    return false;
  }
  return true;
}

bool LocalFile::ReadQuietly(uint64_t offset, std::span<uint8_t> buffer) { return ReadAt(offset, buffer) == 0; }

bool LocalFile::Write(uint64_t offset, std::span<const uint8_t> bytes) {
  if (int error = platform::WriteAt(handle_, offset, bytes); error != 0) {
    PrintError("Could not write " + std::to_string(bytes.size()) + " bytes to " + Quoted(name_) + " at offset " +
               std::to_string(offset) + ": " + SystemErrorText(error));
    return false;
  }
  position_ = offset + bytes.size();
  // size_ grows but does not shrink: with size 100, 20 bytes written at 90 make it 110, while 20
  // written at 10 leave it at 100.
  if (position_ > size_) size_ = position_;
  return true;
}

// May be called repeatedly. Name, directory and size survive, so the file can still be reopened,
// renamed or deleted afterwards.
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

// On POSIX systems flushing a file does not by itself make a new or changed name durable; the
// directory that holds the name needs its own flush.
bool SyncDirectoryNames(const std::string& directory) {
  if (int error = platform::SyncDirectory(directory); error != 0) {
    PrintError("Could not flush the names in " + Quoted(directory) + " to disk: " + SystemErrorText(error));
    return false;
  }
  return true;
}

bool LocalFile::Delete() {
  // The empty name is tested first, so no removal is tried with it. A file without its name yet
  // counts as deleted, as RemoveName returns 0 for it.
  if (name_.empty() || RemoveName() != 0) {
    PrintError("Cannot delete " + ShownName(name_));
    return false;
  }
  return true;
}

void LocalFile::ReportCreateFailure(int error) const {
  PrintError("Could not create " + Quoted(name_) + ": " + SystemErrorText(error));
}

// Only a file that has its name can be removed by it; one without went with its handle.
int LocalFile::RemoveName() const {
  if (!named_) return 0;
  return directory_.empty() ? platform::RemoveFile(name_) : platform::RemoveFileBelow(directory_, Relative());
}

void LocalFile::FollowLink() {
  // From here on a rename or delete acts on the file the link leads to. Names below a directory
  // are left alone.
  if (directory_.empty()) name_ = platform::FileALinkLeadsTo(name_);
}

bool LocalFile::Rename(const std::string& newName) { return RenameTo("", newName); }

bool LocalFile::RenameBelow(const std::string& directory, const std::string& relative) {
  return RenameTo(directory, relative);
}

// A name used as it is takes part in a rename below directories as the name below its own
// directory.
bool LocalFile::RenameTo(const std::string& directory, const std::string& relative) {
  const std::string newName = directory + relative;
  int error = 0;
  if (directory_.empty() && directory.empty()) {
    error = platform::RenameFile(name_, newName);
  } else {
    std::string fromDirectory = directory_, from = Relative(), toDirectory = directory, to = relative;
    // If just one side has a directory, the other gets its own: moving "a.bin" below "out/"
    // renames from "./" and "a.bin".
    if (fromDirectory.empty()) SplitPath(name_, fromDirectory, from);
    if (toDirectory.empty()) SplitPath(newName, toDirectory, to);
    error = platform::RenameFileBelow(fromDirectory, from, toDirectory, to);
  }
  if (error != 0) {
    PrintError(ShownName(name_) + " cannot be renamed to " + ShownName(newName));
    return false;
  }
  // Updated after success alone, so a failed rename leaves the object naming the file where it
  // still lies.
  name_ = newName;
  directory_ = directory;
  return true;
}

bool LocalFile::RenameAside(const std::set<std::string>& reserved) {
  for (uint64_t n = 1;; ++n) {
    std::string candidate = name_ + "." + std::to_string(n);
    // Besides guarding the path limit, this ends the search, as the candidates grow longer with n.
    if (candidate.size() > platform::MaxPathLength()) {
      PrintError(ShownName(name_) + " cannot be renamed.");
      return false;
    }
    // With "x.1" on disk and "x.2" reserved, "x" becomes "x.3".
    if (reserved.contains(platform::ComparableName(candidate))) continue;
    const std::string relative = candidate.substr(directory_.size());
    bool taken = directory_.empty() ? platform::NameTaken(candidate) : platform::NameTakenBelow(directory_, relative);
    // RenameTo reports its own failure; no further number is tried then.
    if (!taken) return RenameTo(directory_, relative);
  }
}
