#include "mend/target_files.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "core/console.h"
#include "core/file_names.h"
#include "core/platform.h"
#include "core/system_error.h"

// The index files each renamed file under its new name, or under its old one when the rename
// fails, so that no reference ever points at a freed file.
bool TargetFiles::PutInPlace(const std::vector<Target*>& targets, const std::function<bool(const Target&)>& nameFree) {
  const std::set<std::string> reserved = ComparableTargetNames(targets);
  auto aside = [&reserved](LocalFile& file) { return file.RenameAside(reserved); };
  std::vector<Target*> leaving;
  for (Target* target : targets) {
    if (target->targetExists && target->matchedFile != target->targetFile) leaving.push_back(target);
  }
  // Links go aside before the files they may lead to, so that a run stopped in between never
  // leaves a target name holding a link that leads nowhere, which a rerun could not replace.
  std::stable_partition(leaving.begin(), leaving.end(), [](const Target* t) { return NamesALink(*t->targetFile); });
  for (Target* target : leaving) {
    if (!openFiles_.Rename(*target->targetFile, aside)) return false;
    target->targetExists = false;
    target->targetFile = nullptr;
  }
  for (Target* target : targets) {
    if (target->targetFile || !target->matchedFile || !nameFree(*target)) continue;
    LocalFile* matched = target->matchedFile;
    const std::string& local = target->localName;
    // A link in the set's tree moves as a link, and a link that leads on by a relative path leads
    // elsewhere from another directory. There the target is made anew instead, from the data the
    // link leads to.
    if (LinkWouldLeadElsewhere(*matched, local)) continue;
    if (!MakeTargetDirectories(local)) return false;
    // A copy named through a link is the file the link leads to: moving the link instead would
    // leave under the target name a link that may lead nowhere from its new place.
    auto move = [&](LocalFile& file) {
      file.FollowLink();
      return file.RenameBelow(directory_, local);
    };
    if (!openFiles_.Rename(*matched, move)) return false;
    target->targetExists = true;
    target->targetFile = matched;
  }
  return true;
}

bool TargetFiles::LinkWouldLeadElsewhere(const LocalFile& file, const std::string& local) const {
  if (!file.NamedBelow() || !NamesALink(file)) return false;
  std::string from, to, name;
  SplitPath(file.name(), from, name);
  SplitPath(directory_ + local, to, name);
  return from != to;
}

bool TargetFiles::Create(Target& target, uint64_t length) {
  auto file = std::make_unique<LocalFile>();
  if (!MakeTargetDirectories(target.localName) || !file->CreateUnnamedBelow(directory_, target.localName, length)) {
    return false;
  }
  target.targetExists = true;
  target.targetFile = openFiles_.Keep(std::move(file));
  created_.push_back(&target);
  return true;
}

bool TargetFiles::MakeTargetDirectories(const std::string& localName) {
  // Each separator ends one directory: for a/b/c this makes a, then a/b, and leaves the last
  // component to the file itself.
  for (size_t cut = localName.find(platform::kSeparator); cut != std::string::npos;
       cut = localName.find(platform::kSeparator, cut + 1)) {
    const std::string directory = localName.substr(0, cut);
    bool created = false;
    if (int error = platform::MakeDirectoryBelow(directory_, directory, created); error != 0) {
      PrintError("Could not create " + Quoted(directory_ + directory) + ": " + SystemErrorText(error));
      return false;
    }
    // Directories that existed before are not recorded, so the undo leaves them alone.
    if (created) createdDirectories_.push_back(directory);
  }
  return true;
}

void TargetFiles::OrderCreatedByName() { std::sort(created_.begin(), created_.end(), TargetNameBefore); }

void TargetFiles::StartWriteback(WorkerPool& pool) {
  // The thread test comes first, since without a worker nothing would clear the flag again. The
  // exchange tests and claims the flag in one step.
  if (!pool.Threaded() || writingBack_.exchange(true)) return;
  if (!writeback_) writeback_.emplace(pool);
  // The worker gets its own list of files, because created_ may grow or be sorted while it runs.
  std::vector<const LocalFile*> files;
  for (const Target* target : created_) files.push_back(target->targetFile);
  writeback_->Add([this, files = std::move(files)] {
    for (const LocalFile* file : files) file->StartWriteback();
    writingBack_ = false;
  });
}

void TargetFiles::SettleWriteback() {
  if (writeback_) writeback_->Wait();
}

bool TargetFiles::CommitCreated() {
  SettleWriteback();
  auto sync = [](const Target* target) { return target->targetFile->Sync(); };
  auto name = [](const Target* target) { return target->targetFile->Name(); };
  return std::all_of(created_.begin(), created_.end(), sync) && std::all_of(created_.begin(), created_.end(), name);
}

bool TargetFiles::SyncTargetDirectories(const std::vector<Target*>& targets) const {
  // The empty entry stands for the set's directory itself. A target a/b/c adds a/ and a/b/, and
  // the set flushes directories shared by several targets once.
  std::set<std::string> directories{""};
  for (const Target* target : targets) {
    const std::string& local = target->localName;
    for (size_t cut = local.find(platform::kSeparator); cut != std::string::npos;
         cut = local.find(platform::kSeparator, cut + 1)) {
      directories.insert(local.substr(0, cut + 1));
    }
  }
  return std::all_of(directories.begin(), directories.end(),
                     [&](const std::string& directory) { return SyncDirectoryNames(directory_ + directory); });
}

bool TargetFiles::RecheckCreated(const std::function<bool(Target&, LocalFile&)>& check) {
  SettleWriteback();
  bool result = true;
  for (Target* target : created_) {
    LocalFile& file = *target->targetFile;
    file.Close();
    // Cleared before the reopening, so a file that cannot be read again no longer counts as
    // matched.
    target->matchedFile = nullptr;
    if (!file.Reopen()) {
      result = false;
      continue;
    }
    if (!check(*target, file)) result = false;
    file.Close();
  }
  return result;
}

void TargetFiles::RemoveCreated() {
  SettleWriteback();
  for (Target* target : created_) {
    // Targets stay in created_ after their files are deleted, so this test keeps a second call
    // from following the null targetFile.
    if (!target->targetExists) continue;
    LocalFile& file = *target->targetFile;
    file.Close();
    file.Delete();
    openFiles_.Remove(file);  // destroys it, unless it was kept aside
    target->targetExists = false;
    target->targetFile = nullptr;
    target->matchedFile = nullptr;
  }
  // A directory is made after its parent, so the reverse order removes the deepest first.
  for (auto directory = createdDirectories_.rbegin(); directory != createdDirectories_.rend(); ++directory) {
    platform::RemoveDirectoryBelow(directory_, *directory);
  }
  createdDirectories_.clear();
}
