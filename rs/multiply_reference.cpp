/*
 * Adds one factor's multiples of a buffer into another with table lookups alone. Each loop first
 * widens or builds its factor's tables on the stack, then takes four bytes per step through
 * little-endian loads and stores, so the results do not depend on the host's byte order.
 */
#include "core/little_endian.h"
#include "rs/multiply_kernels.h"

void MultiplyAddGf8Reference(const uint8_t* products, uint32_t size, const uint8_t* input, uint8_t* output) {
  uint32_t v[kProductTableSide];  // v[x] = f * x, widened so that the shifts below stay in 32 bits
  for (uint32_t x = 0; x < kProductTableSide; ++x) v[x] = products[x];
  const uint32_t wordBytes = size & ~uint32_t{3};
  for (uint32_t i = 0; i < wordBytes; i += 4) {
    const uint32_t w = LoadLe32(input + i);
    const uint32_t o = LoadLe32(output + i) ^ v[w & 0xFF] ^ (v[(w >> 8) & 0xFF] << 8) ^ (v[(w >> 16) & 0xFF] << 16) ^
                       (v[w >> 24] << 24);
    StoreLe32(output + i, o);
  }
  // The last one to three bytes go singly: for size 7, wordBytes is 4 and bytes 4 to 6 are done
  // here.
  for (uint32_t i = wordBytes; i < size; ++i) output[i] ^= uint8_t(v[input[i]]);
}

void MultiplyAddGf16Reference(const uint16_t* splitTables, uint16_t factor, uint32_t size, const uint8_t* input,
                              uint8_t* output) {
  uint32_t low[kProductTableSide];   // low[x] = f * x
  uint32_t high[kProductTableSide];  // high[x] = f * (x << 8)
  for (uint32_t x = 0; x < kProductTableSide; ++x) {
    low[x] = Gf16TimesLowByte(splitTables, factor, x);
    high[x] = Gf16TimesHighByte(splitTables, factor, x);
  }
  for (uint32_t i = 0; i + 4 <= size; i += 4) {
    const uint32_t w = LoadLe32(input + i);
    // A word holds two elements: w's low half goes through low and high as it is, the upper half's
    // 16-bit product is shifted into place.
    const uint32_t o =
        LoadLe32(output + i) ^ low[w & 0xFF] ^ high[(w >> 8) & 0xFF] ^ ((low[(w >> 16) & 0xFF] ^ high[w >> 24]) << 16);
    StoreLe32(output + i, o);
  }
}

const char* MultiplyPathName(MultiplyPath path) {
  switch (path) {
    case PathReference:
      return "reference";
    case PathSsse3:
      return "ssse3";
    case PathAvx2:
      return "avx2";
    case PathGfniAvx2:
      return "gfni-avx2";
    case PathAvx512:
      return "avx512";
    case PathGfni:
      return "gfni";
  }
  return "?";
}
