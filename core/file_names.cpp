/*
 * Works on names as strings and asks the platform layer for whatever depends on the system:
 * separators, reserved characters, case rules and what kind of entry a name leads to. Listing
 * passes a directory's regular files through the wildcard matcher, after pattern and name have
 * been put in the platform's comparable form. A stored name is split into components that are
 * escaped one by one, unless one of them is unsafe; then the whole name is escaped into a single
 * file name. No state is kept between calls, so an answer about the disk holds for the moment it
 * was given.
 */
#include "core/file_names.h"

#include <algorithm>

#include "core/bits.h"
#include "core/platform.h"

std::string FullFileName(const std::string& name) {
  std::string full = platform::FullPath(name);
  return full.empty() ? name : full;
}

bool IsRegularFile(const std::string& name) { return platform::Inspect(name) == platform::EntryKind::Regular; }

uint64_t FileSize(const std::string& name) {
  uint64_t size = 0;
  // An empty file gives 0 too, so a caller that must tell it from a missing one needs
  // IsRegularFile.
  return platform::Inspect(name, &size) == platform::EntryKind::Regular ? size : 0;
}

void SplitPath(const std::string& path, std::string& directory, std::string& name) {
  size_t cut = path.find_last_of(platform::kSeparators);
  if (cut == std::string::npos) {
    directory = std::string(".") + platform::kSeparator;
    name = path;
  } else {
    // "a/b.bin" gives "a/" and "b.bin"; "a/" gives an empty name. Directory plus name is the path
    // again.
    directory = path.substr(0, cut + 1);
    name = path.substr(cut + 1);
  }
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t starAt = std::string_view::npos, resumeAt = 0;  // the last '*' and where its run ends now
  while (n < name.size()) {
    // A '*' of the pattern is a star even where the name holds a '*' itself.
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      resumeAt = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (starAt != std::string_view::npos) {
      // Mismatch after a star: let that star take one more byte and retry behind it. "*ab" on
      // "aab" matches 'a', fails on the second 'a', then restarts there and succeeds. Going back
      // to the latest star is enough, as a longer run for an earlier one could not match more.
      p = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many bytes of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string NamePart(const std::string& path) {
  std::string directory, name;
  SplitPath(path, directory, name);
  return name;
}

bool FileNameMatches(const std::string& pattern, const std::string& name) {
  return WildcardMatch(platform::ComparableName(pattern), platform::ComparableName(name));
}

std::vector<std::string> ListMatchingFiles(const std::string& directory, const std::string& pattern) {
  std::vector<std::string> paths;
  for (const std::string& found : platform::ListRegularFiles(directory)) {
    // Plain concatenation, so directory must end in a separator, as the one from SplitPath does.
    if (FileNameMatches(pattern, found)) paths.push_back(directory + found);
  }
  return paths;
}

std::string LocalFileName(const std::string& storedName) {
  std::string local;
  local.reserve(storedName.size());
  for (size_t i = 0; i < storedName.size(); ++i) {
    char c = storedName[i];
    auto byte = static_cast<unsigned char>(c);
    // Escaping the last byte alone is enough: on Windows "a.." becomes "a.2E", which no longer
    // ends in a dot.
    bool last = i + 1 == storedName.size();
    if (byte == 0 || platform::IsReservedNameCharacter(c) || (last && platform::IsDroppedAtNameEnd(c))) {
      AppendHexByte(local, byte);
    } else {
      local += c;
    }
  }
  // A device name would open the device: its first letter is spelled out, which no device has.
  if (platform::IsDeviceName(local)) {
    std::string first;
    AppendHexByte(first, static_cast<unsigned char>(local[0]));
    local.replace(0, 1, first);
  }
  return local;
}

// RenameAside takes the first free number, so every number below its latest copy is taken:
// counting up from 1 to the first free name finds that copy without reading the directory.
std::vector<std::string> AsideCopiesBelow(const std::string& directory, const std::string& relative,
                                          const std::set<std::string>& reserved) {
  std::vector<std::string> copies;
  // With .1 a file, .2 a directory, .3 free but reserved, .4 a file and .5 free, the result is .1
  // and .4.
  for (uint64_t n = 1;; ++n) {
    std::string candidate = relative + "." + std::to_string(n);
    if (!platform::NameTakenBelow(directory, candidate)) {
      if (reserved.contains(platform::ComparableName(directory + candidate))) continue;
      return copies;
    }
    if (platform::InspectBelow(directory, candidate) == platform::EntryKind::Regular) copies.push_back(candidate);
  }
}

namespace {

bool IsStoredSeparator(char c) { return c == '/' || platform::kSeparators.find(c) != std::string_view::npos; }

bool IsSafeComponent(std::string_view component) {
  return !component.empty() && component != "." && component != ".." && component.find('\0') == std::string_view::npos;
}

}  // namespace

std::string LocalPath(const std::string& storedName) {
  // Starting with one empty component keeps back() valid and makes an empty name a single
  // component.
  std::vector<std::string> components(1);
  for (char c : storedName) {
    if (IsStoredSeparator(c)) {
      components.emplace_back();
    } else {
      components.back() += c;
    }
  }
  // On Linux "a/../b" fails here and becomes the one file "a2F..2Fb", while "a/b" keeps its
  // directory.
  if (components.size() == 1 || !std::all_of(components.begin(), components.end(), IsSafeComponent)) {
    return LocalFileName(storedName);
  }
  std::string path;
  for (const std::string& component : components) {
    if (!path.empty()) path += platform::kSeparator;
    path += LocalFileName(component);
  }
  return path;
}
