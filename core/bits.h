// Small integer helpers shared by the planning and layout code of both formats, and the hex
// spelling of a byte that names on disk and names in messages use.
#pragma once

#include <cstdint>
#include <string>

// x raised to the next multiple of 4 (x itself when it is one).
constexpr uint64_t pad4(uint64_t x) { return (x + 3) & ~uint64_t{3}; }

// value / divisor rounded up (divisor above 0), computed without a sum that could wrap.
constexpr uint64_t CeilDiv(uint64_t value, uint64_t divisor) { return value / divisor + (value % divisor != 0); }

// The number of binary digits of x; 0 for 0.
constexpr uint32_t BitLength(uint64_t x) {
  uint32_t bits = 0;
  for (; x != 0; x >>= 1) ++bits;
  return bits;
}

// Appends byte as two upper-case hex digits.
inline void AppendHexByte(std::string& out, uint8_t byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}
