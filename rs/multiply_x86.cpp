// Byte-shuffle kernels: a 16-entry table lookup per nibble (PSHUFB) replaces the 256-entry table
// of the reference loop. A Gf8 byte is the XOR of the products of its two nibbles. A Gf16 element
// is split into its low and high bytes first, so that each of its four nibbles can be looked up in
// two tables (the low and the high byte of the partial product), and the bytes are interleaved
// back afterwards. The GFNI kernels on 256-bit registers, for CPUs with GFNI but no AVX-512, are
// those of multiply_avx512.cpp on 32-byte vectors.
#include "rs/multiply_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>

namespace {

using kernel_support::ForCount;
using kernel_support::kPrefetchAhead;
using kernel_support::PrefetchOutputs;

// Asks for every instruction set that the kernels of the path are compiled with, since running one
// without its set raises an illegal-instruction fault. PathGfni therefore needs three answers, and
// a CPU with GFNI but no AVX-512 gets PathGfniAvx2 at best.
bool DetectPath(MultiplyPath path) {
  // Fills the data that __builtin_cpu_supports reads. It matters when this runs during static
  // initialization, before the runtime's own setup, and repeating it does no harm.
  __builtin_cpu_init();
  switch (path) {
    case PathReference:
      return true;
    case PathSsse3:
      return __builtin_cpu_supports("ssse3");
    case PathAvx2:
      return __builtin_cpu_supports("avx2");
    case PathGfniAvx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("gfni");
    case PathAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    case PathGfni:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("gfni");
  }
  return false;
}

// Bit p tells whether this CPU runs path p.
uint32_t DetectPaths() {
  // The enum values serve as bit numbers: a CPU with SSSE3 and AVX2 but nothing newer sets bits 0,
  // 1 and 2, which gives 7. A new path must keep its value below 32.
  uint32_t runs = 0;
  for (MultiplyPath path : kMultiplyPaths) runs |= uint32_t{DetectPath(path)} << path;
  return runs;
}

uint32_t PathsThisCpuRuns() {
  // A function-local static is initialized once, on the first call, even when several threads
  // arrive together; later calls just read the mask.
  static const uint32_t runs = DetectPaths();
  return runs;
}

// The aligned load faults on an address that is not a multiple of 16. The nibble structs declare
// their arrays alignas(16), and each row of a [4][16] array starts 16 bytes after the last, so
// every table in them qualifies.
__attribute__((target("ssse3"))) inline __m128i LoadTable128(const uint8_t* table) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(table));
}

// Puts the same 16 entries into both 128-bit lanes, because the 256-bit byte shuffle looks each
// index up in its own lane only.
__attribute__((target("avx2"))) inline __m256i LoadTable256(const uint8_t* table) {
  return _mm256_broadcastsi128_si256(LoadTable128(table));
}

// Data buffers may have any address, so loads and stores of them are the unaligned kind, unlike
// those of the tables.
__attribute__((target("ssse3"))) inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("ssse3"))) inline void Store128(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

__attribute__((target("avx2"))) inline __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline void Store256(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// One 16-byte step of the Gf8 kernel: 16 elements.
__attribute__((target("ssse3"))) inline void Gf8Step128(__m128i low, __m128i high, const uint8_t* input,
                                                        uint8_t* output) {
  const __m128i mask = _mm_set1_epi8(0x0F);
  const __m128i x = Load128(input);
  // There is no shift of single bytes, so the 16-bit shift drags bits of the neighbouring byte in
  // and the mask drops them. The mask also clears bit 7 of each index, which would otherwise make
  // the shuffle return 0. For x = 0xA7 the result is low[7] ^ high[10].
  const __m128i product = _mm_xor_si128(_mm_shuffle_epi8(low, _mm_and_si128(x, mask)),
                                        _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(x, 4), mask)));
  Store128(output, _mm_xor_si128(Load128(output), product));
}

// Gf8Step128 on 32 elements; both lanes of low and high must hold the same table, as LoadTable256
// leaves them.
__attribute__((target("avx2"))) inline void Gf8Step256(__m256i low, __m256i high, const uint8_t* input,
                                                       uint8_t* output) {
  const __m256i mask = _mm256_set1_epi8(0x0F);
  const __m256i x = Load256(input);
  const __m256i product = _mm256_xor_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(x, mask)),
                                           _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(x, 4), mask)));
  Store256(output, _mm256_xor_si256(Load256(output), product));
}

// The eight nibble tables of one factor, indexed by nibble number as in Gf16Nibbles and loaded
// once per call rather than once per step.
struct Gf16Tables128 {
  __m128i low[4];
  __m128i high[4];
};

