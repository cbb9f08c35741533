// CRC-32 by folding. Read as a polynomial over GF(2), a message M has the register M * x^32 mod P
// (the all-ones start being xored into its first four bytes), so any part of it may be replaced by
// something congruent modulo P. A 16-byte lane loaded little-endian holds the message bit by bit
// from its lowest bit, the lowest bit being the highest power: its first quadword H is the high
// half and its second L the low half. Moving the lane T bits further on multiplies it by x^T,
// which is H * (x^(T+64) mod P) + L * (x^T mod P): two carry-less products of 64 by 32 bits, whose
// sum fits a lane again and is xored into the lane T bits further on. Several lanes are folded side
// by side, then into one; the CRC of the bytes of that last lane, from a zero register, is the
// register after everything folded, and the table loop goes on from there.
#include "core/crc32_folding.h"

#include "core/crc32.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace {

constexpr uint64_t kPolynomial = 0x104C11DB7;  // x^32 + ..., the unreflected generator

// x^n mod P, unreflected.
constexpr uint64_t PowerOfX(uint32_t n) {
  uint64_t v = 1;
  for (uint32_t i = 0; i < n; ++i) {
    v <<= 1;
    if (v >> 32) v ^= kPolynomial;
  }
  return v;
}

constexpr uint64_t Reflect64(uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 64; ++i) r |= ((v >> i) & 1) << (63 - i);
  return r;
}

// The multipliers of H and L for a fold by T bits, reflected as the lanes are. A carry-less
// product of two reflected quadwords comes out one power of x short, hence T - 1.
struct FoldConstants {
  uint64_t high, low;
};

constexpr FoldConstants ForDistance(uint32_t bits) {
  return {Reflect64(PowerOfX(bits + 63)), Reflect64(PowerOfX(bits - 1))};
}

constexpr FoldConstants kFold16 = ForDistance(128);    // one lane on
constexpr FoldConstants kFold64 = ForDistance(512);    // four lanes on
constexpr FoldConstants kFold256 = ForDistance(2048);  // sixteen lanes on

__attribute__((target("pclmul"))) inline __m128i Constants128(FoldConstants k) {
  return _mm_set_epi64x(int64_t(k.low), int64_t(k.high));
}

__attribute__((target("pclmul"))) inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// lane * x^T, plus next.
__attribute__((target("pclmul"))) inline __m128i Fold128(__m128i lane, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11)), next);
}

__attribute__((target("avx512f,avx512bw,vpclmulqdq"))) inline __m512i Constants512(FoldConstants k) {
  return _mm512_set_epi64(int64_t(k.low), int64_t(k.high), int64_t(k.low), int64_t(k.high), int64_t(k.low),
                          int64_t(k.high), int64_t(k.low), int64_t(k.high));
}

__attribute__((target("avx512f,avx512bw,vpclmulqdq"))) inline __m512i Load512(const uint8_t* p) {
  return _mm512_loadu_si512(p);
}

__attribute__((target("avx512f,avx512bw,vpclmulqdq"))) inline __m512i Fold512(__m512i lanes, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(lanes, k, 0x00), _mm512_clmulepi64_epi128(lanes, k, 0x11),
                                   next, 0x96);
}

}  // namespace

bool CpuRunsCrcPath(CrcPath path) {
  __builtin_cpu_init();
  switch (path) {
    case CrcPathTable:
      return true;
    case CrcPathPclmul:
      return __builtin_cpu_supports("pclmul");
    case CrcPathVpclmul:
      return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("vpclmulqdq");
  }
  return false;
}

// Four lanes side by side for every 64 bytes, then one lane at a time.
__attribute__((target("pclmul"))) uint32_t CrcFeedPclmul(uint32_t reg, const uint8_t* p, uint32_t count) {
  if (count < 64) return CrcFeedTable(reg, p, count);
  __m128i lanes[4];
  lanes[0] = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(int(reg)));
  for (size_t i = 1; i < 4; ++i) lanes[i] = Load128(p + 16 * i);
  p += 64;
  count -= 64;
  const __m128i by64 = Constants128(kFold64);
  for (; count >= 64; p += 64, count -= 64)
    for (size_t i = 0; i < 4; ++i) lanes[i] = Fold128(lanes[i], by64, Load128(p + 16 * i));
  const __m128i by16 = Constants128(kFold16);
  __m128i lane = lanes[0];
  for (size_t i = 1; i < 4; ++i) lane = Fold128(lane, by16, lanes[i]);
  for (; count >= 16; p += 16, count -= 16) lane = Fold128(lane, by16, Load128(p));
  uint8_t folded[16];  // unaligned stores: not every ABI aligns the stack beyond 16 bytes
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), lane);
  return CrcFeedTable(CrcFeedTable(0, folded, 16), p, count);
}

// Four vectors (sixteen lanes) side by side for every 256 bytes, then one vector at a time; the
// lanes of the last vector and the tail go through the 16-byte fold.
__attribute__((target("avx512f,avx512bw,vpclmulqdq,pclmul"))) uint32_t CrcFeedVpclmul(uint32_t reg, const uint8_t* p,
                                                                                      uint32_t count) {
  if (count < 256) return CrcFeedPclmul(reg, p, count);
  __m512i vectors[4];
  vectors[0] = _mm512_xor_si512(Load512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(int(reg))));
  for (size_t i = 1; i < 4; ++i) vectors[i] = Load512(p + 64 * i);
  p += 256;
  count -= 256;
  const __m512i by256 = Constants512(kFold256);
  for (; count >= 256; p += 256, count -= 256)
    for (size_t i = 0; i < 4; ++i) vectors[i] = Fold512(vectors[i], by256, Load512(p + 64 * i));
  const __m512i by64 = Constants512(kFold64);
  __m512i vector = vectors[0];
  for (size_t i = 1; i < 4; ++i) vector = Fold512(vector, by64, vectors[i]);
  for (; count >= 64; p += 64, count -= 64) vector = Fold512(vector, by64, Load512(p));
  uint8_t folded[64];
  _mm512_storeu_si512(folded, vector);
  return CrcFeedPclmul(CrcFeedPclmul(0, folded, 64), p, count);
}

#else  // not x86-64: only the table loop runs

bool CpuRunsCrcPath(CrcPath path) { return path == CrcPathTable; }
uint32_t CrcFeedPclmul(uint32_t reg, const uint8_t* p, uint32_t count) { return CrcFeedTable(reg, p, count); }
uint32_t CrcFeedVpclmul(uint32_t reg, const uint8_t* p, uint32_t count) { return CrcFeedTable(reg, p, count); }

#endif
