// The finite fields GF(2^8) and GF(2^16) as small value types, Gf8 and Gf16.
//
// Each field has one logarithm table and one exponent table, computed at compile time (BuildTables)
// into constant static storage, so they are ready before any code runs and never change. Nothing
// frees them. Elements are plain unsigned words whose bits are polynomial coefficients over GF(2),
// bit 0 being the constant term; the primitive element is 2 (the polynomial x) in both fields.
#pragma once

#include <cstdint>

// The logarithm and exponent tables of a field with `Count` elements and L = Count - 1.
// log[v] is the i in 0..L-1 with 2^i = v for v != 0, and log[0] = L (no genuine logarithm).
// exp[i] is 2^i for i in 0..L-1, and exp[L] = 0.
template <typename Word, uint32_t Count>
struct GaloisTables {
  Word log[Count];
  Word exp[Count];
};

template <typename Word, uint32_t Generator>
class GaloisField {
 public:
  using ValueType = Word;
  static constexpr uint32_t Bits = 8 * sizeof(Word);
  static constexpr uint32_t Count = uint32_t{1} << Bits;  // number of elements
  static constexpr uint32_t Limit = Count - 1;            // L, the order of the multiplicative group
  static constexpr uint32_t Polynomial = Generator;
  using Tables = GaloisTables<Word, Count>;

  GaloisField() = default;  // value left unset
  constexpr explicit GaloisField(uint32_t value) : value_(Word(value)) {}

  constexpr Word Value() const { return value_; }

  // Addition and subtraction are both XOR.
  constexpr GaloisField operator+(GaloisField other) const { return GaloisField(value_ ^ other.value_); }
  constexpr GaloisField operator-(GaloisField other) const { return GaloisField(value_ ^ other.value_); }
  GaloisField& operator+=(GaloisField other) { return *this = *this + other; }
  GaloisField& operator-=(GaloisField other) { return *this = *this - other; }

  GaloisField operator*(GaloisField other) const { return GaloisField(Multiply(value_, other.value_)); }
  // The divisor must not be 0.
  GaloisField operator/(GaloisField other) const { return GaloisField(Divide(value_, other.value_)); }
  GaloisField& operator*=(GaloisField other) { return *this = *this * other; }
  GaloisField& operator/=(GaloisField other) { return *this = *this / other; }

  constexpr bool operator==(const GaloisField& other) const = default;

  // this^exponent; 1 for exponent 0 (also for the base 0). The logarithm times the exponent is
  // reduced modulo L by one fold, which is exact for every exponent in GF(2^16) and, in GF(2^8),
  // whenever the product is below 65536 (every exponent up to 257).
  GaloisField Power(uint16_t exponent) const;

  static Word Multiply(Word a, Word b);
  static Word Divide(Word a, Word b);  // b != 0

  static const Word* LogTable() { return tables.log; }
  static const Word* ExpTable() { return tables.exp; }

  // Walks the powers of 2 once; evaluated at compile time to initialise `tables`.
  static constexpr Tables BuildTables();

 private:
  static const Tables tables;  // defined in galois.cpp
  Word value_;
};

using Gf8 = GaloisField<uint8_t, 0x11D>;      // x^8 + x^4 + x^3 + x^2 + 1
using Gf16 = GaloisField<uint16_t, 0x1100B>;  // x^16 + x^12 + x^3 + x + 1

template <>
const Gf8::Tables Gf8::tables;
template <>
const Gf16::Tables Gf16::tables;

template <typename Word, uint32_t Generator>
constexpr typename GaloisField<Word, Generator>::Tables GaloisField<Word, Generator>::BuildTables() {
  Tables built{};
  uint32_t v = 1;
  for (uint32_t i = 0; i < Limit; ++i) {
    built.log[v] = Word(i);
    built.exp[i] = Word(v);
    v <<= 1;
    if (v & Count) v ^= Generator;
  }
  built.log[0] = Word(Limit);
  built.exp[Limit] = 0;
  return built;
}

template <typename Word, uint32_t Generator>
inline Word GaloisField<Word, Generator>::Multiply(Word a, Word b) {
  if (a == 0 || b == 0) return 0;
  uint32_t sum = uint32_t(tables.log[a]) + tables.log[b];
  if (sum >= Limit) sum -= Limit;
  return tables.exp[sum];
}

template <typename Word, uint32_t Generator>
inline Word GaloisField<Word, Generator>::Divide(Word a, Word b) {
  if (a == 0) return 0;
  int32_t difference = int32_t(tables.log[a]) - int32_t(tables.log[b]);
  if (difference < 0) difference += int32_t(Limit);
  return tables.exp[difference];
}

template <typename Word, uint32_t Generator>
inline GaloisField<Word, Generator> GaloisField<Word, Generator>::Power(uint16_t exponent) const {
  if (exponent == 0) return GaloisField(1);
  if (value_ == 0) return GaloisField(0);
  uint32_t product = uint32_t(tables.log[value_]) * exponent;
  uint32_t folded = (product & Limit) + (product >> Bits);
  if (folded >= Limit) folded -= Limit;
  return GaloisField(tables.exp[folded]);
}
