// The loops behind RegionMultiplier: output ^= factor * input over whole buffers, in a portable
// table form and in x86-64 vector forms. The vector forms are compiled for their instruction sets
// with per-function target attributes and run only when the CPU reports them, so the program
// itself runs on any x86-64. The AVX-512 forms also add the multiples of one input into several
// outputs at once, and the GFNI forms the multiples of several inputs into several outputs.
// Callers own every buffer; nothing here allocates or prints.
#pragma once

#include <cstdint>

// GfniAvx2 uses GF2P8AFFINEQB on 256-bit registers (CPUs with GFNI but no AVX-512); Avx512 the
// byte shuffles of AVX-512BW; Gfni GF2P8AFFINEQB on AVX-512 registers.
enum MultiplyPath {
  PathReference = 0,
  PathSsse3 = 1,
  PathAvx2 = 2,
  PathGfniAvx2 = 3,
  PathAvx512 = 4,
  PathGfni = 5,
};

// Every path, slowest first.
constexpr MultiplyPath kMultiplyPaths[] = {PathReference, PathSsse3, PathAvx2, PathGfniAvx2, PathAvx512, PathGfni};

// The fastest path this CPU can run, detected on the first call and fixed from then on.
MultiplyPath FastestMultiplyPath();

// Whether this CPU (and this build) can run the path.
bool CpuRunsMultiplyPath(MultiplyPath path);

// A short lower-case name of the path ("reference", "ssse3", "avx2", "gfni-avx2", "avx512", "gfni").
const char* MultiplyPathName(MultiplyPath path);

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

// GF2P8AFFINEQB matrices of one factor f: multiplying by f is linear over GF(2), so it is a bit
// matrix. Gf8: matrix takes x to f * x. Gf16: for an element with low byte l and high byte h, the
// low byte of the product is lowFromLow * l + lowFromHigh * h and the high byte highFromLow * l +
// highFromHigh * h. Row i of a matrix (the bits that give bit i of the result) is its byte 7 - i.
struct Gf8Affine {
  uint64_t matrix;
};
struct Gf16Affine {
  uint64_t lowFromLow;
  uint64_t highFromHigh;
  uint64_t lowFromHigh;
  uint64_t highFromLow;
};

// Byte shuffles of the Gf16 GFNI kernels, within each 16-byte lane: the low bytes of the eight
// elements, then their high bytes; the same with the halves swapped; and back from halves to
// elements. With the low bytes in quadword 0 and the high bytes in quadword 1, one matrix per
// quadword makes the low or high bytes of the products.
inline constexpr uint8_t kToHalves[16] = {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15};
inline constexpr uint8_t kToSwappedHalves[16] = {1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14};
inline constexpr uint8_t kToElements[16] = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};

// The most outputs one call of a several-output form takes.
constexpr uint32_t kKernelOutputs = 4;

// Vector forms: each processes the longest prefix of whole vector steps and returns its length in
// bytes; the caller finishes the rest with the table form. They must only be called when
// CpuRunsMultiplyPath reports their path.
uint32_t MultiplyAddGf8Ssse3(const Gf8Nibbles& nibbles, uint32_t size, const uint8_t* input, uint8_t* output);
uint32_t MultiplyAddGf8Avx2(const Gf8Nibbles& nibbles, uint32_t size, const uint8_t* input, uint8_t* output);
uint32_t MultiplyAddGf16Ssse3(const Gf16Nibbles& nibbles, uint32_t size, const uint8_t* input, uint8_t* output);
uint32_t MultiplyAddGf16Avx2(const Gf16Nibbles& nibbles, uint32_t size, const uint8_t* input, uint8_t* output);
uint32_t MultiplyAddGf8GfniAvx2(const Gf8Affine& matrix, uint32_t size, const uint8_t* input, uint8_t* output);
uint32_t MultiplyAddGf16GfniAvx2(const Gf16Affine& matrices, uint32_t size, const uint8_t* input, uint8_t* output);

// Several-output forms: outputs[i] ^= f_i * input for i < count (1 to kKernelOutputs), where
// tables[i] belongs to f_i. They process the whole size, tails included.
uint32_t MultiplyAddGf8Avx512(const Gf8Nibbles* tables, uint32_t count, uint32_t size, const uint8_t* input,
                              uint8_t* const* outputs);
