/*
 * Filters names by their extension and turns a stored UTF-16 name into a UTF-8 one fit for use as
 * a local file name. NameFromUtf16 walks the code units, joins surrogate pairs and leaves the
 * multi-byte forms to AppendUtf8; SafeLocalName takes a name that is already a byte string.
 */
#include "par1/v1_names.h"

#include "core/file_names.h"
#include "core/little_endian.h"

namespace {

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

// Needs a code point of at least 0x80, as there is no one-byte form here. 0xE9 gives C3 A9.
void AppendUtf8(std::string& out, uint32_t codePoint) {
  if (codePoint < 0x800) {
    out += char(0xC0 | (codePoint >> 6));
  } else if (codePoint < 0x10000) {
    out += char(0xE0 | (codePoint >> 12));
    out += char(0x80 | ((codePoint >> 6) & 0x3F));
  } else {
    out += char(0xF0 | (codePoint >> 18));
    out += char(0x80 | ((codePoint >> 12) & 0x3F));
    out += char(0x80 | ((codePoint >> 6) & 0x3F));
  }
  out += char(0x80 | (codePoint & 0x3F));
}

}  // namespace

bool LooksLikePar1Name(const std::string& name) {
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return false;
  std::string extension = name.substr(dot + 1);
  // Only the first three characters count, so "x.part1" passes; the length is tested first to keep
  // the indexing in range.
  if (extension.size() < 3 || LowerAscii(extension[0]) != 'p') return false;
  bool par = LowerAscii(extension[1]) == 'a' && LowerAscii(extension[2]) == 'r';
  return par || (IsAsciiDigit(extension[1]) && IsAsciiDigit(extension[2]));
}

std::string NameFromUtf16(std::span<const uint8_t> bytes) {
  const uint8_t* units = bytes.data();
  const uint64_t count = bytes.size() / 2;
  std::string name;
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t unit = LoadLe16(units + 2 * i);
    // Names are UTF-8 here: a character of the Latin-1 range is two bytes like any other past ASCII.
    if (unit < 0x80) {
      name += char(unit);
      continue;
    }
    if (IsHighSurrogate(unit) && i + 1 < count) {
      uint32_t next = LoadLe16(units + 2 * (i + 1));
      if (IsLowSurrogate(next)) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    }
    // A lone surrogate is written in the three-byte form so that no unit is dropped.
    AppendUtf8(name, unit);
  }
  return name;
}

std::string SafeLocalName(const std::string& storedName) {
  if (storedName == ".") return "2E";
  if (storedName == "..") return "2E2E";
  return LocalFileName(storedName);
}
