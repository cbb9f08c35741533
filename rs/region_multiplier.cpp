#include "rs/region_multiplier.h"

#include <cstddef>
#include <type_traits>

namespace {

// Row f of the Gf8 product table.
const uint8_t* Gf8ProductRow(const std::vector<uint8_t>& table, uint8_t factor) {
  return table.data() + size_t{factor} * kProductTableSide;
}

Gf8Nibbles MakeNibbles(const std::vector<uint8_t>& table, uint8_t factor) {
  const uint8_t* row = Gf8ProductRow(table, factor);
  Gf8Nibbles nibbles;
  for (uint32_t v = 0; v < 16; ++v) {
    nibbles.low[v] = row[v];
    nibbles.high[v] = row[v << 4];
  }
  return nibbles;
}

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

}  // namespace

template <typename Field>
RegionMultiplier<Field>::RegionMultiplier() : path_(FastestMultiplyPath()) {
  using Word = typename Field::ValueType;
  if constexpr (std::is_same_v<Field, Gf8>) {
    productTable_.resize(kProductTableEntries);
    for (uint32_t f = 0; f < kProductTableSide; ++f)
      for (uint32_t x = 0; x < kProductTableSide; ++x)
        productTable_[f * kProductTableSide + x] = Field::Multiply(Word(f), Word(x));
  } else {
    constexpr uint32_t kShifts[3][2] = {{0, 0}, {0, 8}, {8, 8}};  // LowLow, LowHigh, HighHigh
    productTable_.resize(3 * kProductTableEntries);
    Word* entry = productTable_.data();
    for (const auto& shift : kShifts)
      for (uint32_t a = 0; a < kProductTableSide; ++a)
        for (uint32_t b = 0; b < kProductTableSide; ++b)
          *entry++ = Field::Multiply(Word(a << shift[0]), Word(b << shift[1]));
  }
}

template <typename Field>
bool RegionMultiplier<Field>::SelectPath(MultiplyPath path) {
  if (!CpuRunsMultiplyPath(path)) return false;
  path_ = path;
  return true;
}

template <typename Field>
void RegionMultiplier<Field>::MultiplyAdd(Field factor, uint32_t size, const void* input, void* output) const {
  const typename Field::ValueType f = factor.Value();
  if (f == 0) return;
  const auto* in = static_cast<const uint8_t*>(input);
  auto* out = static_cast<uint8_t*>(output);
  const uint32_t done = path_ == PathReference ? 0 : MultiplyAddVector(f, size, in, out);
  if (done < size) MultiplyAddReference(f, size - done, in + done, out + done);
}

template <typename Field>
void RegionMultiplier<Field>::MultiplyAddMany(const Field* factors, uint32_t count, uint32_t size, const void* input,
                                              void* const* outputs) const {
  for (uint32_t i = 0; i < count; ++i) MultiplyAdd(factors[i], size, input, outputs[i]);
}

template <typename Field>
void RegionMultiplier<Field>::MultiplyAddReference(typename Field::ValueType factor, uint32_t size,
                                                   const uint8_t* input, uint8_t* output) const {
  if constexpr (std::is_same_v<Field, Gf8>)
    MultiplyAddGf8Reference(Gf8ProductRow(productTable_, factor), size, input, output);
  else
    MultiplyAddGf16Reference(productTable_.data(), factor, size, input, output);
}

template <typename Field>
uint32_t RegionMultiplier<Field>::MultiplyAddVector(typename Field::ValueType factor, uint32_t size,
                                                    const uint8_t* input, uint8_t* output) const {
  const auto nibbles = MakeNibbles(productTable_, factor);
  if constexpr (std::is_same_v<Field, Gf8>)
    return path_ == PathAvx2 ? MultiplyAddGf8Avx2(nibbles, size, input, output)
                             : MultiplyAddGf8Ssse3(nibbles, size, input, output);
  else
    return path_ == PathAvx2 ? MultiplyAddGf16Avx2(nibbles, size, input, output)
                             : MultiplyAddGf16Ssse3(nibbles, size, input, output);
}

template class RegionMultiplier<Gf8>;
template class RegionMultiplier<Gf16>;
