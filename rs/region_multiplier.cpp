/*
 * Multiplies regions of bytes by constants of a Gf8 or Gf16 field and XORs the products into
 * output regions. The constructor picks a path and builds the product table, then the affine and
 * nibble tables derived per byte value; from there the multiply calls, which are const, only read
 * them. Single and many-output calls go through MultiplyAddGroup, and sums of several inputs go
 * through MultiplyAddSumsGroup where the path has such kernels. In both cases a vector kernel
 * reports how many bytes it finished and the table-driven reference code completes the rest.
 */
#include "rs/region_multiplier.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

namespace {

// Row f of the Gf8 product table.
const uint8_t* Gf8ProductRow(const std::vector<uint8_t>& table, uint8_t factor) {
  return table.data() + size_t{factor} * kProductTableSide;
}

// Multiplication distributes over XOR, so a byte's product is the XOR of the products of its two
// nibbles: for 0xA7 that is low[7] ^ high[10], where high[10] holds factor * 0xA0.
Gf8Nibbles MakeNibbles(const std::vector<uint8_t>& table, uint8_t factor) {
  const uint8_t* row = Gf8ProductRow(table, factor);
  Gf8Nibbles nibbles;
  for (uint32_t v = 0; v < 16; ++v) {
    nibbles.low[v] = row[v];
    nibbles.high[v] = row[v << 4];
  }
  return nibbles;
}

// Index n is the nibble's position in the 16-bit word, lowest first. For the word 0x1234, n = 0
// looks up v = 4 and n = 3 looks up v = 1. Each 16-bit product is split into its low and high
// byte, so that every table has 16 one-byte entries.
Gf16Nibbles MakeNibbles(const std::vector<uint16_t>& table, uint16_t factor) {
  Gf16Nibbles nibbles;
  for (uint32_t v = 0; v < 16; ++v) {
    const uint16_t products[4] = {
        Gf16TimesLowByte(table.data(), factor, v), Gf16TimesLowByte(table.data(), factor, v << 4),
        Gf16TimesHighByte(table.data(), factor, v), Gf16TimesHighByte(table.data(), factor, v << 4)};
    for (int n = 0; n < 4; ++n) {
      nibbles.low[n][v] = uint8_t(products[n]);
      nibbles.high[n][v] = uint8_t(products[n] >> 8);
    }
  }
  return nibbles;
}

// The GF2P8AFFINEQB matrix of the linear map that takes bit j to images[j]: row i holds bit i of
// every image, so the matrix is the 8 x 8 bit transpose of the images, rows in reverse order.
uint64_t AffineMatrix(const uint8_t (&images)[8]) {
  uint64_t x = 0;  // byte j = images[j]
  for (uint32_t j = 0; j < 8; ++j) x |= uint64_t(images[j]) << (8 * j);
  // Swap bit (8j + i) with bit (8i + j) in three rounds of 1-, 2- and 4-bit blocks.
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  // t marks the pairs of bits that differ, at the lower position of each pair; XORing it in at
  // both positions swaps them. In this first round the partners are 7 apart, such as bits 1 and 8.
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  // The transpose leaves row 0 in the lowest byte, while the instruction wants it in the highest.
  // For factor 1 the images are 1, 2, 4 to 128, x is 0x8040201008040201, and the result is the
  // identity matrix 0x0102040810204080.
  return __builtin_bswap64(x);
}

// f * x^j for j < count: each image is the one before times x, a shift with the field's
// polynomial added where the top bit falls out.
template <typename Field>
void TimesPowersOfX(typename Field::ValueType factor, uint32_t count, typename Field::ValueType* images) {
  // Held in 32 bits so that the bit shifted out of the field is still there to be cancelled. This
  // relies on Polynomial including its x^Bits term: a bit left above the field would make every
  // later carry test true.
  uint32_t v = factor;
  for (uint32_t j = 0; j < count; ++j) {
    images[j] = typename Field::ValueType(v);
    const bool carry = (v >> (Field::Bits - 1)) != 0;
    v = (v << 1) ^ (carry ? Field::Polynomial : 0);
  }
}

Gf8Affine MakeAffine(uint8_t factor) {
  uint8_t images[8];
  TimesPowersOfX<Gf8>(factor, 8, images);
  return {AffineMatrix(images)};
}

// Bit j of the low byte stands for x^j, bit j of the high byte for x^(8 + j).
Gf16Affine MakeAffine(uint16_t factor) {
  // The 16 x 16 bit map is cut into four 8 x 8 blocks, one for each pairing of a source byte with
  // a result byte, because the instruction maps single bytes.
  uint16_t images[16];
  TimesPowersOfX<Gf16>(factor, 16, images);
  uint8_t lowFromLow[8], highFromLow[8], lowFromHigh[8], highFromHigh[8];
  for (uint32_t j = 0; j < 8; ++j) {
    lowFromLow[j] = uint8_t(images[j]);
    highFromLow[j] = uint8_t(images[j] >> 8);
    lowFromHigh[j] = uint8_t(images[8 + j]);
    highFromHigh[j] = uint8_t(images[8 + j] >> 8);
  }
  // The order must match the members of Gf16Affine: first the two blocks that keep a byte in its
  // place, then the two that cross from high to low and from low to high.
  return {AffineMatrix(lowFromLow), AffineMatrix(highFromHigh), AffineMatrix(lowFromHigh), AffineMatrix(highFromLow)};
}

// The XOR of two tables of bytes or words, member by member.
template <typename Tables>
Tables XorTables(const Tables& a, const Tables& b) {
  Tables sum;
  // XOR has no carries between bytes, so the same byte loop serves matrices and nibble tables,
  // whatever the width of their members.
  const auto* x = reinterpret_cast<const uint8_t*>(&a);
  const auto* y = reinterpret_cast<const uint8_t*>(&b);
  auto* z = reinterpret_cast<uint8_t*>(&sum);
  for (size_t k = 0; k < sizeof(Tables); ++k) z[k] = x[k] ^ y[k];
  return sum;
}

// The tables of a factor from those of every byte value (Gf8), or of every low byte and then of
// every multiple of 256 (Gf16), which are XORed, since multiplying is linear in the factor.
template <typename Field, typename Tables>
Tables TablesOfFactor(const std::vector<Tables>& byByte, typename Field::ValueType factor) {
  // For the Gf16 factor 0x1234 this XORs entry 0x34 with entry kProductTableSide + 0x12, which
  // holds the tables of 0x1200.
  if constexpr (std::is_same_v<Field, Gf8>)
    return byByte[factor];
  else
    return XorTables(byByte[factor & 0xFF], byByte[kProductTableSide + (factor >> 8)]);
}

}  // namespace

