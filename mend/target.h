// One protected file as a repair sees it on disk: the name it belongs under, the file that holds
// that name, and a complete copy of its data found anywhere. The records of both repairs, PAR 2.0's
// RepairSource and PAR 1.0's V1Source, are Targets, so that TargetFiles and RepairTally serve both.
// The files belong to the job's OpenFileIndex; every pointer here is a plain reference.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/local_file.h"
#include "core/open_file_index.h"

struct Target {
  std::string localName;             // the name below the set's directory, one or more components
  std::string targetName;            // where the file belongs on disk: the set's directory + localName
  bool targetExists = false;         // a file exists (or was created) under targetName
  bool targetBlocked = false;        // something that is not a usable file holds targetName
  LocalFile* targetFile = nullptr;   // that file
  LocalFile* matchedFile = nullptr;  // a complete, correct copy; targetFile when intact in place
};

// The order in which targets are examined: by target name, byte by byte as unsigned bytes, on
// every system alike, so that one set prints its files in one order everywhere.
bool TargetNameBefore(const Target* a, const Target* b);

// The target names, and the directories below the set's directory that they lie in, as
// platform::ComparableName gives them: what a file renamed aside must pass over, since the repair
// may yet put a target, or a directory for one, under any of them.
std::set<std::string> ComparableTargetNames(const std::vector<Target*>& targets);

// What lies under a target name on disk.
enum class TargetState { Free, RegularFile, Unusable, Unreachable };

// What lies under the name `relative` below the set's directory, reached one directory at a time
// without following links. Free when nothing has that name (nor, maybe, its directories),
// RegularFile for a plain file or a link to one, Unusable for a directory, a dangling link or
// anything else that must never be opened, renamed or replaced, for a name whose way passes a link
// or something that is not a directory, and for a name part that cannot hold a file ("", ".", "..");
// Unreachable when the system cannot say (a name too long for it, a directory that may not be
// searched).
TargetState InspectTarget(const std::string& directory, const std::string& relative);

// Opens the plain file under the target's name below directory, keeps it in openFiles and records
// it as the target's file. Otherwise returns nullptr, prints the target's line when `say` (missing,
// or not a plain file), and counts the target as blocked when anything holds its name.
LocalFile* OpenTargetFile(Target& target, const std::string& directory, OpenFileIndex& openFiles, bool say);

// True when the file's name is a link (one that leads somewhere).
bool NamesALink(const LocalFile& file);

// A target file met before through another target's name that is a link to it, when file is
// that target file under its own name; otherwise nullptr.
LocalFile* TargetMetThroughALink(const OpenFileIndex& openFiles, const LocalFile& file);

// After the targets were examined: target names that are links to the file another target name
// holds. The repair moves names, and a link to a name it empties leads nowhere, so what was found
// through such a link is taken as found in the file under its own name, whose moves the repair
// follows: moveFound(link, file) moves the job's references to the data, and the complete copies
// move here. Only a link whose own target it completes stays its copy, while the file stays in
// place for its own target.
void FollowLinksToTargetFiles(const std::vector<Target*>& targets, const OpenFileIndex& openFiles,
                              const std::function<void(LocalFile& link, LocalFile& file)>& moveFound);

// Opens, below directory, the copies that RenameAside left of each of owners (all that openFiles
// has not met yet) and hands each to scan.
// reserved holds the names RenameAside passed over, as ComparableTargetNames gives them. A copy is
// a name in the set's tree: a link there is read through, and only ever moved as a link.
void ScanCopiesAside(const std::vector<Target*>& owners, const std::string& directory,
                     const std::set<std::string>& reserved, const OpenFileIndex& openFiles,
                     const std::function<void(std::unique_ptr<LocalFile>)>& scan);
