// The loops behind RegionMultiplier: output ^= factor * input over whole buffers, in a portable
// table form and in x86-64 vector forms. The vector forms are compiled for their instruction sets
// with per-function target attributes and run only when the CPU reports them, so the program
// itself runs on any x86-64. Callers own every buffer; nothing here allocates or prints.
#pragma once

#include <cstdint>

enum MultiplyPath { PathReference = 0, PathSsse3 = 1, PathAvx2 = 2 };

// The fastest path this CPU can run, detected on the first call and fixed from then on.
MultiplyPath FastestMultiplyPath();

// Whether this CPU (and this build) can run the path.
bool CpuRunsMultiplyPath(MultiplyPath path);

// Sides and entry count of each 256 x 256 product table.
constexpr uint32_t kProductTableSide = 256;
constexpr uint32_t kProductTableEntries = kProductTableSide * kProductTableSide;

// From the GF(2^16) split tables (LowLow, LowHigh, HighHigh one after another): f * x and
// f * (x << 8) for a byte x, each the XOR of two table entries.
inline uint16_t Gf16TimesLowByte(const uint16_t* splitTables, uint16_t factor, uint32_t x) {
  const uint16_t* lowLow = splitTables;
  const uint16_t* lowHigh = lowLow + kProductTableEntries;
  return lowLow[(factor & 0xFF) * kProductTableSide + x] ^ lowHigh[x * kProductTableSide + (factor >> 8)];
}

inline uint16_t Gf16TimesHighByte(const uint16_t* splitTables, uint16_t factor, uint32_t x) {
  const uint16_t* lowHigh = splitTables + kProductTableEntries;
  const uint16_t* highHigh = lowHigh + kProductTableEntries;
  return lowHigh[(factor & 0xFF) * kProductTableSide + x] ^ highHigh[(factor >> 8) * kProductTableSide + x];
}

// Table forms. `products` is the row of f in the GF(2^8) product table (products[x] = f * x);
// any size. `splitTables` are the three 256 x 256 GF(2^16) product tables LowLow, LowHigh and
// HighHigh one after another; size is a multiple of 4. Elements of GF(2^16) buffers are
// little-endian 16-bit words. Buffers may have any address.
void MultiplyAddGf8Reference(const uint8_t* products, uint32_t size, const uint8_t* input, uint8_t* output);
void MultiplyAddGf16Reference(const uint16_t* splitTables, uint16_t factor, uint32_t size, const uint8_t* input,
                              uint8_t* output);

// Nibble tables of one factor f for the byte-shuffle kernels. Gf8: low[v] = f * v and
// high[v] = f * (v << 4). Gf16: for nibble n = 0..3 of an element (bits 4n..4n+3),
// low[n][v] and high[n][v] are the low and high bytes of f * (v << 4n).
struct Gf8Nibbles {
  alignas(16) uint8_t low[16];
  alignas(16) uint8_t high[16];
};
struct Gf16Nibbles {
  alignas(16) uint8_t low[4][16];
  alignas(16) uint8_t high[4][16];
};

// Vector forms: each processes the longest prefix of whole vector steps and returns its length in
// bytes; the caller finishes the rest with the table form. They must only be called when
// CpuRunsMultiplyPath reports their path.
uint32_t MultiplyAddGf8Ssse3(const Gf8Nibbles& nibbles, uint32_t size, const uint8_t* input, uint8_t* output);
uint32_t MultiplyAddGf8Avx2(const Gf8Nibbles& nibbles, uint32_t size, const uint8_t* input, uint8_t* output);
uint32_t MultiplyAddGf16Ssse3(const Gf16Nibbles& nibbles, uint32_t size, const uint8_t* input, uint8_t* output);
uint32_t MultiplyAddGf16Avx2(const Gf16Nibbles& nibbles, uint32_t size, const uint8_t* input, uint8_t* output);
