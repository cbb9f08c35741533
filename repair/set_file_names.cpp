#include "repair/set_file_names.h"

#include <vector>

#include "core/file_names.h"

namespace {

// True when tag is a beginning of "vol", digits, optionally '+' or '-' and digits (any case of
// the letters).
bool IsVolumeTagPrefix(const std::string& tag) {
  const char* vol = "vol";
  size_t i = 0;
  for (; i < tag.size() && i < 3; ++i) {
    if (LowerAscii(tag[i]) != vol[i]) return false;
  }
  while (i < tag.size() && IsAsciiDigit(tag[i])) ++i;
  if (i < tag.size() && (tag[i] == '+' || tag[i] == '-')) ++i;
  while (i < tag.size() && IsAsciiDigit(tag[i])) ++i;
  return i == tag.size();
}

}  // namespace

std::string RecoverySetBaseName(const std::string& fileName) {
  std::string name = fileName;
  for (;;) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) break;
    std::string extension = name.substr(dot + 1);
    name.resize(dot);
    if (EqualsIgnoringCase(extension, "par2")) break;
  }
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && IsVolumeTagPrefix(name.substr(dot + 1))) name.resize(dot);
  return name;
}

std::vector<std::string> SiblingPatterns(const std::string& fileName) {
  std::string base = RecoverySetBaseName(fileName);
  if (base.empty()) return {"*.par2", "*.PAR2"};
  return {base + ".*.par2", base + ".*.PAR2"};
}

bool NamesRecoveryFile(const std::string& name) {
  return name.find(".par2") != std::string::npos || name.find(".PAR2") != std::string::npos;
}

namespace {

// Where each character of a UTF-8 name starts: at every byte that does not continue a sequence.
std::vector<size_t> CharacterStarts(const std::string& name) {
  std::vector<size_t> starts;
  for (size_t at = 0; at < name.size(); ++at) {
    if ((static_cast<unsigned char>(name[at]) & 0xC0) != 0x80) starts.push_back(at);
  }
  return starts;
}

}  // namespace

// Characters, not bytes, so that a cut never splits one.
std::string ShortenedName(const std::string& name) {
  const std::vector<size_t> starts = CharacterStarts(name);
  if (starts.size() <= 56) return name;
  return name.substr(0, starts[28]) + "..." + name.substr(starts[starts.size() - 28]);
}

std::string DisplayName(const std::string& path) { return ShortenedName(NamePart(path)); }
