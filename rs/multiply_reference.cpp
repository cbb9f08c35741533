#include "core/little_endian.h"
#include "rs/multiply_kernels.h"

namespace {

constexpr uint32_t kTableSide = 256;
constexpr uint32_t kTableEntries = kTableSide * kTableSide;

}  // namespace

void MultiplyAddGf8Reference(const uint8_t* products, uint32_t size, const uint8_t* input, uint8_t* output) {
  uint32_t v[kTableSide];  // v[x] = f * x, widened so that the shifts below stay in 32 bits
  for (uint32_t x = 0; x < kTableSide; ++x) v[x] = products[x];
  const uint32_t wordBytes = size & ~uint32_t{3};
  for (uint32_t i = 0; i < wordBytes; i += 4) {
    const uint32_t w = LoadLe32(input + i);
    const uint32_t o = LoadLe32(output + i) ^ v[w & 0xFF] ^ (v[(w >> 8) & 0xFF] << 8) ^
                       (v[(w >> 16) & 0xFF] << 16) ^ (v[w >> 24] << 24);
    StoreLe32(output + i, o);
  }
  for (uint32_t i = wordBytes; i < size; ++i) output[i] ^= uint8_t(v[input[i]]);
}

void MultiplyAddGf16Reference(const uint16_t* splitTables, uint16_t factor, uint32_t size, const uint8_t* input,
                              uint8_t* output) {
  const uint16_t* lowLow = splitTables;
  const uint16_t* lowHigh = splitTables + kTableEntries;
  const uint16_t* highHigh = splitTables + 2 * kTableEntries;
  const uint32_t fl = factor & 0xFF;
  const uint32_t fh = factor >> 8;
  uint32_t low[kTableSide];   // low[x] = f * x
  uint32_t high[kTableSide];  // high[x] = f * (x << 8)
  for (uint32_t x = 0; x < kTableSide; ++x) {
    low[x] = lowLow[fl * kTableSide + x] ^ lowHigh[x * kTableSide + fh];
    high[x] = lowHigh[fl * kTableSide + x] ^ highHigh[fh * kTableSide + x];
  }
  for (uint32_t i = 0; i + 4 <= size; i += 4) {
    const uint32_t w = LoadLe32(input + i);
    const uint32_t o = LoadLe32(output + i) ^ low[w & 0xFF] ^ high[(w >> 8) & 0xFF] ^
                       ((low[(w >> 16) & 0xFF] ^ high[w >> 24]) << 16);
    StoreLe32(output + i, o);
  }
}
