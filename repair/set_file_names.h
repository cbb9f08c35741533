// Names around a PAR 2.0 recovery set: the base name that the files of one set share and the
// patterns that find them, which command-line names are recovery files, and the short form of a
// file name shown in scan messages.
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