// One 32-byte step of the Gf16 kernel: 16 elements. Packing gathers the low bytes of both halves
// into one vector and the high bytes into another; the products' low and high bytes come out in
// the same order, and interleaving them restores the little-endian elements of each half.
__attribute__((target("ssse3"))) inline void Gf16Step128(const Gf16Tables128& t, const uint8_t* input,
                                                         uint8_t* output) {
  const __m128i byteMask = _mm_set1_epi16(0x00FF);
  const __m128i mask = _mm_set1_epi8(0x0F);
  const __m128i a = Load128(input);
  const __m128i b = Load128(input + 16);
  // Packing saturates 16-bit values to 0..255, so the high byte has to be masked off first:
  // element 0x1234 becomes 0x0034 and packs to 0x34, where unmasked it would pack to 0xFF. The
  // logical shift below does the same for the high bytes, leaving 0x12.
  const __m128i lo = _mm_packus_epi16(_mm_and_si128(a, byteMask), _mm_and_si128(b, byteMask));
  const __m128i hi = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
  const __m128i n0 = _mm_and_si128(lo, mask);
  const __m128i n1 = _mm_and_si128(_mm_srli_epi16(lo, 4), mask);
  const __m128i n2 = _mm_and_si128(hi, mask);
  const __m128i n3 = _mm_and_si128(_mm_srli_epi16(hi, 4), mask);
  // The product of an element is the XOR of the products of its four nibbles. For 0x1234 the
  // indices are n0 = 4, n1 = 3, n2 = 2 and n3 = 1, so its low byte is low[0][4] ^ low[1][3] ^
  // low[2][2] ^ low[3][1], and its high byte comes from the same indices in the high tables.
  const __m128i productLow =
      _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(t.low[0], n0), _mm_shuffle_epi8(t.low[1], n1)),
                    _mm_xor_si128(_mm_shuffle_epi8(t.low[2], n2), _mm_shuffle_epi8(t.low[3], n3)));
  const __m128i productHigh =
      _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(t.high[0], n0), _mm_shuffle_epi8(t.high[1], n1)),
                    _mm_xor_si128(_mm_shuffle_epi8(t.high[2], n2), _mm_shuffle_epi8(t.high[3], n3)));
  // Bytes 0 to 7 of the packed vectors came from a and bytes 8 to 15 from b, so the low unpack
  // belongs to the first 16 output bytes and the high unpack to the next 16.
  Store128(output, _mm_xor_si128(Load128(output), _mm_unpacklo_epi8(productLow, productHigh)));
  Store128(output + 16, _mm_xor_si128(Load128(output + 16), _mm_unpackhi_epi8(productLow, productHigh)));
}

// Gf16Tables128 with each table repeated in both lanes; its low lanes alone therefore form a valid
// Gf16Tables128.
struct Gf16Tables256 {
  __m256i low[4];
  __m256i high[4];
};

// The same as Gf16Step128 on 64 bytes. Packs and unpacks work within 128-bit lanes, so each lane
// of the results holds the elements of the same lane of the input.
__attribute__((target("avx2"))) inline void Gf16Step256(const Gf16Tables256& t, const uint8_t* input, uint8_t* output) {
  const __m256i byteMask = _mm256_set1_epi16(0x00FF);
  const __m256i mask = _mm256_set1_epi8(0x0F);
  const __m256i a = Load256(input);
  const __m256i b = Load256(input + 32);
  const __m256i lo = _mm256_packus_epi16(_mm256_and_si256(a, byteMask), _mm256_and_si256(b, byteMask));
  const __m256i hi = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
  const __m256i n0 = _mm256_and_si256(lo, mask);
  const __m256i n1 = _mm256_and_si256(_mm256_srli_epi16(lo, 4), mask);
  const __m256i n2 = _mm256_and_si256(hi, mask);
  const __m256i n3 = _mm256_and_si256(_mm256_srli_epi16(hi, 4), mask);
  const __m256i productLow =
      _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(t.low[0], n0), _mm256_shuffle_epi8(t.low[1], n1)),
                       _mm256_xor_si256(_mm256_shuffle_epi8(t.low[2], n2), _mm256_shuffle_epi8(t.low[3], n3)));
  const __m256i productHigh =
      _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(t.high[0], n0), _mm256_shuffle_epi8(t.high[1], n1)),
                       _mm256_xor_si256(_mm256_shuffle_epi8(t.high[2], n2), _mm256_shuffle_epi8(t.high[3], n3)));
  // After packing, the quarters are in the order a's low lane, b's low lane, a's high lane, b's
  // high lane. The low unpack takes the first quarter of each lane, which gives back exactly a's
  // elements in order, and the high unpack b's. That is why no permute across lanes is needed.
  Store256(output, _mm256_xor_si256(Load256(output), _mm256_unpacklo_epi8(productLow, productHigh)));
  Store256(output + 32, _mm256_xor_si256(Load256(output + 32), _mm256_unpackhi_epi8(productLow, productHigh)));
}

