/*
 * Finds files by comparable name, and recognises two names of one file by the identity read while
 * it was open. Add fills the name map and both identity maps; Remove looks a file up by its
 * current name, so a rename has to come after it.
 */
#include "core/open_file_index.h"

#include <utility>

#include "core/platform.h"

LocalFile* OpenFileIndex::Find(const std::string& name) const {
  auto found = files_.find(platform::ComparableName(name));
  return found == files_.end() ? nullptr : found->second.get();
}

bool OpenFileIndex::HoldsSameFile(const LocalFile& file) const {
  platform::FileId id;
  return file.Identify(id) && identities_.contains(id);
}

LocalFile* OpenFileIndex::SameFileAs(const LocalFile& file) const {
  // A file stored while open has its identity here already.
  platform::FileId id;
  if (const platform::FileId* known = IdentityOf(file)) {
    id = *known;
  } else if (!file.Identify(id)) {
    return nullptr;
  }
  auto found = identities_.find(id);
  return found == identities_.end() || found->second == &file ? nullptr : found->second;
}

const platform::FileId* OpenFileIndex::IdentityOf(const LocalFile& file) const {
  auto known = identityOf_.find(&file);
  return known == identityOf_.end() ? nullptr : &known->second;
}

bool OpenFileIndex::Add(std::unique_ptr<LocalFile>& file) {
  if (!file) return false;
  auto [where, inserted] = files_.try_emplace(platform::ComparableName(file->name()));
  if (!inserted) return false;
  // The first file stored keeps the identity; a second name for it only gets its own entry in
  // identityOf_, through which SameFileAs reaches the first.
  if (platform::FileId id; file->isOpen() && file->Identify(id)) {
    identities_.try_emplace(id, file.get());
    identityOf_.try_emplace(file.get(), id);
  }
  where->second = std::move(file);
  return true;
}

LocalFile* OpenFileIndex::Keep(std::unique_ptr<LocalFile> file) {
  LocalFile* kept = file.get();
  if (!Add(file) && file) strays_.push_back(std::move(file));
  return kept;
}

std::unique_ptr<LocalFile> OpenFileIndex::Remove(const LocalFile& file) {
  auto found = files_.find(platform::ComparableName(file.name()));
  // A file in strays_ shares its name with another stored object, which must not be handed out in
  // its place.
  if (found == files_.end() || found->second.get() != &file) return nullptr;
  std::unique_ptr<LocalFile> taken = std::move(found->second);
  files_.erase(found);
  if (auto known = identityOf_.find(&file); known != identityOf_.end()) {
    // The key stays, with null, so HoldsSameFile still knows a removed file while SameFileAs gives
    // nullptr.
    if (LocalFile*& first = identities_[known->second]; first == &file) first = nullptr;
    identityOf_.erase(known);
  }
  return taken;
}
