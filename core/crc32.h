// CRC-32 (reflected polynomial 0xEDB88320, all-ones start and final xor) and the sliding window
// that keeps the CRC-32 of a fixed-length window current while it moves one byte at a time.
// Whole buffers are fed with carry-less multiplication where the CPU has it (checked once), else
// with tables; every path gives the same register.
#pragma once

#include <cstdint>
#include <span>

// Entry i is what a zero register becomes after one byte of value i. Read-only, built at compile time.
extern const uint32_t Crc32Table[256];

// The register after feeding the bytes (under 4 GiB). Start from 0xFFFFFFFF; the finished CRC is
// ~register.
uint32_t CrcFeed(uint32_t reg, std::span<const uint8_t> bytes);

// The ways CrcFeed can run: slicing-by-8 tables, folding 16-byte lanes with PCLMULQDQ, and
// folding 64-byte vectors with VPCLMULQDQ on AVX-512 registers.
enum CrcPath { CrcPathTable = 0, CrcPathPclmul = 1, CrcPathVpclmul = 2 };
constexpr CrcPath kCrcPaths[] = {CrcPathTable, CrcPathPclmul, CrcPathVpclmul};

// Whether this CPU (and this build) can run the path; the table path always runs.
bool CpuRunsCrcPath(CrcPath path);
// The path CrcFeed uses: the fastest this CPU runs.
CrcPath FastestCrcPath();
// "table", "pclmul" or "vpclmul".
const char* CrcPathName(CrcPath path);
// CrcFeed on a chosen path, which the CPU must run.
uint32_t CrcFeedOn(CrcPath path, uint32_t reg, std::span<const uint8_t> bytes);

// The register after feeding count zero bytes, without a buffer.
uint32_t CrcFeedZeros(uint32_t reg, uint32_t count);

// The finished CRC-32 of a buffer.
inline uint32_t Crc32Of(std::span<const uint8_t> bytes) { return ~CrcFeed(0xFFFFFFFFu, bytes); }

// What sliding a window of `length` bytes needs: table[i] is Crc32Table[i] advanced through
// length zero bytes; mask turns a finished value into register form and back.
struct CrcWindow {
  explicit CrcWindow(uint64_t length);

  uint32_t table[256];
  uint32_t mask;
};

// The same roll on the CRC-32 with the window's mask taken off (crc ^ window.mask), one table step
// shorter: a run of rolls takes the mask off once at its start and puts it back where a finished
// CRC-32 is wanted.
inline uint32_t CrcRollUnmasked(const CrcWindow& window, uint32_t unmasked, uint8_t outgoing, uint8_t incoming) {
  return window.table[outgoing] ^ Crc32Table[(unmasked ^ incoming) & 0xFF] ^ (unmasked >> 8);
}

// The finished CRC-32 of the window moved on by one byte: `crc` is that of b0..b(L-1), `outgoing`
// is b0 and `incoming` is bL.
inline uint32_t CrcRoll(const CrcWindow& window, uint32_t crc, uint8_t outgoing, uint8_t incoming) {
  return CrcRollUnmasked(window, crc ^ window.mask, outgoing, incoming) ^ window.mask;
}