// The matrix pair of a Gf16Affine starting at `first` (first for quadword 0, second for quadword
// 1) in both lanes.
__attribute__((target("avx2"))) inline __m256i LanePairs256(const uint64_t* first) {
  // Reads two neighbouring fields through a pointer to the first, so it depends on the field order
  // of Gf16Affine: starting at lowFromLow it picks up highFromHigh as well, and starting at
  // lowFromHigh it picks up highFromLow. Reordering the fields would silently give wrong products.
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first)));
}

// The shuffle constants are plain byte arrays with no alignment promised, hence the unaligned
// load; both lanes get the same order because the shuffle works within lanes.
__attribute__((target("avx2"))) inline __m256i LaneShuffle256(const uint8_t (&order)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(order)));
}

// GF2P8AFFINEQB on 32-byte vectors: the same products as the AVX-512 GFNI kernels, one output at
// a time, two vectors per step.
__attribute__((target("avx2,gfni"))) inline void Gf8GfniStep256(const __m256i& matrix, const uint8_t* input,
                                                                uint8_t* output) {
  // The matrix is repeated in all four quadwords, as each quadword of data uses the one at its own
  // position. The last argument is a constant XORed onto each result byte; zero leaves the plain
  // product.
  Store256(output, _mm256_xor_si256(Load256(output), _mm256_gf2p8affine_epi64_epi8(Load256(input), matrix, 0)));
}

// Everything Gf16GfniStep256 needs for one factor, set up once before the loop. same holds
// lowFromLow and highFromHigh, other holds lowFromHigh and highFromLow, in quadwords 0 and 1 of
// each lane.
struct Gf16Gfni256 {
  __m256i same, other;  // the matrices for the bytes in place and for the swapped bytes
  __m256i toHalves, toSwapped, toElements;
};

__attribute__((target("avx2,gfni"))) inline void Gf16GfniStep256(const Gf16Gfni256& t, const uint8_t* input,
                                                                 uint8_t* output) {
  const __m256i x = Load256(input);
  // In each lane, the first term gives lowFromLow * l in quadword 0 and highFromHigh * h in
  // quadword 1. The second term sees the bytes swapped and gives lowFromHigh * h and highFromLow *
  // l. Their XOR thus has the products' low bytes in quadword 0 and their high bytes in quadword
  // 1, which toElements interleaves again.
  const __m256i product =
      _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(_mm256_shuffle_epi8(x, t.toHalves), t.same, 0),
                       _mm256_gf2p8affine_epi64_epi8(_mm256_shuffle_epi8(x, t.toSwapped), t.other, 0));
  Store256(output, _mm256_xor_si256(Load256(output), _mm256_shuffle_epi8(product, t.toElements)));
}

// Two 32-byte steps at a time, then one more if it fits; returns the length done.
template <auto Step, typename Tables>
__attribute__((target("avx2,gfni"))) inline uint32_t GfniSteps256(const Tables& tables, uint32_t size,
                                                                  const uint8_t* input, uint8_t* output) {
  uint32_t done = 0;
  // done never exceeds size, so the unsigned difference cannot wrap, while done + 64 could for a
  // size close to 2^32. For size 100 this loop does 64 bytes and the step after it 32, which
  // returns 96 and leaves 4 bytes to the caller.
  for (; size - done >= 64; done += 64) {
    Step(tables, input + done, output + done);
    Step(tables, input + done + 32, output + done + 32);
  }
  if (size - done >= 32) {
    Step(tables, input + done, output + done);
    done += 32;
  }
  return done;
}

// GF2P8AFFINEQB on 32-byte vectors: the sum forms of multiply_avx512.cpp for CPUs with GFNI but
// no AVX-512, one 32-byte vector a step. The 256-bit sum forms take at most kOutputs256 outputs at
// a time, about as many sums as the sixteen registers hold beside the inputs, their
// rearrangements and the tables.
constexpr uint32_t kOutputs256 = 4;

