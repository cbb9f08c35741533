// The lengths and limits of the PAR 2.0 and PAR 1.0 formats that more than one part of the program
// reads, each written once here and used by name everywhere else.
#pragma once

#include <cstdint>

namespace format {

// Both formats keep, beside the MD5 of each whole file, the MD5 of its first this many bytes (of
// the whole file when it is shorter), by which a file is recognised before it is read whole.
inline constexpr uint32_t kHeadLength = 16384;

// PAR 2.0: a set has at most this many source blocks, one per base value of the GF(2^16) coder;
// so a main packet lists at most this many files and a slice checksum packet at most this many
// blocks.
inline constexpr uint32_t kMaxSourceBlocks = 32768;

// PAR 2.0: recovery block exponents are 16-bit, 0 to kMaxExponent.
inline constexpr uint32_t kMaxExponent = 65535;

}  // namespace format
