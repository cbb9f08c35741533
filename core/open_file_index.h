// The files a verify or repair job has met, one LocalFile per name, so that every role a file
// plays (recovery file, target, extra file, home of a found block, renamed or created file) refers
// to the same object and each file is opened and read at most once.
//
// The index owns the files in it and destroys them (closing any open handle) when it is destroyed.
// Pointers to a stored file stay valid until the file is removed or the index is destroyed. Keys
// are the files' names as the file system compares them (platform::ComparableName: the bytes
// here, letter case folded on Windows); callers pass full paths from FullFileName so that one
// file never has two keys. A file kept under a name the index already holds stays beside the
// index, out of reach of Find and Remove, until the index is destroyed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/local_file.h"

class OpenFileIndex {
 public:
  OpenFileIndex() = default;
  OpenFileIndex(const OpenFileIndex&) = delete;
  OpenFileIndex& operator=(const OpenFileIndex&) = delete;

  // The file stored under exactly this name, or nullptr.
  LocalFile* Find(const std::string& name) const;

  // True when the index has held the very file that file (open) is, under another name: through a
  // link, or a path through a linked directory. Only files that were open when stored are known.
  bool HoldsSameFile(const LocalFile& file) const;
  // The file the index holds that is the very file `file` (open) is, stored before it under another
  // name, or nullptr.
  LocalFile* SameFileAs(const LocalFile& file) const;
  // The identity of a stored file that was open when stored, or nullptr.
  const platform::FileId* IdentityOf(const LocalFile& file) const;

  // Stores the file under its current name and takes it over: file is left empty. Returns false
  // when that name is taken (or file is empty); then the index is unchanged and file stays with
  // the caller.
  [[nodiscard]] bool Add(std::unique_ptr<LocalFile>& file);

  // Takes the file over like Add and returns it. When its name is taken the file is kept beside
  // the index instead, so that the pointers the caller holds to it stay valid all the same.
  LocalFile* Keep(std::unique_ptr<LocalFile> file);

  // Takes the file out of the index under its current name and hands it back as it is, open or
  // closed. Returns nullptr, changing nothing, when the index does not hold this very object.
  // A stored file that is to be renamed is removed first and added again under its new name.
  std::unique_ptr<LocalFile> Remove(const LocalFile& file);

  // Renames a file of the index with rename(file), a LocalFile rename that prints its own
  // failure, and keeps the file under the name it has afterwards (the old one when the rename
  // failed). Returns what rename returned.
  template <typename RenameFunction>
  [[nodiscard]] bool Rename(LocalFile& file, RenameFunction rename) {
    std::unique_ptr<LocalFile> owned = Remove(file);
    const bool renamed = rename(file);
    if (owned) Keep(std::move(owned));
    return renamed;
  }

 private:
  std::map<std::string, std::unique_ptr<LocalFile>> files_;
  std::vector<std::unique_ptr<LocalFile>> strays_;  // kept under a name that was taken
  // Of the files that were open when stored: the first file stored with each identity, null once
  // it is removed, and the identity of each file stored.
  std::map<platform::FileId, LocalFile*> identities_;
  std::map<const LocalFile*, platform::FileId> identityOf_;
};
