// RegionMultiplier<Field> adds a field multiple of one buffer into another (output ^= f * input,
// element by element), the one bulk operation of the Reed-Solomon coder. It owns the product
// tables of its field, filled by the constructor: for Gf8 one 256 x 256 byte table
// (entry [f][x] = f * x, 64 KiB); for Gf16 three 256 x 256 tables of 16-bit products, LowLow[a][b]
// = a * b, LowHigh[a][b] = a * (b << 8) and HighHigh[a][b] = (a << 8) * (b << 8) (384 KiB). Per
// call it takes small per-factor tables (nibble tables, bit matrices) from tables of them filled
// by the constructor too (80 KiB for Gf16) and allocates nothing.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "rs/galois.h"
#include "rs/multiply_kernels.h"

template <typename Field>
class RegionMultiplier {
 public:
  // Fills the product tables and starts on FastestMultiplyPath().
  RegionMultiplier();

  // output ^= factor * input for `size` bytes. Gf16 buffers are little-endian 16-bit elements and
  // size must be a multiple of 4; Gf8 takes any size. Buffers may have any address and must not
  // overlap. A zero factor touches nothing.
  void MultiplyAdd(Field factor, uint32_t size, const void* input, void* output) const;

  // outputs[i] ^= factors[i] * input for every i < count, with the size and buffer rules of
  // MultiplyAdd; a zero factor leaves its output untouched. The input is read once for several
  // outputs, which is cheaper than count calls of MultiplyAdd.
  void MultiplyAddMany(const Field* factors, uint32_t count, uint32_t size, const void* input,
                       void* const* outputs) const;

  // outputs[o] ^= sum over i < inputCount of factors[o * inputCount + i] * inputs[i], for every
  // o < outputCount, with the size and buffer rules of MultiplyAdd (no output may overlap an input
  // or another output). Where the path has sum forms, each output is read and written once per
  // group of kSumInputs inputs instead of once per input, and every output is written; elsewhere
  // the inputs are added one at a time with MultiplyAddMany.
  void MultiplyAddSums(const Field* factors, uint32_t inputCount, uint32_t outputCount, uint32_t size,
                       const void* const* inputs, void* const* outputs) const;

  // Chooses the loop used from now on; false, with nothing changed, when this CPU cannot run it.
  bool SelectPath(MultiplyPath path);
  MultiplyPath Path() const { return path_; }

 private:
  using Word = typename Field::ValueType;

  // outputs[i] ^= factors[i] * input for up to kKernelOutputs non-zero factors.
  void MultiplyAddGroup(const Word* factors, uint32_t count, uint32_t size, const uint8_t* input,
                        uint8_t* const* outputs) const;
  // One call of a sum form for up to kSumInputs inputs and kSumOutputs outputs; factors as in
  // MultiplyAddSums, with `stride` factors per output.
  void MultiplyAddSumsGroup(const Field* factors, uint32_t stride, uint32_t inputCount, uint32_t outputCount,
                            uint32_t size, const uint8_t* const* inputs, uint8_t* const* outputs) const;
  void MultiplyAddReference(Word factor, uint32_t size, const uint8_t* input, uint8_t* output) const;
  // The vector loop of the current path over the longest prefix it takes; returns its length.
  uint32_t MultiplyAddVector(const Word* factors, uint32_t count, uint32_t size, const uint8_t* input,
                             uint8_t* const* outputs) const;

  using Affine = std::conditional_t<std::is_same_v<Field, Gf8>, Gf8Affine, Gf16Affine>;
  using Nibbles = std::conditional_t<std::is_same_v<Field, Gf8>, Gf8Nibbles, Gf16Nibbles>;
  // The bit matrix and the nibble tables of a factor, from affineTable_ and nibbleTable_.
  Affine AffineOf(Word factor) const;
  Nibbles NibblesOf(Word factor) const;
  // One call of the current path's sum form; returns the length it did.
  template <typename Tables>
  uint32_t SumsKernel(const Tables* tables, uint32_t inputCount, uint32_t outputCount, uint32_t size,
                      const uint8_t* const* inputs, uint8_t* const* outputs) const;

  std::vector<Word> productTable_;
  // Gf8: the bit matrix and the nibble tables of every factor. Gf16: of every factor below 256,
  // then of every multiple of 256; multiplying is linear in the factor too, so a factor's matrix
  // and tables are the XOR of those of its low and high byte.
  std::vector<Affine> affineTable_;
  std::vector<Nibbles> nibbleTable_;
  MultiplyPath path_;
};

extern template class RegionMultiplier<Gf8>;
extern template class RegionMultiplier<Gf16>;
