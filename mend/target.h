// One protected file as a repair sees it on disk: the name it belongs under, the file that holds
// that name, and a complete copy of its data found anywhere. The records of both repairs, PAR 2.0's
// RepairSource and PAR 1.0's V1Source, are Targets, so that TargetFiles and RepairTally serve both.
// The files belong to the job's OpenFileIndex; every pointer here is a plain reference.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "core/local_file.h"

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