// The product table has to be complete before the second loop, since MakeNibbles reads it;
// MakeAffine works from the polynomial alone.
template <typename Field>
RegionMultiplier<Field>::RegionMultiplier() : path_(FastestMultiplyPath()) {
  if constexpr (std::is_same_v<Field, Gf8>) {
    productTable_.resize(kProductTableEntries);
    for (uint32_t f = 0; f < kProductTableSide; ++f)
      for (uint32_t x = 0; x < kProductTableSide; ++x)
        productTable_[f * kProductTableSide + x] = Field::Multiply(Word(f), Word(x));
  } else {
    // High times low needs no table of its own, because multiplication commutes and LowHigh serves
    // with its operands exchanged. The product 0x12 * 0x3400 sits in the second table, row 0x12,
    // column 0x34.
    constexpr uint32_t kShifts[3][2] = {{0, 0}, {0, 8}, {8, 8}};  // LowLow, LowHigh, HighHigh
    productTable_.resize(3 * kProductTableEntries);
    Word* entry = productTable_.data();
    for (const auto& shift : kShifts)
      for (uint32_t a = 0; a < kProductTableSide; ++a)
        for (uint32_t b = 0; b < kProductTableSide; ++b)
          *entry++ = Field::Multiply(Word(a << shift[0]), Word(b << shift[1]));
  }
  // One pass for Gf8, two for Gf16. The order of the appends sets the indices TablesOfFactor uses:
  // low bytes first, then the multiples of 256 from kProductTableSide on.
  for (uint32_t shift = 0; shift < Field::Bits; shift += 8) {
    for (uint32_t b = 0; b < kProductTableSide; ++b) {
      affineTable_.push_back(MakeAffine(Word(b << shift)));
      nibbleTable_.push_back(MakeNibbles(productTable_, Word(b << shift)));
    }
  }
}

template <typename Field>
typename RegionMultiplier<Field>::Affine RegionMultiplier<Field>::AffineOf(Word factor) const {
  return TablesOfFactor<Field>(affineTable_, factor);
}

template <typename Field>
typename RegionMultiplier<Field>::Nibbles RegionMultiplier<Field>::NibblesOf(Word factor) const {
  return TablesOfFactor<Field>(nibbleTable_, factor);
}

// A path the CPU can't run is refused and the current one stays. One multiply call reads path_ at
// several steps, to build tables and again to choose the kernel, so it must not change during a
// call.
template <typename Field>
bool RegionMultiplier<Field>::SelectPath(MultiplyPath path) {
  if (!CpuRunsMultiplyPath(path)) return false;
  path_ = path;
  return true;
}

template <typename Field>
void RegionMultiplier<Field>::MultiplyAdd(Field factor, uint32_t size, const void* input, void* output) const {
  const Word f = factor.Value();
  auto* out = static_cast<uint8_t*>(output);
  // A zero factor would add nothing, so the output is left untouched.
  if (f != 0) MultiplyAddGroup(&f, 1, size, static_cast<const uint8_t*>(input), &out);
}

