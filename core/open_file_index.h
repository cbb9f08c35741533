// The files a verify or repair job has met, one LocalFile per name, so that every role a file
// plays (recovery file, target, extra file, home of a found block, renamed or created file) refers
// to the same object and each file is opened and read at most once.
//
// The index owns the files in it and destroys them (closing any open handle) when it is destroyed.
// Pointers to a stored file stay valid until the file is removed or the index is destroyed. Keys
// are the files' names compared as plain byte strings; callers pass full paths from FullFileName
// so that one file never has two keys.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/local_file.h"

class OpenFileIndex {
 public:
  OpenFileIndex() = default;
  OpenFileIndex(const OpenFileIndex&) = delete;
  OpenFileIndex& operator=(const OpenFileIndex&) = delete;

  // The file stored under exactly this name, or nullptr.
  LocalFile* Find(const std::string& name) const;

  // Stores the file under its current name and takes it over: file is left empty. Returns false
  // when that name is taken (or file is empty); then the index is unchanged and file stays with
  // the caller.
  bool Add(std::unique_ptr<LocalFile>& file);

  // Takes the file out of the index under its current name and hands it back as it is, open or
  // closed. Returns nullptr, changing nothing, when the index does not hold this very object.
  // A stored file that is to be renamed is removed first and added again under its new name.
  std::unique_ptr<LocalFile> Remove(const LocalFile& file);

 private:
  std::map<std::string, std::unique_ptr<LocalFile>> files_;
};
