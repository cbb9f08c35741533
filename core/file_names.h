// File names: one written form per existing file (FullFileName), path splitting, wildcard
// expansion, file status, names compared ignoring the case of ASCII letters, and turning names
// stored in recovery files into names the file system accepts.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The absolute path of name, resolved: "." and ".." removed, repeated separators folded, no
// trailing separator, and on Windows the drive letter upper-cased and every existing component
// spelled as stored on disk. Returns name unchanged when the result would not fit the platform's
// path limit.
std::string FullFileName(const std::string& name);

// True when name is an existing regular file.
bool IsRegularFile(const std::string& name);

// The size of a regular file; 0 for anything else, a missing file included.
uint64_t FileSize(const std::string& name);

// Splits after the last separator ('/', and on Windows '\' too); the directory keeps it. A path
// without one gives "./" (".\" on Windows).
void SplitPath(const std::string& path, std::string& directory, std::string& name);

// True when name matches pattern, where '*' stands for any run of characters and '?' for one;
// every other character, '[' and '\\' included, stands for itself.
bool WildcardMatch(std::string_view pattern, std::string_view name);
// The same, as the file system compares names: letter case counts only where it counts there.
bool FileNameMatches(const std::string& pattern, const std::string& name);

// c with an ASCII capital letter turned into lower case; any other byte as it is.
constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// True for the ASCII digits 0 to 9 alone, whatever the locale.
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// True when a and b differ at most in the case of ASCII letters.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// The name part of path, as SplitPath gives it.
std::string NamePart(const std::string& path);

// directory + name for every regular file in directory whose name matches pattern (ignoring
// letter case where the file system does), sorted by name.
std::vector<std::string> ListMatchingFiles(const std::string& directory, const std::string& pattern);

// storedName with every zero byte and every character the file system reserves inside a name ('/'
// here; on Windows also the bytes 1-31 and " * : < > ? \ |, a final dot or blank, and the first
// letter of a device name) replaced by two upper-case hex digits, so that a stored name always
// names one file in the set's directory; every other byte stays, so that any name the file system
// allows comes back as it was. Messages show names through ShownName, which keeps control bytes
// from the terminal.
std::string LocalFileName(const std::string& storedName);

// The plain files (or links to them) that RenameAside has made of the name `relative` below
// directory, reached without following links (platform.h): relative.1, relative.2, ... up to the
// first number that nothing has taken, in ascending number, as names below directory. A free name
// among reserved (the full names RenameAside was given to pass over, as platform::ComparableName
// gives them) does not end the count.
std::vector<std::string> AsideCopiesBelow(const std::string& directory, const std::string& relative,
                                          const std::set<std::string>& reserved = {});

// Where a stored name lies below the set's directory. A name whose components, split at '/' (and
// at this system's separator), are all safe (not empty, not "." or "..", no NUL byte) keeps its
// directories: each component in its LocalFileName form, joined by the system's separator. Any
// other name, one that starts with '/' included, stays one file: LocalFileName(storedName).
std::string LocalPath(const std::string& storedName);