// Collects the nonzero factors into groups of up to kKernelOutputs, so zeros take no kernel slot:
// factors {3, 0, 7} put outputs[0] and outputs[2] next to each other. The input is read again for
// each group and must not overlap an output.
template <typename Field>
void RegionMultiplier<Field>::MultiplyAddMany(const Field* factors, uint32_t count, uint32_t size, const void* input,
                                              void* const* outputs) const {
  const auto* in = static_cast<const uint8_t*>(input);
  Word groupFactors[kKernelOutputs];
  uint8_t* groupOutputs[kKernelOutputs];
  uint32_t grouped = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (factors[i].Value() == 0) continue;
    groupFactors[grouped] = factors[i].Value();
    groupOutputs[grouped] = static_cast<uint8_t*>(outputs[i]);
    if (++grouped == kKernelOutputs) {
      MultiplyAddGroup(groupFactors, grouped, size, in, groupOutputs);
      grouped = 0;
    }
  }
  // The last group is usually not full and still has to be run.
  if (grouped > 0) MultiplyAddGroup(groupFactors, grouped, size, in, groupOutputs);
}

// The factors form a matrix with one row per output: the factor of input i for output o is at o *
// inputCount + i. Each output gains the sum of its row's products.
template <typename Field>
void RegionMultiplier<Field>::MultiplyAddSums(const Field* factors, uint32_t inputCount, uint32_t outputCount,
                                              uint32_t size, const void* const* inputs, void* const* outputs) const {
  const auto* const* in = reinterpret_cast<const uint8_t* const*>(inputs);
  auto* const* out = reinterpret_cast<uint8_t* const*>(outputs);
  if (PathHasSumForms(path_)) {
    for (uint32_t o = 0; o < outputCount; o += kSumOutputs) {
      for (uint32_t i = 0; i < inputCount; i += kSumInputs) {
        // The matrix is worked off in tiles, cut short at the right and bottom edges by the two
        // minimums. The stride stays the full inputCount, even for a narrower tile. Widening o to
        // size_t keeps the index from wrapping at 32 bits.
        MultiplyAddSumsGroup(factors + size_t(o) * inputCount + i, inputCount, std::min(kSumInputs, inputCount - i),
                             std::min(kSumOutputs, outputCount - o), size, in + i, out + o);
      }
    }
    return;
  }
  // The factors of one input, for a slice of outputs at a time.
  Field column[kSumOutputs];
  for (uint32_t o = 0; o < outputCount; o += kSumOutputs) {
    const uint32_t slice = std::min(kSumOutputs, outputCount - o);
    for (uint32_t i = 0; i < inputCount; ++i) {
      // The factors of one input lie inputCount apart, while MultiplyAddMany expects them
      // adjacent.
      for (uint32_t k = 0; k < slice; ++k) column[k] = factors[size_t(o + k) * inputCount + i];
      MultiplyAddMany(column, slice, size, in[i], outputs + o);
    }
  }
}

template <typename Field>
void RegionMultiplier<Field>::MultiplyAddSumsGroup(const Field* factors, uint32_t stride, uint32_t inputCount,
                                                   uint32_t outputCount, uint32_t size, const uint8_t* const* inputs,
                                                   uint8_t* const* outputs) const {
  // The kernels' tables, input by input, from each factor's table of kind tableOf.
  auto run = [&](auto* tables, auto tableOf) {
    // Tables are packed by the tile's own outputCount, factors are read by stride. Zero factors
    // are not skipped here: their tables are all zero and add nothing.
    for (uint32_t i = 0; i < inputCount; ++i)
      for (uint32_t o = 0; o < outputCount; ++o)
        tables[i * outputCount + o] = tableOf(factors[size_t(o) * stride + i].Value());
    return SumsKernel(tables, inputCount, outputCount, size, inputs, outputs);
  };
  uint32_t done;
  // Nibble tables go with AVX2 and matrices with everything else, so a path for which
  // PathHasSumForms holds must be AVX2 or one of the two GFNI paths.
  if (path_ == PathAvx2) {
    Nibbles tables[kSumInputs * kSumOutputs];
    done = run(tables, [this](Word f) { return NibblesOf(f); });
  } else {
    Affine tables[kSumInputs * kSumOutputs];
    done = run(tables, [this](Word f) { return AffineOf(f); });
  }
  if (done == size) return;
  // If the kernel stopped at 64 of 100 bytes, the remaining 36 are done here, one factor at a time
  // from offset 64.
  for (uint32_t o = 0; o < outputCount; ++o)
    for (uint32_t i = 0; i < inputCount; ++i)
      MultiplyAddReference(factors[size_t(o) * stride + i].Value(), size - done, inputs[i] + done, outputs[o] + done);
}

