#include "core/file_names.h"

#include <algorithm>

#include "core/bits.h"
#include "core/platform.h"

namespace {

constexpr char kSep = platform::kSeparator;

// Appends path's components to the root-only `result`, dropping "." and empty components and
// letting ".." remove the component before it (never the root).
void AppendResolved(std::string& result, const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(kSep, start);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(start, end - start);
    if (component == "..") {
      size_t cut = result.find_last_of(kSep);
      result.resize(cut == 0 ? 1 : cut);
    } else if (!component.empty() && component != ".") {
      if (result.back() != kSep) result += kSep;
      result += component;
    }
    start = end + 1;
  }
}

}  // namespace

std::string FullFileName(const std::string& name) {
  std::string absolute = name;
  if (name.empty() || name[0] != kSep) {
    std::string current = platform::CurrentDirectory();
    if (current.empty()) return name;
    absolute = current + kSep + name;
  }
  std::string result(1, kSep);
  AppendResolved(result, absolute);
  return result.size() > platform::MaxPathLength() ? name : result;
}

bool IsRegularFile(const std::string& name) { return platform::Inspect(name) == platform::EntryKind::Regular; }

uint64_t FileSize(const std::string& name) {
  uint64_t size = 0;
  return platform::Inspect(name, &size) == platform::EntryKind::Regular ? size : 0;
}

void SplitPath(const std::string& path, std::string& directory, std::string& name) {
  size_t cut = path.find_last_of(kSep);
  if (cut == std::string::npos) {
    directory = std::string(".") + kSep;
    name = path;
  } else {
    directory = path.substr(0, cut + 1);
    name = path.substr(cut + 1);
  }
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t starAt = std::string_view::npos, resumeAt = 0;  // the last '*' and where its run ends now
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      resumeAt = n;
    } else if (starAt != std::string_view::npos) {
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
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string NamePart(const std::string& path) {
  std::string directory, name;
  SplitPath(path, directory, name);
  return name;
}

std::vector<std::string> ListMatchingFiles(const std::string& directory, const std::string& pattern) {
  std::vector<std::string> paths;
  for (const std::string& found : platform::ListRegularFiles(directory)) {
    if (WildcardMatch(pattern, found)) paths.push_back(directory + found);
  }
  return paths;
}

std::string LocalFileName(const std::string& storedName) {
  std::string local;
  local.reserve(storedName.size());
  for (char c : storedName) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == 0 || platform::IsReservedNameCharacter(c)) {
      AppendHexByte(local, byte);
    } else {
      local += c;
    }
  }
  return local;
}

// RenameAside takes the first free number, so every number below its latest copy is taken:
// counting up from 1 to the first free name finds that copy without reading the directory.
std::vector<std::string> AsideCopies(const std::string& name) {
  std::vector<std::string> copies;
  for (uint64_t n = 1;; ++n) {
    std::string candidate = name + "." + std::to_string(n);
    if (!platform::NameTaken(candidate)) return copies;
    if (platform::Inspect(candidate) == platform::EntryKind::Regular) copies.push_back(candidate);
  }
}
