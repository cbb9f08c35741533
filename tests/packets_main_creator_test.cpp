/*
 * Checks main and creator packets in both directions. What Build makes is compared with bytes laid
 * out by hand through MainBody and RawPacket, so an error in the builder cannot hide in the
 * expected value. For Load, a test writes the packet to a temporary file with OpenWith, reads its
 * header with HeaderAt and hands file, offset and header to Load.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "packets/creator_pkt.h"
#include "packets/main_pkt.h"
#include "tests/packets_support.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A main packet body: block size, recoverable count, then the ids.
Bytes MainBody(uint64_t blockSize, uint32_t recoverable, const std::vector<FileId>& ids) {
  // The count comes from the caller and not from ids.size(), so a test can make a body in which
  // the two differ, such as a count of 2 with one id.
  Bytes body(12);
  StoreLe64(body.data(), blockSize);
  StoreLe32(body.data() + 8, recoverable);
  for (const FileId& id : ids) body.insert(body.end(), id.bytes.begin(), id.bytes.end());
  return body;
}

// An id that is largest in its most significant byte (15) and smallest in byte 0.
FileId IdWith(uint8_t low, uint8_t high) {
  FileId id;
  id.bytes[0] = low;
  id.bytes[15] = high;
  return id;
}

TEST(MainPktTest, OneFileGivesA92BytePacketWhoseBodyDigestIsTheSetId) {
  MainPkt packet;
  const FileId id = DigestOfText("a.dat");
  ASSERT_TRUE(packet.Build({id}, 1024));
  const PacketImage& image = packet.image();
  ASSERT_EQ(image.length(), 92u);
  const Bytes body = MainBody(1024, 1, {id});
  EXPECT_TRUE(std::equal(body.begin(), body.end(), image.bytes() + 64));
  EXPECT_EQ(std::memcmp(image.bytes(), RawPacket(kMainPacketType, {}).data(), 8), 0);
  EXPECT_EQ(LoadLe64(image.bytes() + 8), 92u);
  EXPECT_EQ(std::memcmp(image.bytes() + 48, kMainPacketType.data(), 16), 0);
  EXPECT_EQ(packet.setId(), Md5Of(body));
  // The packet hash covers everything from byte 32 to the end, 92 - 32 = 60 bytes, while the set
  // id above is the digest of the body alone.
  EXPECT_EQ(image.DigestAt(16), Md5Of({image.bytes() + 32, 60}));
  EXPECT_EQ(packet.blockSize(), 1024u);
  EXPECT_EQ(packet.fileIdCount(), 1u);
  EXPECT_EQ(packet.recoverableFileCount(), 1u);
}

TEST(MainPktTest, IdsSortedByDigestOrderGiveOneSetIdWhateverTheNamingOrder) {
  // c, a, b as named; a < b < c with byte 15 the most significant.
  const FileId a = IdWith(0xFF, 1), b = IdWith(0x00, 2), c = IdWith(0x80, 3);
  std::vector<FileId> named = {c, a, b};
  // By byte 0 alone the order would be b, c, a (0x00, 0x80, 0xFF), so a comparison that started
  // there would fail the checks below.
  std::sort(named.begin(), named.end());
  MainPkt packet;
  packet.Build(named, 64);
  EXPECT_EQ(packet.FileIdAt(0), a);
  EXPECT_EQ(packet.FileIdAt(1), b);
  EXPECT_EQ(packet.FileIdAt(2), c);

  MainPkt other;
  other.Build({a, b, c}, 64);
  EXPECT_EQ(other.setId(), packet.setId());
  // Build keeps the order it is given and does not sort, so callers have to sort the ids first to
  // get the common set id.
  MainPkt unsorted;
  unsorted.Build({c, a, b}, 64);
  EXPECT_NE(unsorted.setId(), packet.setId());  // the order is part of the set id
}

TEST(MainPktTest, StampingAgainGivesTheSameBytes) {
  MainPkt packet;
  packet.Build({DigestOfText("x"), DigestOfText("y")}, 4);
  const Bytes before(packet.image().bytes(), packet.image().bytes() + packet.image().length());
  packet.image().StampSetId(packet.setId());
  EXPECT_TRUE(std::equal(before.begin(), before.end(), packet.image().bytes()));
}

using MainLoadTest = PacketFileTest;

TEST_F(MainLoadTest, ReadsBackWhatWasBuilt) {
  MainPkt built;
  const std::vector<FileId> ids = {IdWith(1, 1), IdWith(2, 2)};
  built.Build(ids, 1u << 20);
  // The 8 bytes in front put the packet at a nonzero offset, which shows that Load reads the body
  // relative to the packet and not to the file.
  OpenWith(Concat(RandomBytes(8, 1), Bytes(built.image().bytes(), built.image().bytes() + built.image().length())));
  MainPkt loaded;
  ASSERT_TRUE(loaded.Load(file, 8, HeaderAt(8)));
  EXPECT_EQ(loaded.blockSize(), 1u << 20);
  EXPECT_EQ(loaded.fileIdCount(), 2u);
  EXPECT_EQ(loaded.recoverableFileCount(), 2u);
  EXPECT_EQ(loaded.FileIdAt(1), ids[1]);
  EXPECT_EQ(loaded.setId(), built.setId());
}

TEST_F(MainLoadTest, TakesUnprotectedIdsAfterTheRecoverableOnes) {
  OpenWith(RawPacket(kMainPacketType, MainBody(8, 1, {IdWith(1, 1), IdWith(2, 2)})));
  MainPkt loaded;
  ASSERT_TRUE(loaded.Load(file, 0, HeaderAt(0)));
  EXPECT_EQ(loaded.fileIdCount(), 2u);
  EXPECT_EQ(loaded.recoverableFileCount(), 1u);
}

TEST_F(MainLoadTest, AcceptsAnEmptyListAndTheLargestOne) {
  const struct { uint32_t ids; } cases[] = {{0}, {32768}};
  for (const auto& c : cases) {
    OpenWith(RawPacket(kMainPacketType, MainBody(4, c.ids, std::vector<FileId>(c.ids))));
    MainPkt loaded;
    ASSERT_TRUE(loaded.Load(file, 0, HeaderAt(0))) << c.ids;
    EXPECT_EQ(loaded.fileIdCount(), c.ids);
    EXPECT_EQ(loaded.recoverableFileCount(), c.ids);
  }
}

// A valid length is 76 plus a multiple of 16: 80 leaves 4 stray bytes, and 72 cannot hold the 12
// bytes of size and count. The last packet is truly 76 bytes long but claims 92, a well-formed
// length for one id, so only the comparison with the file size can refuse it.
TEST_F(MainLoadTest, RejectsSilently) {
  const struct {
    const char* what;
    Bytes packet;
  } cases[] = {
      {"length 80", RawPacket(kMainPacketType, Concat(MainBody(4, 0, {}), Bytes(4)))},
      {"length 72", RawPacket(kMainPacketType, Bytes(8, 0))},
      {"body shorter than the counts", RawPacket(kMainPacketType, {})},
      {"more recoverable files than ids", RawPacket(kMainPacketType, MainBody(4, 2, {IdWith(1, 1)}))},
      {"block size 0", RawPacket(kMainPacketType, MainBody(0, 0, {}))},
      {"block size 6", RawPacket(kMainPacketType, MainBody(6, 0, {}))},
      {"32769 ids", RawPacket(kMainPacketType, MainBody(4, 0, std::vector<FileId>(32769)))},
      {"longer than the file", RawPacket(kMainPacketType, MainBody(4, 0, {}), {}, 76 + 16)},
  };
  for (const auto& c : cases) {
    OpenWith(c.packet);
    MainPkt loaded;
    CaptureStderr();
    EXPECT_FALSE(loaded.Load(file, 0, HeaderAt(0))) << c.what;
    EXPECT_EQ(GetCapturedStderr(), "") << c.what;
  }
}

TEST(CreatorPktTest, TheTextOf25CharactersGivesA92BytePacket) {
  ASSERT_EQ(sizeof kCreatorText - 1, 25u);
  const SetId setId = DigestOfText("set");
  CreatorPkt packet;
  ASSERT_TRUE(packet.Build(setId));
  const PacketImage& image = packet.image();
  ASSERT_EQ(image.length(), 92u);
  // 25 characters are padded with 3 zeros to 28, giving 64 + 28 = 92; comparing whole packets also
  // covers the set id and the packet hash.
  const Bytes expected = RawPacket(kCreatorPacketType, Concat(Bytes(kCreatorText, kCreatorText + 25), Bytes(3)), setId);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.bytes()));
}

using CreatorLoadTest = PacketFileTest;

TEST_F(CreatorLoadTest, KeepsAZeroAfterTheText) {
  OpenWith(RawPacket(kCreatorPacketType, Bytes{'a', 'b', 'c', 'd'}));
  CreatorPkt loaded;
  ASSERT_TRUE(loaded.Load(file, 0, HeaderAt(0)));
  ASSERT_EQ(loaded.image().length(), 68u);
  // The text fills the 4-byte body, so these zeros lie past length() and come from Load, not from
  // the file; without one, reading the text as a C string would run on.
  EXPECT_EQ(std::memcmp(loaded.image().bytes() + 64, "abcd\0\0\0\0", 8), 0);
}

TEST_F(CreatorLoadTest, AcceptsTextsOf1To100000Bytes) {
  const struct {
    size_t text;
    bool accepted;
  } cases[] = {{0, false}, {4, true}, {100000, true}, {100004, false}};
  for (const auto& c : cases) {
    OpenWith(RawPacket(kCreatorPacketType, Bytes(c.text, 'q')));
    CreatorPkt loaded;
    CaptureStderr();
    EXPECT_EQ(loaded.Load(file, 0, HeaderAt(0)), c.accepted) << c.text;
    EXPECT_EQ(GetCapturedStderr(), "");
  }
}

}  // namespace
