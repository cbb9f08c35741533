// AVX-512 kernels. The byte-shuffle forms add the multiples of one input into up to
// kKernelOutputs outputs: every 64-byte vector of input is loaded (and rearranged) once and then
// multiplied by each factor in turn; they are those of multiply_x86.cpp on 64-byte vectors. The
// GFNI forms add the multiples of several inputs into several outputs, keeping the outputs' sums
// in registers. They multiply each byte by a bit matrix (GF2P8AFFINEQB); a Gf16 element needs
// four such products, one for each pair of input and output byte, so the kernel first gathers, in
// every 16-byte lane, the eight low bytes into the lane's first quadword and the eight high bytes
// into its second: with one matrix per quadword, two affine products then give all the low bytes
// and all the high bytes of the products, which a last shuffle interleaves back into elements.
// Tails are done with masked loads and stores, so the kernels cover the whole size.
#include "rs/multiply_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace {

using kernel_support::ForCount;
using kernel_support::kPrefetchAhead;
using kernel_support::PrefetchOutputs;

// The first n bytes of a 64-byte vector (all of it for n >= 64).
inline __mmask64 FirstBytes(uint32_t n) { return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1; }

__attribute__((target("avx512f,avx512bw"))) inline __m512i Load(const uint8_t* p, __mmask64 mask) {
  return _mm512_maskz_loadu_epi8(mask, p);
}