// tables[i * stride + o] belongs to input i and output o.
template <uint32_t Outputs>
__attribute__((target("avx2,gfni"), always_inline)) inline void Gf8SumsStep256(const Gf8Affine* tables, uint32_t stride,
                                                                               uint32_t inputCount,
                                                                               const uint8_t* const* inputs,
                                                                               uint8_t* const* outputs, uint32_t at) {
  // The sums start at zero instead of at the output's bytes, so the outputs are first loaded when
  // all inputs have been added, and the registers are free for sums until then.
  __m256i sum[Outputs];
  for (uint32_t o = 0; o < Outputs; ++o) sum[o] = _mm256_setzero_si256();
  // stride is the number of outputs of the whole call, which can be more than Outputs. With 6
  // outputs, the group of the last two starts at tables + 4 and each input moves it on by 6, so
  // input 1 uses entries 10 and 11.
  for (uint32_t i = 0; i < inputCount; ++i, tables += stride) {
    const __m256i x = Load256(inputs[i] + at);
    for (uint32_t o = 0; o < Outputs; ++o) {
      sum[o] =
          _mm256_xor_si256(sum[o], _mm256_gf2p8affine_epi64_epi8(x, _mm256_set1_epi64x(int64_t(tables[o].matrix)), 0));
    }
  }
  for (uint32_t o = 0; o < Outputs; ++o) Store256(outputs[o] + at, _mm256_xor_si256(Load256(outputs[o] + at), sum[o]));
}

// The byte orders are the same for every factor, so they are kept apart from the matrices and
// passed by reference to each step.
struct Gf16Shuffles256 {
  __m256i toHalves, toSwapped, toElements;
};

template <uint32_t Outputs>
__attribute__((target("avx2,gfni"), always_inline)) inline void Gf16SumsStep256(
    const Gf16Affine* tables, uint32_t stride, uint32_t inputCount, const uint8_t* const* inputs,
    uint8_t* const* outputs, const Gf16Shuffles256& shuffles, uint32_t at) {
  __m256i sum[Outputs];
  for (uint32_t o = 0; o < Outputs; ++o) sum[o] = _mm256_setzero_si256();
  for (uint32_t i = 0; i < inputCount; ++i, tables += stride) {
    const __m256i x = Load256(inputs[i] + at);
    // Both arrangements are made once per input and shared by all outputs, so an extra output
    // costs two affine products but no further shuffles of the input.
    const __m256i halves = _mm256_shuffle_epi8(x, shuffles.toHalves);
    const __m256i swapped = _mm256_shuffle_epi8(x, shuffles.toSwapped);
    for (uint32_t o = 0; o < Outputs; ++o) {
      // The sums stay in the order of halves, low bytes in quadword 0 of each lane. Shuffling
      // bytes and XOR can change places, so one toElements per output after the last input does
      // the work of one per input.
      sum[o] = _mm256_xor_si256(
          sum[o], _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(halves, LanePairs256(&tables[o].lowFromLow), 0),
                                   _mm256_gf2p8affine_epi64_epi8(swapped, LanePairs256(&tables[o].lowFromHigh), 0)));
    }
  }
  for (uint32_t o = 0; o < Outputs; ++o) {
    uint8_t* out = outputs[o] + at;
    Store256(out, _mm256_xor_si256(Load256(out), _mm256_shuffle_epi8(sum[o], shuffles.toElements)));
  }
}

// Walks the buffers in 32-byte steps and sums all inputs at one offset before going on to the
// next. Up to 31 bytes at the end are left undone, which the returned length tells the caller.
template <uint32_t Outputs>
__attribute__((target("avx2,gfni"))) uint32_t Gf8Sums256(const Gf8Affine* tables, uint32_t stride, uint32_t inputCount,
                                                         uint32_t size, const uint8_t* const* inputs,
                                                         uint8_t* const* outputs) {
  uint32_t at = 0;
  for (; size - at >= 32; at += 32) {
    // One request per 64 bytes, so every second step. The bound keeps the requested bytes inside
    // the outputs: for size 1024 the last request is made at 640, for bytes 896 to 959, since at
    // 704 exactly 320 bytes remain and the test fails.
    if (at % 64 == 0 && size - at > kPrefetchAhead + 64) PrefetchOutputs<Outputs, 64>(outputs, at + kPrefetchAhead);
    Gf8SumsStep256<Outputs>(tables, stride, inputCount, inputs, outputs, at);
  }
  return at;
}

// The length returned is a multiple of 32, so no element is split, and with a size that is a
// multiple of 4 the remainder is one too, as the table form requires.
template <uint32_t Outputs>
__attribute__((target("avx2,gfni"))) uint32_t Gf16Sums256(const Gf16Affine* tables, uint32_t stride,
                                                          uint32_t inputCount, uint32_t size,
                                                          const uint8_t* const* inputs, uint8_t* const* outputs) {
  const Gf16Shuffles256 shuffles = {LaneShuffle256(kToHalves), LaneShuffle256(kToSwappedHalves),
                                    LaneShuffle256(kToElements)};
  uint32_t at = 0;
  for (; size - at >= 32; at += 32) {
    if (at % 64 == 0 && size - at > kPrefetchAhead + 64) PrefetchOutputs<Outputs, 64>(outputs, at + kPrefetchAhead);
    Gf16SumsStep256<Outputs>(tables, stride, inputCount, inputs, outputs, shuffles, at);
  }
  return at;
}

