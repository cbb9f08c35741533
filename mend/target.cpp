#include "mend/target.h"

#include <algorithm>
#include <map>
#include <memory>

#include "core/console.h"
#include "core/file_names.h"
#include "core/platform.h"

bool TargetNameBefore(const Target* a, const Target* b) { return a->targetName < b->targetName; }

std::set<std::string> ComparableTargetNames(const std::vector<Target*>& targets) {
  std::set<std::string> names;
  for (const Target* target : targets) {
    const std::string& name = target->targetName;
    names.insert(platform::ComparableName(name));
    // The directories the target lies in below the set's directory are names the repair needs too.
    const size_t below = name.size() - target->localName.size();
    for (size_t cut = name.find(platform::kSeparator, below); cut != std::string::npos;
         cut = name.find(platform::kSeparator, cut + 1)) {
      names.insert(platform::ComparableName(name.substr(0, cut)));
    }
  }
  return names;
}

TargetState InspectTarget(const std::string& directory, const std::string& relative) {
  std::string name = NamePart(relative);
  if (name.empty() || name == "." || name == "..") return TargetState::Unusable;
  // A link to a plain file is read through; it is only ever renamed aside itself, never written
  // through, since files are only ever created under free names. A dangling link is not free.
  switch (platform::InspectBelow(directory, relative)) {
    case platform::EntryKind::Missing:
      return TargetState::Free;
    case platform::EntryKind::Regular:
      return TargetState::RegularFile;
    case platform::EntryKind::Unknown:
      return TargetState::Unreachable;
    default:
      return TargetState::Unusable;
  }
}

// A name the system cannot look at (one too long for it) is tried all the same, so that its open
// message gives the system's reason. Either way the repair could not put a file there.
LocalFile* OpenTargetFile(Target& target, const std::string& directory, OpenFileIndex& openFiles, bool say) {
  const TargetState state = InspectTarget(directory, target.localName);
  auto file = std::make_unique<LocalFile>();
  const bool openable = state == TargetState::RegularFile || state == TargetState::Unreachable;
  if (!openable || !file->OpenBelow(directory, target.localName)) {
    const char* verdict = state == TargetState::Unusable ? " - not a plain file, cannot be used." : " - missing.";
    if (say) PrintLine("Target: " + Quoted(target.localName) + verdict);
    target.targetBlocked = state != TargetState::Free;
    return nullptr;
  }
  target.targetExists = true;
  target.targetFile = openFiles.Keep(std::move(file));
  return target.targetFile;
}

bool NamesALink(const LocalFile& file) { return platform::FileALinkLeadsTo(file.name()) != file.name(); }

LocalFile* TargetMetThroughALink(const OpenFileIndex& openFiles, const LocalFile& file) {
  LocalFile* earlier = openFiles.SameFileAs(file);
  return earlier && !NamesALink(file) && NamesALink(*earlier) ? earlier : nullptr;
}

void FollowLinksToTargetFiles(const std::vector<Target*>& targets, const OpenFileIndex& openFiles,
                              const std::function<void(LocalFile& link, LocalFile& file)>& moveFound) {
  std::map<platform::FileId, std::vector<Target*>> byFile;
  for (Target* target : targets) {
    const platform::FileId* id = target->targetFile ? openFiles.IdentityOf(*target->targetFile) : nullptr;
    if (id) byFile[*id].push_back(target);
  }
  for (const auto& [id, names] : byFile) {
    if (names.size() < 2) continue;  // one name for the file, as nearly always: nothing to look at
    auto owned = std::find_if(names.begin(), names.end(), [](const Target* t) { return !NamesALink(*t->targetFile); });
    if (owned == names.end()) continue;
    Target& owner = **owned;
    LocalFile& file = *owner.targetFile;
    for (Target* linked : names) {
      LocalFile& link = *linked->targetFile;
      if (&link == &file || !NamesALink(link)) continue;
      moveFound(link, file);
      if (owner.matchedFile == &link) owner.matchedFile = &file;
      const bool fileStays = owner.matchedFile == &file;
      for (Target* target : targets) {
        if (target->matchedFile != &link || (target == linked && fileStays)) continue;
        target->matchedFile = &file;
      }
    }
  }
}

void ScanCopiesAside(const std::vector<Target*>& owners, const std::string& directory,
                     const std::set<std::string>& reserved, const OpenFileIndex& openFiles,
                     const std::function<void(std::unique_ptr<LocalFile>)>& scan) {
  for (const Target* owner : owners) {
    for (const std::string& copy : AsideCopiesBelow(directory, owner->localName, reserved)) {
      if (openFiles.Find(directory + copy)) continue;
      auto file = std::make_unique<LocalFile>();
      if (file->OpenBelow(directory, copy)) scan(std::move(file));
    }
  }
}
