// File names of PAR 1.0 sets: which names on disk look like PAR 1.0 files, and how a name stored
// in a file list (UTF-16 code units) becomes the name under which the file is looked for.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// True when the text after the last '.' of name begins with "par" or with 'p' and two digits
// (letter case ignored). A name without '.' never passes.
bool LooksLikePar1Name(const std::string& name);

// The 8-bit form of the little-endian UTF-16 code units stored in bytes (an odd last byte is no
// unit). Units below 256 become the byte of the same value; larger code points (surrogate pairs
// joined) are written as UTF-8, the form Linux names use. A name made of units below 256 thus
// converts byte for byte.
std::string NameFromUtf16(std::span<const uint8_t> bytes);

// A stored name made safe to place inside the set's directory: LocalFileName, and the names "."
// and ".." (which would mean a directory) with their dots written as hex digits.
std::string SafeLocalName(const std::string& storedName);