// The byte-shuffle sum forms on 32-byte vectors, for CPUs with AVX2 but no GFNI: the nibbles of
// each input vector are split out once, and each output's sums gather the lookups of all inputs
// in its nibble tables, which are taken from memory.
template <uint32_t Outputs>
__attribute__((target("avx2"), always_inline)) inline void Gf8ShuffleSumsStep256(const Gf8Nibbles* tables,
                                                                                 uint32_t stride, uint32_t inputCount,
                                                                                 const uint8_t* const* inputs,
                                                                                 uint8_t* const* outputs, uint32_t at) {
  const __m256i mask = _mm256_set1_epi8(0x0F);
  __m256i sum[Outputs];
  for (uint32_t o = 0; o < Outputs; ++o) sum[o] = _mm256_setzero_si256();
  for (uint32_t i = 0; i < inputCount; ++i, tables += stride) {
    const __m256i x = Load256(inputs[i] + at);
    // The nibbles depend on the input alone, so they are split here, outside the loop over the
    // outputs. n0 indexes the low tables and n1 the high ones.
    const __m256i n0 = _mm256_and_si256(x, mask);
    const __m256i n1 = _mm256_and_si256(_mm256_srli_epi16(x, 4), mask);
    for (uint32_t o = 0; o < Outputs; ++o) {
      // The tables of every input and output pair are too many for the sixteen registers: 16
      // inputs and 4 outputs already have 128. They are broadcast from memory at each use, through
      // LoadTable256 and so with its alignment rule.
      sum[o] = _mm256_xor_si256(sum[o], _mm256_xor_si256(_mm256_shuffle_epi8(LoadTable256(tables[o].low), n0),
                                                         _mm256_shuffle_epi8(LoadTable256(tables[o].high), n1)));
    }
  }
  for (uint32_t o = 0; o < Outputs; ++o) Store256(outputs[o] + at, _mm256_xor_si256(Load256(outputs[o] + at), sum[o]));
}

// 64 bytes a step, packed into low and high bytes as in Gf16Step256; the sums of the products' low
// and high bytes are interleaved back into elements once, at the end.
template <uint32_t Outputs>
__attribute__((target("avx2"), always_inline)) inline void Gf16ShuffleSumsStep256(const Gf16Nibbles* tables,
                                                                                  uint32_t stride, uint32_t inputCount,
                                                                                  const uint8_t* const* inputs,
                                                                                  uint8_t* const* outputs,
                                                                                  uint32_t at) {
  const __m256i byteMask = _mm256_set1_epi16(0x00FF);
  const __m256i mask = _mm256_set1_epi8(0x0F);
  // Each output needs two sums, because the low and the high bytes of the products come from
  // different tables; four outputs thus keep eight running sums.
  __m256i sumLow[Outputs], sumHigh[Outputs];
  for (uint32_t o = 0; o < Outputs; ++o) sumLow[o] = sumHigh[o] = _mm256_setzero_si256();
  for (uint32_t i = 0; i < inputCount; ++i, tables += stride) {
    const __m256i a = Load256(inputs[i] + at);
    const __m256i b = Load256(inputs[i] + at + 32);
    const __m256i lo = _mm256_packus_epi16(_mm256_and_si256(a, byteMask), _mm256_and_si256(b, byteMask));
    const __m256i hi = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
    // n[k] is nibble k of the elements, counted from the lowest, and so matches low[k] and high[k]
    // in the loop below.
    const __m256i n[4] = {_mm256_and_si256(lo, mask), _mm256_and_si256(_mm256_srli_epi16(lo, 4), mask),
                          _mm256_and_si256(hi, mask), _mm256_and_si256(_mm256_srli_epi16(hi, 4), mask)};
    for (uint32_t o = 0; o < Outputs; ++o) {
      for (uint32_t k = 0; k < 4; ++k) {
        // Adds nibble k's share to both sums in packed order. The order is the same for every
        // input, so the shares can be added up before anything is interleaved.
        sumLow[o] = _mm256_xor_si256(sumLow[o], _mm256_shuffle_epi8(LoadTable256(tables[o].low[k]), n[k]));
        sumHigh[o] = _mm256_xor_si256(sumHigh[o], _mm256_shuffle_epi8(LoadTable256(tables[o].high[k]), n[k]));
      }
    }
  }
  for (uint32_t o = 0; o < Outputs; ++o) {
    uint8_t* out = outputs[o] + at;
    // As in Gf16Step256, the low unpack yields the elements of the first 32 bytes and the high
    // unpack those of the next 32. Swapping the two would exchange the halves of every 64-byte
    // step.
    Store256(out, _mm256_xor_si256(Load256(out), _mm256_unpacklo_epi8(sumLow[o], sumHigh[o])));
    Store256(out + 32, _mm256_xor_si256(Load256(out + 32), _mm256_unpackhi_epi8(sumLow[o], sumHigh[o])));
  }
}

