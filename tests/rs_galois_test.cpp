/*
 * Checks the table-driven arithmetic of two fields, Gf8 and Gf16, against a slow product that uses
 * only the generator polynomial. Known entries and a round trip pin down the exp and log tables,
 * products are compared with the slow one, and division and powers are then checked through
 * identities and repeated products. The templated helpers run the same checks for both fields, and
 * the random generators have fixed seeds, so each run sees the same values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "rs/galois.h"

namespace {

// Carry-less multiplication reduced by the generator, bit by bit: an independent definition of the
// field product to check the table arithmetic against.
template <typename Field>
uint32_t SlowMultiply(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (; b != 0; b >>= 1) {
    if (b & 1) product ^= a;
    a <<= 1;
    // As a stays below Count before each doubling, one xor is enough to bring it back into range.
    // For Gf8, 0x80 doubles to 0x100 and becomes 0x1D.
    if (a & Field::Count) a ^= Field::Polynomial;
  }
  return product;
}

struct TableEntry {
  const char* name;
  uint32_t actual;
  uint32_t expected;
};

TEST(GaloisTables, KnownEntries) {
  // Zero has no logarithm, so log[0] holds Limit (255 or 65535), one past the real exponents, and
  // exp at that index holds 0.
  const TableEntry entries[] = {
      {"Gf8 exp[0]", Gf8::ExpTable()[0], 1},       {"Gf8 exp[1]", Gf8::ExpTable()[1], 2},
      {"Gf8 exp[8]", Gf8::ExpTable()[8], 0x1D},    {"Gf8 log[1]", Gf8::LogTable()[1], 0},
      {"Gf8 log[2]", Gf8::LogTable()[2], 1},       {"Gf8 log[0]", Gf8::LogTable()[0], 255},
      {"Gf8 exp[255]", Gf8::ExpTable()[255], 0},   {"Gf16 exp[16]", Gf16::ExpTable()[16], 0x1100B ^ 0x10000},
      {"Gf16 log[0]", Gf16::LogTable()[0], 65535}, {"Gf16 exp[65535]", Gf16::ExpTable()[65535], 0},
      {"Gf16 exp[0]", Gf16::ExpTable()[0], 1},     {"Gf16 log[2]", Gf16::LogTable()[2], 1},
  };
  for (const TableEntry& entry : entries) EXPECT_EQ(entry.actual, entry.expected) << entry.name;
}

template <typename Field>
void ExpectTablesInverse() {
  // Stops before Limit, where exp holds the entry for zero. Recovering each i from its value also
  // proves that no two exponents share a value.
  for (uint32_t i = 0; i < Field::Limit; ++i) {
    const auto value = Field::ExpTable()[i];
    ASSERT_NE(value, 0u) << i;
    ASSERT_EQ(Field::LogTable()[value], i) << i;
  }
}

TEST(GaloisTables, LogInvertsExpOverTheWholeGroup) {
  ExpectTablesInverse<Gf8>();
  ExpectTablesInverse<Gf16>();
}

TEST(GaloisArithmetic, Gf8MultiplyMatchesCarrylessProductForEveryPair) {
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t b = 0; b < 256; ++b)
      ASSERT_EQ(Gf8::Multiply(uint8_t(a), uint8_t(b)), SlowMultiply<Gf8>(a, b)) << a << " * " << b;
}

TEST(GaloisArithmetic, Gf16MultiplyMatchesCarrylessProduct) {
  std::mt19937 random(7);
  for (int i = 0; i < 200000; ++i) {
    const uint32_t a = random() & 0xFFFF;
    const uint32_t b = random() & 0xFFFF;
    ASSERT_EQ(Gf16::Multiply(uint16_t(a), uint16_t(b)), SlowMultiply<Gf16>(a, b)) << a << " * " << b;
  }
}

TEST(GaloisArithmetic, Examples) {
  EXPECT_EQ(Gf8(2) * Gf8(0x80), Gf8(0x1D));
  EXPECT_EQ(Gf16(2) * Gf16(0x8000), Gf16(0x1100B ^ 0x10000));
  EXPECT_EQ(Gf16(0x0100) * Gf16(0x0100), Gf16(0x1100B ^ 0x10000));
  EXPECT_EQ(Gf8(0x53) + Gf8(0xCA), Gf8(0x53 ^ 0xCA));
  EXPECT_EQ(Gf16(0x1234) - Gf16(0x1234), Gf16(0));
}

template <typename Field>
void ExpectIdentities(uint32_t step) {
  for (uint32_t v = 0; v < Field::Count; v += step) {
    const Field a(v);
    ASSERT_EQ(a * Field(0), Field(0)) << v;
    ASSERT_EQ(Field(0) * a, Field(0)) << v;
    ASSERT_EQ(a * Field(1), a) << v;
    ASSERT_EQ(a.Power(1), a) << v;
    ASSERT_EQ(a.Power(0), Field(1)) << v;
    // Zero cannot be a divisor, so the checks below are for nonzero a.
    if (v == 0) continue;
    ASSERT_EQ(a / a, Field(1)) << v;
    ASSERT_EQ(Field(0) / a, Field(0)) << v;
    // Division undoes multiplication.
    const Field b(v * 2654435761u % Field::Limit + 1);
    // The remainder is at most Limit - 1, so b lies in 1 to Limit and is never zero.
    ASSERT_EQ(a * b / b, a) << v;
    Field compound = a;
    compound *= b;
    compound /= a;
    ASSERT_EQ(compound, b) << v;
  }
}

TEST(GaloisArithmetic, Identities) {
  ExpectIdentities<Gf8>(1);
  ExpectIdentities<Gf16>(1);
}

TEST(GaloisArithmetic, PowerEdgeCases) {
  EXPECT_EQ(Gf8(0).Power(0), Gf8(1));
  EXPECT_EQ(Gf16(0).Power(0), Gf16(1));
  EXPECT_EQ(Gf8(0).Power(3), Gf8(0));
  EXPECT_EQ(Gf16(0).Power(65535), Gf16(0));
  // The powers of 2 repeat after Limit steps. Reading exp[255] directly would give 0 here, not 1.
  EXPECT_EQ(Gf8(2).Power(255), Gf8(1));
  EXPECT_EQ(Gf16(2).Power(65535), Gf16(1));
  EXPECT_EQ(Gf16(2).Power(16), Gf16(0x1100B ^ 0x10000));
}

template <typename Field>
void ExpectPowerIsRepeatedProduct(uint32_t maxExponent, uint32_t seed) {
  std::mt19937 random(seed);
  for (int trial = 0; trial < 40; ++trial) {
    const Field base(random() % Field::Count);
    Field expected(1);
    // The counter is wider than the exponent, as a 16-bit one would wrap at 65535 and never end
    // the loop.
    for (uint32_t e = 0; e <= maxExponent; ++e) {
      ASSERT_EQ(base.Power(uint16_t(e)), expected) << unsigned(base.Value()) << "^" << e;
      expected *= base;
    }
  }
}

TEST(GaloisArithmetic, PowerIsRepeatedProduct) {
  ExpectPowerIsRepeatedProduct<Gf8>(257, 3);  // the largest exponents one fold reduces exactly
  ExpectPowerIsRepeatedProduct<Gf16>(65535, 4);
}

}  // namespace
