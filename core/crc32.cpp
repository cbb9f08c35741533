/*
 * Computes CRC-32 registers from tables built at compile time, picks the fastest loop the CPU can
 * run, and works out what runs of zero bytes do to a register. Registers go in and out raw,
 * without the final inversion, so one message can be fed over several calls. The zero-byte
 * matrices are derived from Crc32Table at first use and serve both CrcFeedZeros and the CrcWindow
 * constructor.
 */
#include "core/crc32.h"

#include <array>
#include <cassert>

#include "core/crc32_folding.h"

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t reg = i;
    // Eight shifts take one byte through the register. Entry 128 shifts down to 1 in seven steps;
    // the eighth drops that bit and leaves 0xEDB88320.
    for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ ((reg & 1) ? 0xEDB88320u : 0);
    table[i] = reg;
  }
  return table;
}

// Slicing-by-8 tables: slice[k][i] is entry i advanced through k further zero bytes. They let the
// bulk feed consume eight bytes per step; slice[0] is the standard table.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeSlices() {
  std::array<std::array<uint32_t, 256>, 8> slices{};
  slices[0] = MakeTable();
  for (int k = 1; k < 8; ++k) {
    for (int i = 0; i < 256; ++i) {
      uint32_t prev = slices[k - 1][i];
      slices[k][i] = (prev >> 8) ^ slices[0][prev & 0xFF];
    }
  }
  return slices;
}

constexpr auto kSlices = MakeSlices();

inline uint32_t AdvanceZeroByte(uint32_t reg) { return (reg >> 8) ^ Crc32Table[reg & 0xFF]; }

}  // namespace

const uint32_t Crc32Table[256] = {
#define ROW(i) kSlices[0][(i)], kSlices[0][(i) + 1], kSlices[0][(i) + 2], kSlices[0][(i) + 3]
#define ROWS16(i) ROW(i), ROW((i) + 4), ROW((i) + 8), ROW((i) + 12)
    ROWS16(0),   ROWS16(16),  ROWS16(32),  ROWS16(48),  ROWS16(64),  ROWS16(80),  ROWS16(96),  ROWS16(112),
    ROWS16(128), ROWS16(144), ROWS16(160), ROWS16(176), ROWS16(192), ROWS16(208), ROWS16(224), ROWS16(240),
#undef ROWS16
#undef ROW
};

uint32_t CrcFeedTable(uint32_t reg, const void* bytes, uint32_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (; count >= 8; count -= 8, p += 8) {
    // The register overlaps only the first four bytes. p[0] has seven more bytes behind it in this
    // step, hence slice 7, while p[7] has none and takes slice 0.
    uint32_t low = reg ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    reg = kSlices[7][low & 0xFF] ^ kSlices[6][(low >> 8) & 0xFF] ^ kSlices[5][(low >> 16) & 0xFF] ^
          kSlices[4][low >> 24] ^ kSlices[3][p[4]] ^ kSlices[2][p[5]] ^ kSlices[1][p[6]] ^ kSlices[0][p[7]];
  }
  for (; count > 0; --count, ++p) reg = Crc32Table[(reg ^ *p) & 0xFF] ^ (reg >> 8);
  return reg;
}

uint32_t CrcFeedOn(CrcPath path, uint32_t reg, std::span<const uint8_t> bytes) {
  assert(bytes.size() <= UINT32_MAX);
  const uint8_t* p = bytes.data();
  const auto count = uint32_t(bytes.size());
  switch (path) {
    case CrcPathTable:
      break;
    case CrcPathPclmul:
      return CrcFeedPclmul(reg, p, count);
    case CrcPathVpclmul:
      return CrcFeedVpclmul(reg, p, count);
  }
  return CrcFeedTable(reg, p, count);
}

uint32_t CrcFeed(uint32_t reg, std::span<const uint8_t> bytes) {
  static const CrcPath fastest = FastestCrcPath();
  return CrcFeedOn(fastest, reg, bytes);
}

CrcPath FastestCrcPath() {
  CrcPath fastest = CrcPathTable;
  // The last path that runs wins, so kCrcPaths has to list the paths from slowest to fastest.
  for (CrcPath path : kCrcPaths)
    if (CpuRunsCrcPath(path)) fastest = path;
  return fastest;
}

const char* CrcPathName(CrcPath path) {
  switch (path) {
    case CrcPathTable:
      return "table";
    case CrcPathPclmul:
      return "pclmul";
    case CrcPathVpclmul:
      return "vpclmul";
  }
  return "?";
}

// Feeding zero bytes is linear in the register, so n zero bytes are one 32x32 bit matrix over
// GF(2). Keeping the matrices for 2^k bytes makes any run of zeros cost at most 64 matrix steps.
namespace {

struct ZeroOperator {
  uint32_t column[32];  // image of register bit i

  uint32_t Apply(uint32_t reg) const {
    uint32_t result = 0;
    for (int i = 0; reg != 0; ++i, reg >>= 1) {
      if (reg & 1) result ^= column[i];
    }
    return result;
  }
};

struct ZeroPowers {
  ZeroOperator power[64];  // power[k] feeds 2^k zero bytes

  ZeroPowers() {
    for (int i = 0; i < 32; ++i) power[0].column[i] = AdvanceZeroByte(uint32_t{1} << i);
    for (int k = 1; k < 64; ++k) {
      // Feeding 2^(k-1) zeros twice feeds 2^k, so each column of the previous matrix goes through
      // that same matrix once more.
      for (int i = 0; i < 32; ++i) power[k].column[i] = power[k - 1].Apply(power[k - 1].column[i]);
    }
  }

  uint32_t Advance(uint32_t reg, uint64_t count) const {
    // A count of 5 is binary 101 and applies power[0] and power[2]; their order is free, as both
    // are powers of one matrix.
    for (int k = 0; count != 0; ++k, count >>= 1) {
      if (count & 1) reg = power[k].Apply(reg);
    }
    return reg;
  }
};

const ZeroPowers& Zeros() {
  static const ZeroPowers zeros;
  return zeros;
}

}  // namespace

uint32_t CrcFeedZeros(uint32_t reg, uint32_t count) { return Zeros().Advance(reg, count); }

CrcWindow::CrcWindow(uint64_t length) {
  const ZeroPowers& zeros = Zeros();
  for (uint32_t i = 0; i < 256; ++i) table[i] = zeros.Advance(Crc32Table[i], length);
  // A finished CRC is the register from a zero start xored with this mask: the all-ones start adds
  // its own advance through length zeros, and the final xor inverts the sum. For length 0 the mask
  // is 0.
  mask = ~zeros.Advance(0xFFFFFFFFu, length);
}