template <typename Field>
template <typename Tables>
uint32_t RegionMultiplier<Field>::SumsKernel(const Tables* tables, uint32_t inputCount, uint32_t outputCount,
                                             uint32_t size, const uint8_t* const* inputs,
                                             uint8_t* const* outputs) const {
  // The table type settles the field and the kind of kernel at compile time; only the affine
  // kernels, which come in two widths, need path_ at run time.
  if constexpr (std::is_same_v<Tables, Gf8Nibbles>)
    return MultiplyAddSumsGf8Avx2(tables, inputCount, outputCount, size, inputs, outputs);
  else if constexpr (std::is_same_v<Tables, Gf16Nibbles>)
    return MultiplyAddSumsGf16Avx2(tables, inputCount, outputCount, size, inputs, outputs);
  else if constexpr (std::is_same_v<Tables, Gf8Affine>)
    return (path_ == PathGfni ? MultiplyAddSumsGf8Gfni : MultiplyAddSumsGf8GfniAvx2)(tables, inputCount, outputCount,
                                                                                     size, inputs, outputs);
  else
    return (path_ == PathGfni ? MultiplyAddSumsGf16Gfni : MultiplyAddSumsGf16GfniAvx2)(tables, inputCount, outputCount,
                                                                                       size, inputs, outputs);
}

// The count must not exceed kKernelOutputs, the size of the table arrays in MultiplyAddVector. All
// outputs share one finished length, so a single offset serves every tail.
template <typename Field>
void RegionMultiplier<Field>::MultiplyAddGroup(const Word* factors, uint32_t count, uint32_t size, const uint8_t* input,
                                               uint8_t* const* outputs) const {
  const uint32_t done = path_ == PathReference ? 0 : MultiplyAddVector(factors, count, size, input, outputs);
  if (done == size) return;
  for (uint32_t i = 0; i < count; ++i) MultiplyAddReference(factors[i], size - done, input + done, outputs[i] + done);
}

template <typename Field>
void RegionMultiplier<Field>::MultiplyAddReference(Word factor, uint32_t size, const uint8_t* input,
                                                   uint8_t* output) const {
  if constexpr (std::is_same_v<Field, Gf8>)
    MultiplyAddGf8Reference(Gf8ProductRow(productTable_, factor), size, input, output);
  else
    MultiplyAddGf16Reference(productTable_.data(), factor, size, input, output);
}

// Must not be called on the reference path, which would drop through to the SSSE3 kernels;
// MultiplyAddGroup keeps it out.
template <typename Field>
uint32_t RegionMultiplier<Field>::MultiplyAddVector(const Word* factors, uint32_t count, uint32_t size,
                                                    const uint8_t* input, uint8_t* const* outputs) const {
  constexpr bool kGf8 = std::is_same_v<Field, Gf8>;
  // The 128- and 256-bit kernels take one output at a time; they all stop at the same length.
  auto oneAtATime = [&](auto kernel, const auto* tables) {
    uint32_t done = 0;
    for (uint32_t i = 0; i < count; ++i) done = kernel(tables[i], size, input, outputs[i]);
    return done;
  };
  if (path_ == PathGfni || path_ == PathGfniAvx2) {
    Affine tables[kKernelOutputs];
    for (uint32_t i = 0; i < count; ++i) tables[i] = AffineOf(factors[i]);
    // The choice by field has to be made at compile time, as each kernel accepts only its own
    // field's table type.
    if constexpr (kGf8)
      return path_ == PathGfni ? MultiplyAddGf8Gfni(tables, count, size, input, outputs)
                               : oneAtATime(MultiplyAddGf8GfniAvx2, tables);
    else
      return path_ == PathGfni ? MultiplyAddGf16Gfni(tables, count, size, input, outputs)
                               : oneAtATime(MultiplyAddGf16GfniAvx2, tables);
  }
  Nibbles tables[kKernelOutputs];
  for (uint32_t i = 0; i < count; ++i) tables[i] = NibblesOf(factors[i]);
  if constexpr (kGf8) {
    // The AVX-512 kernel takes the whole group in one call, the narrower ones go through
    // oneAtATime.
    if (path_ == PathAvx512) return MultiplyAddGf8Avx512(tables, count, size, input, outputs);
    return oneAtATime(path_ == PathAvx2 ? MultiplyAddGf8Avx2 : MultiplyAddGf8Ssse3, tables);
  } else {
    if (path_ == PathAvx512) return MultiplyAddGf16Avx512(tables, count, size, input, outputs);
    return oneAtATime(path_ == PathAvx2 ? MultiplyAddGf16Avx2 : MultiplyAddGf16Ssse3, tables);
  }
}

// The member templates are defined in this source file, so other files can link only against the
// fields instantiated here.
template class RegionMultiplier<Gf8>;
template class RegionMultiplier<Gf16>;