__attribute__((target("avx512f,avx512bw"))) inline void Store(uint8_t* p, __mmask64 mask, __m512i v) {
  _mm512_mask_storeu_epi8(p, mask, v);
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i Xor3(__m512i a, __m512i b, __m512i c) {
  return _mm512_ternarylogic_epi64(a, b, c, 0x96);
}

// The same 16 bytes in every lane. (The zero-masking form, since the plain one reads an undefined
// vector that g++ warns about.)
__attribute__((target("avx512f,avx512bw"))) inline __m512i EveryLane(__m128i lane) {
  return _mm512_maskz_broadcast_i32x4(0xFFFF, lane);
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i Table512(const uint8_t* table) {
  return EveryLane(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i LaneShuffle(const uint8_t (&order)[16]) {
  return EveryLane(_mm_loadu_si128(reinterpret_cast<const __m128i*>(order)));
}

constexpr __mmask64 kAllBytes = ~__mmask64{0};

template <uint32_t Count>
struct Gf8NibbleState {
  __m512i low[Count], high[Count];
  uint8_t* out[Count];
};

template <uint32_t Count>
__attribute__((target("avx512f,avx512bw"))) inline void Gf8Avx512Step(const Gf8NibbleState<Count>& s,
                                                                      const uint8_t* input, uint32_t at, __mmask64 m) {
  const __m512i mask = _mm512_set1_epi8(0x0F);
  const __m512i x = Load(input + at, m);
  const __m512i n0 = _mm512_and_si512(x, mask);
  const __m512i n1 = _mm512_and_si512(_mm512_srli_epi16(x, 4), mask);
  for (uint32_t i = 0; i < Count; ++i) {
    uint8_t* o = s.out[i] + at;
    Store(o, m, Xor3(Load(o, m), _mm512_shuffle_epi8(s.low[i], n0), _mm512_shuffle_epi8(s.high[i], n1)));
  }
}

template <uint32_t Count>
__attribute__((target("avx512f,avx512bw"))) void Gf8Avx512(const Gf8Nibbles* tables, uint32_t size,
                                                           const uint8_t* input, uint8_t* const* outputs) {
  Gf8NibbleState<Count> s;
  for (uint32_t i = 0; i < Count; ++i) {
    s.low[i] = Table512(tables[i].low);
    s.high[i] = Table512(tables[i].high);
    s.out[i] = outputs[i];
  }
  uint32_t at = 0;
  for (; size - at >= 128; at += 128) {
    Gf8Avx512Step(s, input, at, kAllBytes);
    Gf8Avx512Step(s, input, at + 64, kAllBytes);
  }
  for (; at < size; at += 64) Gf8Avx512Step(s, input, at, FirstBytes(size - at));
}

template <uint32_t Count>
struct Gf16NibbleState {
  __m512i low[Count][4], high[Count][4];
  uint8_t* out[Count];
};

// Two 64-byte vectors a and b per step, packed into low and high bytes as in the AVX2 kernel;
// ma and mb are the bytes of each that the step covers.
template <uint32_t Count>
__attribute__((target("avx512f,avx512bw"))) inline void Gf16Avx512Step(const Gf16NibbleState<Count>& s,
                                                                       const uint8_t* input, uint32_t at, __mmask64 ma,
                                                                       __mmask64 mb) {
  const __m512i byteMask = _mm512_set1_epi16(0x00FF);
  const __m512i mask = _mm512_set1_epi8(0x0F);
  const __m512i a = Load(input + at, ma);
  const __m512i b = Load(input + at + 64, mb);
  const __m512i lo = _mm512_packus_epi16(_mm512_and_si512(a, byteMask), _mm512_and_si512(b, byteMask));
  const __m512i hi = _mm512_packus_epi16(_mm512_srli_epi16(a, 8), _mm512_srli_epi16(b, 8));
  const __m512i n0 = _mm512_and_si512(lo, mask);
  const __m512i n1 = _mm512_and_si512(_mm512_srli_epi16(lo, 4), mask);
  const __m512i n2 = _mm512_and_si512(hi, mask);
  const __m512i n3 = _mm512_and_si512(_mm512_srli_epi16(hi, 4), mask);
  for (uint32_t i = 0; i < Count; ++i) {
    const __m512i* low = s.low[i];
    const __m512i* high = s.high[i];
    const __m512i productLow = Xor3(_mm512_xor_si512(_mm512_shuffle_epi8(low[0], n0), _mm512_shuffle_epi8(low[1], n1)),
                                    _mm512_shuffle_epi8(low[2], n2), _mm512_shuffle_epi8(low[3], n3));
    const __m512i productHigh =
        Xor3(_mm512_xor_si512(_mm512_shuffle_epi8(high[0], n0), _mm512_shuffle_epi8(high[1], n1)),
             _mm512_shuffle_epi8(high[2], n2), _mm512_shuffle_epi8(high[3], n3));
    uint8_t* o = s.out[i] + at;
    Store(o, ma, _mm512_xor_si512(Load(o, ma), _mm512_unpacklo_epi8(productLow, productHigh)));
    Store(o + 64, mb, _mm512_xor_si512(Load(o + 64, mb), _mm512_unpackhi_epi8(productLow, productHigh)));
  }
}

template <uint32_t Count>
__attribute__((target("avx512f,avx512bw"))) void Gf16Avx512(const Gf16Nibbles* tables, uint32_t size,
                                                            const uint8_t* input, uint8_t* const* outputs) {
  Gf16NibbleState<Count> s;
  for (uint32_t i = 0; i < Count; ++i) {
    for (int n = 0; n < 4; ++n) {
      s.low[i][n] = Table512(tables[i].low[n]);
      s.high[i][n] = Table512(tables[i].high[n]);
    }
    s.out[i] = outputs[i];
  }
  uint32_t at = 0;
  for (; size - at >= 128; at += 128) Gf16Avx512Step(s, input, at, kAllBytes, kAllBytes);
  const uint32_t rest = size - at;
  if (rest > 0) Gf16Avx512Step(s, input, at, FirstBytes(rest), rest > 64 ? FirstBytes(rest - 64) : 0);
}

// The matrix pair of a Gf16Affine starting at `first` (first for quadword 0, second for quadword
// 1) in every lane.
__attribute__((target("avx512f,avx512bw"))) inline __m512i LanePairs(const uint64_t* first) {
  return EveryLane(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first)));
}

template <uint32_t Count>
struct Gf8AffineState {
  __m512i matrix[Count];
  uint8_t* out[Count];
};

template <uint32_t Count>
__attribute__((target("avx512f,avx512bw,gfni"))) inline void Gf8GfniStep(const Gf8AffineState<Count>& s,
                                                                         const uint8_t* input, uint32_t at,
                                                                         __mmask64 m) {
  const __m512i x = Load(input + at, m);
  for (uint32_t i = 0; i < Count; ++i) {
    uint8_t* o = s.out[i] + at;
    Store(o, m, _mm512_xor_si512(Load(o, m), _mm512_gf2p8affine_epi64_epi8(x, s.matrix[i], 0)));
  }
}

template <uint32_t Count>
__attribute__((target("avx512f,avx512bw,gfni"))) void Gf8Gfni(const Gf8Affine* tables, uint32_t size,
                                                              const uint8_t* input, uint8_t* const* outputs) {
  Gf8AffineState<Count> s;
  for (uint32_t i = 0; i < Count; ++i) {
    s.matrix[i] = _mm512_set1_epi64(int64_t(tables[i].matrix));
    s.out[i] = outputs[i];
  }
  uint32_t at = 0;
  for (; size - at >= 128; at += 128) {
    Gf8GfniStep(s, input, at, kAllBytes);
    Gf8GfniStep(s, input, at + 64, kAllBytes);
  }
  for (; at < size; at += 64) Gf8GfniStep(s, input, at, FirstBytes(size - at));
}

// Quadword 0 of each lane holds low bytes and quadword 1 high bytes, so `same` makes the low and
// high bytes of the product from the bytes in place and `other` from the swapped bytes.
template <uint32_t Count>
struct Gf16AffineState {
  __m512i same[Count], other[Count];
  __m512i toHalves, toSwapped, toElements;
  uint8_t* out[Count];
};

template <uint32_t Count>
__attribute__((target("avx512f,avx512bw,gfni"))) inline void Gf16GfniStep(const Gf16AffineState<Count>& s,
                                                                          const uint8_t* input, uint32_t at,
                                                                          __mmask64 m) {
  const __m512i x = Load(input + at, m);
  const __m512i halves = _mm512_shuffle_epi8(x, s.toHalves);
  const __m512i swapped = _mm512_shuffle_epi8(x, s.toSwapped);
  for (uint32_t i = 0; i < Count; ++i) {
    const __m512i product = _mm512_xor_si512(_mm512_gf2p8affine_epi64_epi8(halves, s.same[i], 0),
                                             _mm512_gf2p8affine_epi64_epi8(swapped, s.other[i], 0));
    uint8_t* o = s.out[i] + at;
    Store(o, m, _mm512_xor_si512(Load(o, m), _mm512_shuffle_epi8(product, s.toElements)));
  }
}

template <uint32_t Count>
__attribute__((target("avx512f,avx512bw,gfni"))) void Gf16Gfni(const Gf16Affine* tables, uint32_t size,
                                                               const uint8_t* input, uint8_t* const* outputs) {
  Gf16AffineState<Count> s;
  for (uint32_t i = 0; i < Count; ++i) {
    s.same[i] = LanePairs(&tables[i].lowFromLow);
    s.other[i] = LanePairs(&tables[i].lowFromHigh);
    s.out[i] = outputs[i];
  }
  s.toHalves = LaneShuffle(kToHalves);
  s.toSwapped = LaneShuffle(kToSwappedHalves);
  s.toElements = LaneShuffle(kToElements);
  uint32_t at = 0;
  for (; size - at >= 128; at += 128) {
    Gf16GfniStep(s, input, at, kAllBytes);
    Gf16GfniStep(s, input, at + 64, kAllBytes);
  }
  for (; at < size; at += 64) Gf16GfniStep(s, input, at, FirstBytes(size - at));
}

// The sum forms hold the sums of up to kSumOutputs outputs for one 64-byte vector in registers
// while every input passes: per input, one load (and for Gf16 two shuffles) and then one affine
// product (Gf16: two) per output, the matrices taken from memory. The steps are inlined into
// their loops and take the tail with the same masked loads as every other vector: otherwise g++
// keeps the sums on the stack, which costs speed and, on Windows, alignment it cannot have.
__attribute__((target("avx512f,avx512bw,gfni"))) inline __m512i Product(__m512i x, const Gf8Affine& t) {
  __m512i matrix = _mm512_set1_epi64(int64_t(t.matrix));
#if defined(__clang__)
  // clang (14) folds the broadcast into the product as a memory operand whose displacement it
  // leaves unscaled, which the processor then scales by 8: the product would read another
  // table's matrix. Keeping the matrix in a register avoids the form.
  __asm__("" : "+v"(matrix));
#endif
  return _mm512_gf2p8affine_epi64_epi8(x, matrix, 0);
}

template <uint32_t Outputs>
__attribute__((target("avx512f,avx512bw,gfni"), always_inline)) inline void Gf8SumsStep(const Gf8Affine* tables,
                                                                                        uint32_t inputCount,
                                                                                        const uint8_t* const* inputs,
                                                                                        uint8_t* const* outputs,
                                                                                        uint32_t at, __mmask64 m) {
  __m512i sum[Outputs];
  for (uint32_t o = 0; o < Outputs; ++o) sum[o] = _mm512_setzero_si512();
  uint32_t i = 0;
  for (; i + 2 <= inputCount; i += 2, tables += size_t{2} * Outputs) {
    const __m512i x = Load(inputs[i] + at, m);
    const __m512i y = Load(inputs[i + 1] + at, m);
    for (uint32_t o = 0; o < Outputs; ++o)
      sum[o] = Xor3(sum[o], Product(x, tables[o]), Product(y, tables[Outputs + o]));
  }
  if (i < inputCount) {
    const __m512i x = Load(inputs[i] + at, m);
    for (uint32_t o = 0; o < Outputs; ++o) sum[o] = _mm512_xor_si512(sum[o], Product(x, tables[o]));
  }
  for (uint32_t o = 0; o < Outputs; ++o) {
    uint8_t* out = outputs[o] + at;
    Store(out, m, _mm512_xor_si512(Load(out, m), sum[o]));
  }
}

// Quadword 0 of each lane holds low bytes and quadword 1 high bytes, so the pair (lowFromLow,
// highFromHigh) makes the low and high bytes of the product from the bytes in place and the pair
// (lowFromHigh, highFromLow) from the swapped bytes. The sums stay in that order until the end.
struct Gf16Shuffles {
  __m512i toHalves, toSwapped, toElements;
};

// Two vectors per step, a and b (ma and mb the bytes of each it covers), so that each matrix
// loaded serves two products.
template <uint32_t Outputs>
__attribute__((target("avx512f,avx512bw,gfni"), always_inline)) inline void Gf16SumsStep(
    const Gf16Affine* tables, uint32_t inputCount, const uint8_t* const* inputs, uint8_t* const* outputs,
    const Gf16Shuffles& shuffles, uint32_t at, __mmask64 ma, __mmask64 mb) {
  __m512i sumA[Outputs], sumB[Outputs];
  for (uint32_t o = 0; o < Outputs; ++o) sumA[o] = sumB[o] = _mm512_setzero_si512();
  for (uint32_t i = 0; i < inputCount; ++i, tables += Outputs) {
    const __m512i a = Load(inputs[i] + at, ma);
    const __m512i b = Load(inputs[i] + at + 64, mb);
    const __m512i halvesA = _mm512_shuffle_epi8(a, shuffles.toHalves);
    const __m512i swappedA = _mm512_shuffle_epi8(a, shuffles.toSwapped);
    const __m512i halvesB = _mm512_shuffle_epi8(b, shuffles.toHalves);
    const __m512i swappedB = _mm512_shuffle_epi8(b, shuffles.toSwapped);
    for (uint32_t o = 0; o < Outputs; ++o) {
      const __m512i same = LanePairs(&tables[o].lowFromLow);
      const __m512i other = LanePairs(&tables[o].lowFromHigh);
      sumA[o] = Xor3(sumA[o], _mm512_gf2p8affine_epi64_epi8(halvesA, same, 0),
                     _mm512_gf2p8affine_epi64_epi8(swappedA, other, 0));
      sumB[o] = Xor3(sumB[o], _mm512_gf2p8affine_epi64_epi8(halvesB, same, 0),
                     _mm512_gf2p8affine_epi64_epi8(swappedB, other, 0));
    }
  }
  for (uint32_t o = 0; o < Outputs; ++o) {
    uint8_t* out = outputs[o] + at;
    Store(out, ma, _mm512_xor_si512(Load(out, ma), _mm512_shuffle_epi8(sumA[o], shuffles.toElements)));
    Store(out + 64, mb, _mm512_xor_si512(Load(out + 64, mb), _mm512_shuffle_epi8(sumB[o], shuffles.toElements)));
  }
}

template <uint32_t Outputs>
__attribute__((target("avx512f,avx512bw,gfni"))) void Gf8Sums(const Gf8Affine* tables, uint32_t inputCount,
                                                              uint32_t size, const uint8_t* const* inputs,
                                                              uint8_t* const* outputs) {
  for (uint32_t at = 0; at < size; at += 64) {
    if (size - at > kPrefetchAhead + 64) PrefetchOutputs<Outputs, 64>(outputs, at + kPrefetchAhead);
    Gf8SumsStep<Outputs>(tables, inputCount, inputs, outputs, at, FirstBytes(size - at));
  }
}

template <uint32_t Outputs>
__attribute__((target("avx512f,avx512bw,gfni"))) void Gf16Sums(const Gf16Affine* tables, uint32_t inputCount,
                                                               uint32_t size, const uint8_t* const* inputs,
                                                               uint8_t* const* outputs) {
  const Gf16Shuffles shuffles = {LaneShuffle(kToHalves), LaneShuffle(kToSwappedHalves), LaneShuffle(kToElements)};
  for (uint32_t at = 0; at < size; at += 128) {
    const uint32_t rest = size - at;
    if (rest > kPrefetchAhead + 128) PrefetchOutputs<Outputs, 128>(outputs, at + kPrefetchAhead);
    Gf16SumsStep<Outputs>(tables, inputCount, inputs, outputs, shuffles, at, FirstBytes(rest),
                          rest > 64 ? FirstBytes(rest - 64) : 0);
  }
}

}  // namespace

uint32_t MultiplyAddGf8Avx512(const Gf8Nibbles* tables, uint32_t count, uint32_t size, const uint8_t* input,
                              uint8_t* const* outputs) {
  ForCount<kKernelOutputs>(count, [&]<uint32_t N>() { Gf8Avx512<N>(tables, size, input, outputs); });
  return size;
}

uint32_t MultiplyAddGf16Avx512(const Gf16Nibbles* tables, uint32_t count, uint32_t size, const uint8_t* input,
                               uint8_t* const* outputs) {
  ForCount<kKernelOutputs>(count, [&]<uint32_t N>() { Gf16Avx512<N>(tables, size, input, outputs); });
  return size;
}

uint32_t MultiplyAddGf8Gfni(const Gf8Affine* tables, uint32_t count, uint32_t size, const uint8_t* input,
                            uint8_t* const* outputs) {
  ForCount<kKernelOutputs>(count, [&]<uint32_t N>() { Gf8Gfni<N>(tables, size, input, outputs); });
  return size;
}

uint32_t MultiplyAddGf16Gfni(const Gf16Affine* tables, uint32_t count, uint32_t size, const uint8_t* input,
                             uint8_t* const* outputs) {
  ForCount<kKernelOutputs>(count, [&]<uint32_t N>() { Gf16Gfni<N>(tables, size, input, outputs); });
  return size;
}

uint32_t MultiplyAddSumsGf8Gfni(const Gf8Affine* tables, uint32_t inputCount, uint32_t outputCount, uint32_t size,
                                const uint8_t* const* inputs, uint8_t* const* outputs) {
  ForCount<kSumOutputs>(outputCount, [&]<uint32_t N>() { Gf8Sums<N>(tables, inputCount, size, inputs, outputs); });
  return size;
}

uint32_t MultiplyAddSumsGf16Gfni(const Gf16Affine* tables, uint32_t inputCount, uint32_t outputCount, uint32_t size,
                                 const uint8_t* const* inputs, uint8_t* const* outputs) {
  ForCount<kSumOutputs>(outputCount, [&]<uint32_t N>() { Gf16Sums<N>(tables, inputCount, size, inputs, outputs); });
  return size;
}

#else  // not x86-64: never called, since no CPU reports these paths

uint32_t MultiplyAddGf8Avx512(const Gf8Nibbles*, uint32_t, uint32_t, const uint8_t*, uint8_t* const*) { return 0; }
uint32_t MultiplyAddGf16Avx512(const Gf16Nibbles*, uint32_t, uint32_t, const uint8_t*, uint8_t* const*) { return 0; }
uint32_t MultiplyAddSumsGf8Gfni(const Gf8Affine*, uint32_t, uint32_t, uint32_t, const uint8_t* const*,
                                uint8_t* const*) {
  return 0;
}
uint32_t MultiplyAddSumsGf16Gfni(const Gf16Affine*, uint32_t, uint32_t, uint32_t, const uint8_t* const*,
                                 uint8_t* const*) {
  return 0;
}

#endif