uint32_t MultiplyAddGf16Avx512(const Gf16Nibbles* tables, uint32_t count, uint32_t size, const uint8_t* input,
                               uint8_t* const* outputs);
uint32_t MultiplyAddGf8Gfni(const Gf8Affine* tables, uint32_t count, uint32_t size, const uint8_t* input,
                            uint8_t* const* outputs);
uint32_t MultiplyAddGf16Gfni(const Gf16Affine* tables, uint32_t count, uint32_t size, const uint8_t* input,
                             uint8_t* const* outputs);

// The most outputs, and the most inputs, one call of a sum form takes.
constexpr uint32_t kSumOutputs = 8;
constexpr uint32_t kSumInputs = 16;

// Whether the path has sum forms; the others add one input at a time.
constexpr bool PathHasSumForms(MultiplyPath path) {
  return path == PathGfni || path == PathGfniAvx2 || path == PathAvx2;
}

// Sum forms: outputs[o] ^= f(i, o) * inputs[i] summed over i < inputCount (1 to kSumInputs), for
// every o < outputCount (1 to kSumOutputs), where tables[i * outputCount + o] belongs to f(i, o).
// The sums stay in registers while the inputs pass, so each vector of an output is read and
// written once per call (per four outputs on 256-bit registers) and each vector of an input
// loaded once. Every output is written, even where all its factors are zero. The AVX-512 forms
// process the whole size, tails included; the 256-bit forms the longest prefix of whole steps
// (32 bytes, 64 for the Gf16 shuffles), whose length they return. The byte-shuffle forms take
// the nibble tables of tables[i * outputCount + o].
uint32_t MultiplyAddSumsGf8Gfni(const Gf8Affine* tables, uint32_t inputCount, uint32_t outputCount, uint32_t size,
                                const uint8_t* const* inputs, uint8_t* const* outputs);
uint32_t MultiplyAddSumsGf16Gfni(const Gf16Affine* tables, uint32_t inputCount, uint32_t outputCount, uint32_t size,
                                 const uint8_t* const* inputs, uint8_t* const* outputs);
uint32_t MultiplyAddSumsGf8Avx2(const Gf8Nibbles* tables, uint32_t inputCount, uint32_t outputCount, uint32_t size,
                                const uint8_t* const* inputs, uint8_t* const* outputs);
uint32_t MultiplyAddSumsGf16Avx2(const Gf16Nibbles* tables, uint32_t inputCount, uint32_t outputCount, uint32_t size,
                                 const uint8_t* const* inputs, uint8_t* const* outputs);
uint32_t MultiplyAddSumsGf8GfniAvx2(const Gf8Affine* tables, uint32_t inputCount, uint32_t outputCount, uint32_t size,
                                    const uint8_t* const* inputs, uint8_t* const* outputs);
uint32_t MultiplyAddSumsGf16GfniAvx2(const Gf16Affine* tables, uint32_t inputCount, uint32_t outputCount, uint32_t size,
                                     const uint8_t* const* inputs, uint8_t* const* outputs);

// For the kernels' own use.
namespace kernel_support {

// Calls run.operator()<count>() for a count from 1 to Most known only at run time.
template <uint32_t Most, typename Run>
void ForCount(uint32_t count, Run run) {
  if constexpr (Most > 1) {
    if (count < Most) return ForCount<Most - 1>(count, run);
  }
  if (count == Most) run.template operator()<Most>();
}

// The output bytes the sum forms ask the cache for ahead of their steps. The outputs of a coder's
// job are mostly far out in memory, and each step's loads of them come only after the inputs, too
// late for the processor to hide the wait; fetching them a few steps ahead speeds up the engine's
// tiles by half.
constexpr uint32_t kPrefetchAhead = 256;

// Asks for Bytes bytes (a multiple of 64) of every output from offset `at`.
template <uint32_t Outputs, uint32_t Bytes>
inline void PrefetchOutputs(uint8_t* const* outputs, uint32_t at) {
  for (uint32_t o = 0; o < Outputs; ++o)
    for (uint32_t b = 0; b < Bytes; b += 64) __builtin_prefetch(outputs[o] + at + b, 0, 3);
}

}  // namespace kernel_support
