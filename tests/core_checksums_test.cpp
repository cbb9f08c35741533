/*
 * Checks CRC-32 and MD5 in two ways: against published results, and by reaching one result along
 * two routes that must agree, such as bulk against bytewise, rolling against fresh, or two hashers
 * fed together against two fed alone. CRC tests that feed in parts pass the raw register from call
 * to call, with no complement in between. MD5 tests feed a hasher through Update and close it with
 * Final.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/md5.h"
#include "tests/support/test_support.h"

namespace {

// Takes the bytes in array order, high half first, as MD5 digests are usually printed; 0x0A
// becomes "0a" with its zero kept.
std::string Hex(const Md5Digest& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : digest.bytes) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

uint32_t Crc(const std::string& text) { return Crc32Of(BytesOf(text)); }

TEST(Crc32, MatchesPublishedValues) {
  // With no input the register keeps its start value 0xFFFFFFFF, and the final complement turns
  // that into 0.
  EXPECT_EQ(Crc(""), 0u);
  EXPECT_EQ(Crc("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  EXPECT_EQ(Crc32Table[1], 0x77073096u);
  EXPECT_EQ(Crc32Table[255], 0x2D02EF8Du);
}

TEST(Crc32, BulkFeedEqualsBytewiseFeed) {
  Bytes data = RandomBytes(1000, 1);
  // A split at 0 makes the first part empty, which must leave the register as it was; 7, 8 and 9
  // lie around an 8-byte step, and 999 leaves one byte for the second call.
  for (uint32_t split : {0u, 1u, 7u, 8u, 9u, 500u, 999u}) {
    const std::span<const uint8_t> bytes(data);
    uint32_t reg = CrcFeed(CrcFeed(0xFFFFFFFFu, bytes.first(split)), bytes.subspan(split));
    uint32_t bytewise = 0xFFFFFFFFu;
    for (uint8_t byte : data) bytewise = CrcFeed(bytewise, {&byte, 1});
    EXPECT_EQ(reg, bytewise) << split;
  }
}

// Every path the CPU runs against the table path: lengths across the 16-, 64- and 256-byte steps
// of the folds, each at start offsets 0 to 63 and from several registers, and whole large buffers.
TEST(Crc32, EveryPathEqualsTheTablePath) {
  const Bytes data = RandomBytes(70000, 9);
  std::vector<uint32_t> lengths;
  for (uint32_t length = 0; length <= 1100; ++length) lengths.push_back(length);
  for (uint32_t length : {4095u, 4096u, 4097u, 65536u + 13, 69000u}) lengths.push_back(length);
  for (CrcPath path : kCrcPaths) {
    if (!CpuRunsCrcPath(path)) continue;
    for (uint32_t length : lengths) {
      // Lengths under 2000 move the start by 7, giving the ten offsets 0, 7 and so on to 63; the
      // longer ones try all 64. The bound on the size cuts nothing off here, as 69000 + 63 is
      // below 70000.
      for (uint32_t offset = 0; offset < 64 && offset + length <= data.size(); offset += length < 2000 ? 7 : 1) {
        for (uint32_t reg : {0xFFFFFFFFu, 0u, 0x12345678u}) {
          const std::span<const uint8_t> bytes(data.data() + offset, length);
          ASSERT_EQ(CrcFeedOn(path, reg, bytes), CrcFeedOn(CrcPathTable, reg, bytes))
              << CrcPathName(path) << " length " << length << " offset " << offset << " register " << reg;
        }
      }
    }
  }
}

// Names the paths tested on this CPU, and is skipped (so that the run says so) when it lacks some.
TEST(Crc32, ListsThePathsTested) {
  std::string ran, missing;
  for (CrcPath path : kCrcPaths) (CpuRunsCrcPath(path) ? ran : missing) += std::string(" ") + CrcPathName(path);
  // Printed before the check for missing paths, because GTEST_SKIP returns from the test at once.
  std::cout << "CRC-32 paths tested:" << ran << "; fastest: " << CrcPathName(FastestCrcPath()) << "\n";
  if (!missing.empty()) GTEST_SKIP() << "this CPU cannot run:" << missing;
}

TEST(Crc32, ZeroRunsEqualFeedingZeroBytes) {
  Bytes data = {1, 2, 3};
  // No zeros must leave the register unchanged, and 1048573 zeros after the 3 data bytes make
  // exactly 1 MiB.
  for (uint32_t zeros : {0u, 1u, 13u, 64u, 1000u, 1048573u}) {
    Bytes padded = data;
    padded.resize(3 + zeros, 0);
    uint32_t direct = Crc32Of(padded);
    EXPECT_EQ(~CrcFeedZeros(CrcFeed(0xFFFFFFFFu, data), zeros), direct) << zeros;
  }
}

TEST(CrcWindow, LengthZeroIsTheIdentity) {
  CrcWindow window(0);
  EXPECT_EQ(window.mask, 0u);
  EXPECT_EQ(0, std::memcmp(window.table, Crc32Table, sizeof window.table));
}

TEST(CrcWindow, RollingEqualsFreshCrcAtEveryOffset) {
  for (uint32_t length : {1u, 4u, 1000u, 1048576u}) {
    uint32_t extra = length > 4096 ? 2048 : 3000;
    Bytes data = RandomBytes(length + extra, length);
    CrcWindow window(length);
    uint32_t crc = Crc32Of({data.data(), length});
    for (uint32_t offset = 1; offset <= extra; ++offset) {
      // The first byte leaves and the second enters. With length 4, offset 1 drops byte 0 and
      // takes byte 4, so the CRC then covers bytes 1 to 4. The last step takes the final byte of
      // data.
      crc = CrcRoll(window, crc, data[offset - 1], data[offset - 1 + length]);
      if (length > 4096 && offset % 512 != 0 && offset != extra) continue;  // fresh CRCs of 1 MiB are slow
      ASSERT_EQ(crc, Crc32Of({data.data() + offset, length})) << length << " at " << offset;
    }
  }
}

struct Md5Case {
  const char* text;
  const char* digest;
};

// The 62-character text leaves too little of its 64-byte block for the padding byte and the 8-byte
// length, so finishing it takes a second block; the 80-character text fills one block before it
// ends.
const Md5Case kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, RfcSuiteInOneUpdateAndInPieces) {
  for (const Md5Case& c : kRfc1321Suite) {
    const std::span<const uint8_t> text = BytesOf(c.text);
    EXPECT_EQ(Hex(Md5Of(text)), c.digest) << c.text;
    // These sizes stop just short of a 64-byte block, on it and past it: the 80-character text
    // arrives as 63 + 17, 64 + 16 or 65 + 15.
    for (size_t piece : {1u, 63u, 64u, 65u}) {
      Md5Hasher hasher;
      for (size_t at = 0; at < text.size(); at += piece)
        hasher.Update(text.subspan(at, std::min(piece, text.size() - at)));
      Md5Digest digest;
      hasher.Final(digest);
      EXPECT_EQ(Hex(digest), c.digest) << c.text << " in pieces of " << piece;
    }
  }
}

TEST(Md5, EmptyInputWithoutABuffer) { EXPECT_EQ(Hex(Md5Of({})), "d41d8cd98f00b204e9800998ecf8427e"); }

TEST(Md5, UpdateZerosEqualsUpdateWithZeroBytes) {
  Bytes head = RandomBytes(10, 2);
  // With the 10 bytes of head, 54 and 118 zeros end exactly on a block, at 64 and 128 bytes.
  for (uint32_t zeros : {0u, 54u, 118u, 1000000u}) {
    Bytes padded = head;
    padded.resize(10 + zeros, 0);
    Md5Hasher hasher;
    hasher.Update(head);
    hasher.UpdateZeros(zeros);
    Md5Digest digest;
    hasher.Final(digest);
    EXPECT_EQ(digest, Md5Of(padded)) << zeros;
  }
}

TEST(Md5, CopyGivesTheDigestSoFarWhileHashingGoesOn) {
  Bytes data = RandomBytes(50000, 3);
  const std::span<const uint8_t> bytes(data);
  Md5Hasher hasher;
  hasher.Update(bytes.first(16384));
  // Final pads and closes the hasher it is called on, so it runs on the copy; the original then
  // takes the remaining 33616 bytes undisturbed.
  Md5Hasher copy = hasher;
  Md5Digest head;
  copy.Final(head);
  hasher.Update(bytes.subspan(16384));
  Md5Digest whole;
  hasher.Final(whole);
  EXPECT_EQ(head, Md5Of(bytes.first(16384)));
  EXPECT_EQ(whole, Md5Of(data));
}

// Two hashers that already hold different amounts, fed the same bytes together, give what each
// gives fed alone: every pair of buffered offsets that matters, lengths around whole blocks.
TEST(Md5, UpdateBothEqualsTwoUpdates) {
  const Bytes data = RandomBytes(70000, 4);
  // What a hasher has buffered is the count fed modulo 64: {100, 3} leaves 36 and 3 bytes, while
  // {64, 128} leaves none in either, yet their total lengths differ.
  const uint32_t kFed[][2] = {{0, 0}, {0, 5}, {63, 1}, {17, 40}, {64, 128}, {100, 3}};
  for (const auto& fed : kFed) {
    for (uint32_t length : {0u, 1u, 62u, 63u, 64u, 65u, 127u, 128u, 1000u, 65536u + 7}) {
      Md5Hasher first, second, firstAlone, secondAlone;
      first.Update({data.data(), fed[0]});
      firstAlone.Update({data.data(), fed[0]});
      second.Update({data.data() + 1, fed[1]});
      secondAlone.Update({data.data() + 1, fed[1]});
      const std::span<const uint8_t> bytes(data.data() + 2000, length);
      Md5UpdateBoth(first, second, bytes);
      firstAlone.Update(bytes);
      secondAlone.Update(bytes);
      const std::span<const uint8_t> more(data.data() + 2000, 3);
      Md5UpdateBoth(first, second, more);  // and on from wherever that left them
      firstAlone.Update(more);
      secondAlone.Update(more);
      Md5Digest digests[4];
      first.Final(digests[0]);
      firstAlone.Final(digests[1]);
      second.Final(digests[2]);
      secondAlone.Final(digests[3]);
      EXPECT_EQ(digests[0], digests[1]) << "first, fed " << fed[0] << " then " << length;
      EXPECT_EQ(digests[2], digests[3]) << "second, fed " << fed[1] << " then " << length;
    }
  }
}

// Every stream length around the head length, fed in pieces that end before, at and across it;
// with every other piece also fed to a hasher alongside, which ends with the digest of those.
TEST(HeadAndWholeMd5, GivesTheDigestsOfTheWholeStreamAndOfItsHead) {
  constexpr uint32_t kHead = 16384;
  for (uint32_t size : {0u, 100u, kHead - 1, kHead, kHead + 1, 50000u}) {
    Bytes data = RandomBytes(size, size + 7);
    for (uint32_t piece : {1u, 1000u, kHead, 1u << 20}) {
      HeadAndWholeMd5 digests(kHead);
      Md5Hasher alongside, expectedAlongside;
      bool withOther = false;
      // The flag flips after each piece, so the second, fourth and so on also go to the other
      // hasher. A stream of one piece leaves that hasher empty, and size 0 skips the loop, so the
      // digests are those of no input.
      for (uint32_t done = 0; done < size; done += std::min(piece, size - done), withOther = !withOther) {
        const uint32_t count = std::min(piece, size - done);
        const std::span<const uint8_t> bytes(data.data() + done, count);
        digests.Update(bytes, withOther ? &alongside : nullptr);
        if (withOther) expectedAlongside.Update(bytes);
      }
      Md5Digest whole, head, other, expectedOther;
      digests.Final(whole, head);
      alongside.Final(other);
      expectedAlongside.Final(expectedOther);
      EXPECT_EQ(whole, Md5Of(data)) << size << " in pieces of " << piece;
      // A stream shorter than the head is all head: for size 100 both digests cover the same 100
      // bytes.
      EXPECT_EQ(head, Md5Of({data.data(), std::min(size, kHead)})) << size << " in pieces of " << piece;
      EXPECT_EQ(other, expectedOther) << size << " in pieces of " << piece;
    }
  }
}

TEST(Md5Digest, OrdersByTheMostSignificantByteFirst) {
  // The test sets one byte in each, so it relies on new digests starting as zeros. Byte 15 ranks
  // highest: 0x01 there outweighs 0xFF in byte 0, and a sorts below b.
  Md5Digest a, b;
  a.bytes[0] = 0xFF;
  b.bytes[15] = 0x01;
  EXPECT_LT(a, b);
  EXPECT_FALSE(b < a);
  Md5Digest c = a;
  EXPECT_EQ(a, c);
  EXPECT_FALSE(a < c);
  EXPECT_FALSE(c < a);
  EXPECT_NE(a, b);
}

}  // namespace