// The same walk as Gf8Sums256, with the shuffle step in place of the affine one; it too stops
// short of a last piece under 32 bytes.
template <uint32_t Outputs>
__attribute__((target("avx2"))) uint32_t Gf8ShuffleSums256(const Gf8Nibbles* tables, uint32_t stride,
                                                           uint32_t inputCount, uint32_t size,
                                                           const uint8_t* const* inputs, uint8_t* const* outputs) {
  uint32_t at = 0;
  for (; size - at >= 32; at += 32) {
    if (at % 64 == 0 && size - at > kPrefetchAhead + 64) PrefetchOutputs<Outputs, 64>(outputs, at + kPrefetchAhead);
    Gf8ShuffleSumsStep256<Outputs>(tables, stride, inputCount, inputs, outputs, at);
  }
  return at;
}

template <uint32_t Outputs>
__attribute__((target("avx2"))) uint32_t Gf16ShuffleSums256(const Gf16Nibbles* tables, uint32_t stride,
                                                            uint32_t inputCount, uint32_t size,
                                                            const uint8_t* const* inputs, uint8_t* const* outputs) {
  // A step packs two vectors together, so it takes 64 bytes and there is no 32-byte step for a
  // remainder. For size 100 this returns 64 and leaves 36 bytes to the caller.
  uint32_t at = 0;
  for (; size - at >= 64; at += 64) {
    // at grows by 64 here, so each step asks for a new stretch and the alignment test of the
    // 32-byte loops is not needed.
    if (size - at > kPrefetchAhead + 64) PrefetchOutputs<Outputs, 64>(outputs, at + kPrefetchAhead);
    Gf16ShuffleSumsStep256<Outputs>(tables, stride, inputCount, inputs, outputs, at);
  }
  return at;
}

// Runs sums<N> over the outputs kOutputs256 at a time; returns the length done.
template <typename Tables, typename Sums>
uint32_t InOutputGroups256(const Tables* tables, uint32_t outputCount, uint8_t* const* outputs, Sums sums) {
  // Each group runs over the full size and stops at a point that depends on size alone, so all
  // groups return the same length and the last one can stand for them all. With no outputs nothing
  // runs and the result is 0.
  uint32_t done = 0;
  for (uint32_t first = 0; first < outputCount; first += kOutputs256) {
    // ForCount turns the run-time group size into the template argument N, so that the step's
    // loops over outputs have a fixed length. Six outputs run as N = 4 and then N = 2, eight as 4
    // and 4; each group reads all inputs again.
    ForCount<kOutputs256>(std::min(kOutputs256, outputCount - first),
                          [&]<uint32_t N>() { done = sums.template operator()<N>(tables + first, outputs + first); });
  }
  return done;
}

}  // namespace

// The paths are listed slowest first. Where both run, GFNI is about 1.7 times as fast as the
// AVX-512 shuffles on both fields while the buffers stay in cache (one affine product per Gf8
// vector against two shuffles).
MultiplyPath FastestMultiplyPath() {
  // The loop does not stop at a match, so the last supported entry of kMultiplyPaths wins and the
  // order of that list decides. A CPU with AVX2 and AVX-512BW but no GFNI ends at PathAvx512.
  // PathReference is supported everywhere, so there is always a result.
  MultiplyPath fastest = PathReference;
  for (MultiplyPath path : kMultiplyPaths)
    if (CpuRunsMultiplyPath(path)) fastest = path;
  return fastest;
}

// Tests the bit that DetectPaths set for this path; after the first call this costs no CPU query.
bool CpuRunsMultiplyPath(MultiplyPath path) { return (PathsThisCpuRuns() >> path) & 1; }

