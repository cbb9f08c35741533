// Names around a PAR 2.0 recovery set: the base name that the files of one set share and the
// patterns that find them, which command-line names are recovery files, the short form of a file
// name shown in scan messages, and whether a target name can hold a file at all.
#pragma once

#include <string>
#include <vector>

// The name of a recovery file with its extensions up to ".par2" and a volume tag cut off:
// "data.vol03+04.par2" gives "data", "data.par2.bak" gives "data".
std::string RecoverySetBaseName(const std::string& fileName);

// The wildcard patterns, in search order, that list the files of the set of fileName.
std::vector<std::string> SiblingPatterns(const std::string& fileName);

// True when a name on the command line names a recovery file (".par2" or ".PAR2" anywhere in it).
bool NamesRecoveryFile(const std::string& name);

// name shortened to its first and last 28 characters around "..." when it is longer than 56.
std::string ShortenedName(const std::string& name);

// The name part of path, shortened.
std::string DisplayName(const std::string& path);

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