__attribute__((target("ssse3"))) uint32_t MultiplyAddGf8Ssse3(const Gf8Nibbles& nibbles, uint32_t size,
                                                              const uint8_t* input, uint8_t* output) {
  const __m128i low = LoadTable128(nibbles.low);
  const __m128i high = LoadTable128(nibbles.high);
  uint32_t done = 0;
  // Leaves at most 15 bytes. A size under 16 returns 0, and the caller does the whole buffer with
  // the table form.
  for (; size - done >= 16; done += 16) Gf8Step128(low, high, input + done, output + done);
  return done;
}

__attribute__((target("avx2"))) uint32_t MultiplyAddGf8Avx2(const Gf8Nibbles& nibbles, uint32_t size,
                                                            const uint8_t* input, uint8_t* output) {
  const __m256i low = LoadTable256(nibbles.low);
  const __m256i high = LoadTable256(nibbles.high);
  uint32_t done = 0;
  // The steps shrink from 64 to 32 to 16 bytes, so at most 15 are left: size 127 is done as 64 +
  // 32 + 16 = 112, with 15 for the caller.
  for (; size - done >= 64; done += 64) {
    Gf8Step256(low, high, input + done, output + done);
    Gf8Step256(low, high, input + done + 32, output + done + 32);
  }
  if (size - done >= 32) {
    Gf8Step256(low, high, input + done, output + done);
    done += 32;
  }
  if (size - done >= 16) {
    // Both lanes hold the same table, so the low lane is just what the 16-byte step expects, and
    // the cast merely reinterprets the register.
    Gf8Step128(_mm256_castsi256_si128(low), _mm256_castsi256_si128(high), input + done, output + done);
    done += 16;
  }
  return done;
}

__attribute__((target("ssse3"))) uint32_t MultiplyAddGf16Ssse3(const Gf16Nibbles& nibbles, uint32_t size,
                                                               const uint8_t* input, uint8_t* output) {
  Gf16Tables128 tables;
  for (int n = 0; n < 4; ++n) {
    tables.low[n] = LoadTable128(nibbles.low[n]);
    tables.high[n] = LoadTable128(nibbles.high[n]);
  }
  uint32_t done = 0;
  // Gf16Step128 packs two 16-byte vectors into one, so 32 bytes is the smallest step and a
  // remainder of 16 is left to the caller.
  for (; size - done >= 32; done += 32) Gf16Step128(tables, input + done, output + done);
  return done;
}

__attribute__((target("avx2"))) uint32_t MultiplyAddGf16Avx2(const Gf16Nibbles& nibbles, uint32_t size,
                                                             const uint8_t* input, uint8_t* output) {
  Gf16Tables256 tables;
  for (int n = 0; n < 4; ++n) {
    tables.low[n] = LoadTable256(nibbles.low[n]);
    tables.high[n] = LoadTable256(nibbles.high[n]);
  }
  uint32_t done = 0;
  for (; size - done >= 64; done += 64) Gf16Step256(tables, input + done, output + done);
  // A remainder of 32 bytes or more gets one step at half width, with the low lanes of the tables
  // already loaded. Size 100 is done as 64 + 32, leaving 4 bytes.
  if (size - done >= 32) {
    Gf16Tables128 halves;
    for (int n = 0; n < 4; ++n) {
      halves.low[n] = _mm256_castsi256_si128(tables.low[n]);
      halves.high[n] = _mm256_castsi256_si128(tables.high[n]);
    }
    Gf16Step128(halves, input + done, output + done);
    done += 32;
  }
  return done;
}

__attribute__((target("avx2,gfni"))) uint32_t MultiplyAddGf8GfniAvx2(const Gf8Affine& matrix, uint32_t size,
                                                                     const uint8_t* input, uint8_t* output) {
  // Gf8 has a single matrix, so one broadcast to all quadwords is the whole setup; GfniSteps256
  // takes the step function as a template argument, which lets the compiler inline it.
  return GfniSteps256<Gf8GfniStep256>(_mm256_set1_epi64x(int64_t(matrix.matrix)), size, input, output);
}

__attribute__((target("avx2,gfni"))) uint32_t MultiplyAddGf16GfniAvx2(const Gf16Affine& matrices, uint32_t size,
                                                                      const uint8_t* input, uint8_t* output) {
  // The order of these values must follow the fields of Gf16Gfni256: same, other, toHalves,
  // toSwapped, toElements. All five have the same type, so a swapped pair would compile and give
  // wrong products.
  const Gf16Gfni256 tables = {LanePairs256(&matrices.lowFromLow), LanePairs256(&matrices.lowFromHigh),
                              LaneShuffle256(kToHalves), LaneShuffle256(kToSwappedHalves), LaneShuffle256(kToElements)};
  return GfniSteps256<Gf16GfniStep256>(tables, size, input, output);
}

// outputCount goes on as the stride, while N is only the width of the current group; t and out
// already point at that group's first table and output. The lambda handles no vectors itself, so
// it can do without a target attribute.
uint32_t MultiplyAddSumsGf8GfniAvx2(const Gf8Affine* tables, uint32_t inputCount, uint32_t outputCount, uint32_t size,
                                    const uint8_t* const* inputs, uint8_t* const* outputs) {
  return InOutputGroups256(tables, outputCount, outputs, [&]<uint32_t N>(const Gf8Affine* t, uint8_t* const* out) {
    return Gf8Sums256<N>(t, outputCount, inputCount, size, inputs, out);
  });
}

uint32_t MultiplyAddSumsGf16GfniAvx2(const Gf16Affine* tables, uint32_t inputCount, uint32_t outputCount, uint32_t size,
                                     const uint8_t* const* inputs, uint8_t* const* outputs) {
  return InOutputGroups256(tables, outputCount, outputs, [&]<uint32_t N>(const Gf16Affine* t, uint8_t* const* out) {
    return Gf16Sums256<N>(t, outputCount, inputCount, size, inputs, out);
  });
}

// Splits the outputs like the GFNI forms, but with nibble tables instead of matrices, so it runs
// on CPUs that have AVX2 alone.
uint32_t MultiplyAddSumsGf8Avx2(const Gf8Nibbles* tables, uint32_t inputCount, uint32_t outputCount, uint32_t size,
                                const uint8_t* const* inputs, uint8_t* const* outputs) {
  return InOutputGroups256(tables, outputCount, outputs, [&]<uint32_t N>(const Gf8Nibbles* t, uint8_t* const* out) {
    return Gf8ShuffleSums256<N>(t, outputCount, inputCount, size, inputs, out);
  });
}

// Its steps are 64 bytes, so it can return 32 bytes less than the GFNI form for the same size;
// callers have to go by the returned length.
uint32_t MultiplyAddSumsGf16Avx2(const Gf16Nibbles* tables, uint32_t inputCount, uint32_t outputCount, uint32_t size,
                                 const uint8_t* const* inputs, uint8_t* const* outputs) {
  return InOutputGroups256(tables, outputCount, outputs, [&]<uint32_t N>(const Gf16Nibbles* t, uint8_t* const* out) {
    return Gf16ShuffleSums256<N>(t, outputCount, inputCount, size, inputs, out);
  });
}

#else  // not x86-64: only the table loops exist

MultiplyPath FastestMultiplyPath() { return PathReference; }

// No vector path is ever reported here, so a caller that asks first never reaches the stubs below.
bool CpuRunsMultiplyPath(MultiplyPath path) { return path == PathReference; }

// The stubs let callers compile and link unchanged. Returning 0 means that no bytes were done, so
// a caller that finishes the rest with the table form still gets the full result.
uint32_t MultiplyAddGf8Ssse3(const Gf8Nibbles&, uint32_t, const uint8_t*, uint8_t*) { return 0; }
uint32_t MultiplyAddGf8Avx2(const Gf8Nibbles&, uint32_t, const uint8_t*, uint8_t*) { return 0; }
uint32_t MultiplyAddGf16Ssse3(const Gf16Nibbles&, uint32_t, const uint8_t*, uint8_t*) { return 0; }
uint32_t MultiplyAddGf16Avx2(const Gf16Nibbles&, uint32_t, const uint8_t*, uint8_t*) { return 0; }
uint32_t MultiplyAddGf8GfniAvx2(const Gf8Affine&, uint32_t, const uint8_t*, uint8_t*) { return 0; }
uint32_t MultiplyAddGf16GfniAvx2(const Gf16Affine&, uint32_t, const uint8_t*, uint8_t*) { return 0; }
// The sum forms follow the same convention: the outputs stay untouched and 0 leaves the whole size
// to the caller.
uint32_t MultiplyAddSumsGf8Avx2(const Gf8Nibbles*, uint32_t, uint32_t, uint32_t, const uint8_t* const*,
                                uint8_t* const*) {
  return 0;
}
uint32_t MultiplyAddSumsGf16Avx2(const Gf16Nibbles*, uint32_t, uint32_t, uint32_t, const uint8_t* const*,
                                 uint8_t* const*) {
  return 0;
}
uint32_t MultiplyAddSumsGf8GfniAvx2(const Gf8Affine*, uint32_t, uint32_t, uint32_t, const uint8_t* const*,
                                    uint8_t* const*) {
  return 0;
}
uint32_t MultiplyAddSumsGf16GfniAvx2(const Gf16Affine*, uint32_t, uint32_t, uint32_t, const uint8_t* const*,
                                     uint8_t* const*) {
  return 0;
}

#endif
