/*
 * Checks the ground that the packet kinds share: the type constants, the 64-byte header with its
 * acceptance check, and the image that holds a packet in memory. Header tests write raw packets to
 * a file, read the header at an offset and let Accept go through the body with a work buffer.
 * Image tests follow the order a packet is made in: allocate, start the header, fill the body,
 * stamp the set id, write.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "packets/packet_image.h"
#include "tests/packets_support.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The types hold zeros inside, so they are compared as 16 raw bytes; a string comparison would
// stop after "PAR 2.0". The failure message skips those first 8 bytes to show the part that
// differs.
TEST(PacketTypeTest, EachTypeIsItsExactSixteenBytes) {
  const struct {
    const PacketType& type;
    const char* bytes;
  } cases[] = {
      {kMainPacketType, "PAR 2.0\0Main\0\0\0\0"}, {kCreatorPacketType, "PAR 2.0\0Creator\0"},
      {kFileDescPacketType, "PAR 2.0\0FileDesc"}, {kIfscPacketType, "PAR 2.0\0IFSC\0\0\0\0"},
      {kRecvSlicPacketType, "PAR 2.0\0RecvSlic"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::memcmp(c.type.data(), c.bytes, 16), 0) << c.bytes + 8;
  EXPECT_EQ(std::memcmp(kPacketMagic.data(), "PAR2\0PKT", 8), 0);
}

TEST(PacketTypeTest, TypesAreComparedOverAllSixteenBytes) {
  PacketHeader header;
  std::copy(kMainPacketType.begin(), kMainPacketType.end(), header.bytes.begin() + 48);
  EXPECT_TRUE(header.HasType(kMainPacketType));
  // These are the zeros that pad "Main". A comparison that ended at the first of them would miss a
  // change in the later ones.
  for (int tail = 12; tail < 16; ++tail) {
    PacketHeader changed = header;
    changed.bytes[48 + tail] = 'x';
    EXPECT_FALSE(changed.HasType(kMainPacketType)) << tail;
  }
  EXPECT_FALSE(header.HasType(kIfscPacketType));
}

using HeaderTest = PacketFileTest;

TEST_F(HeaderTest, ReadsTheFieldsLittleEndian) {
  SetId setId;
  setId.bytes[0] = 0x11;
  setId.bytes[15] = 0xEE;
  // 0x104 has different low bytes, 04 and 01, so reading them in the wrong order would give
  // another length. The packet hash covers everything from byte 32, where the set id starts, to
  // the end.
  OpenWith(RawPacket(kIfscPacketType, Bytes(0x104 - 64, 7), setId));
  PacketHeader header = HeaderAt(0);
  EXPECT_TRUE(header.HasMagic());
  EXPECT_EQ(header.length(), 0x104u);
  EXPECT_EQ(header.setId(), setId);
  EXPECT_EQ(header.packetHash(), Md5Of({ReadFile(path).data() + 32, 0x104 - 32}));
}

// The 13 leading bytes put the packets at offsets that are not multiples of 4: only the length
// must be one. The packet without a body is 64 bytes long, so the next starts at 77, and its 1000
// bytes need several rounds of the 256-byte buffer.
TEST_F(HeaderTest, AcceptsSoundPacketsWhereverTheyStand) {
  const Bytes empty = RawPacket(kMainPacketType, {});
  const Bytes body = RawPacket(kCreatorPacketType, RandomBytes(1000, 1));
  OpenWith(Concat(Concat(Concat(RandomBytes(13, 2), empty), body), RandomBytes(5, 3)));
  uint8_t work[256];
  EXPECT_TRUE(HeaderAt(13).Accept(file, 13, work));
  EXPECT_TRUE(HeaderAt(13 + 64).Accept(file, 13 + 64, work));
}

TEST_F(HeaderTest, HashesTheBodyInPiecesOfAnySize) {
  OpenWith(RawPacket(kRecvSlicPacketType, RandomBytes(300, 4)));
  PacketHeader header = HeaderAt(0);
  // The sizes cover single bytes, pieces that leave a shorter last one (300 = 4 * 64 + 44), an
  // exact fit and a buffer larger than the body.
  for (uint32_t workSize : {1u, 3u, 64u, 300u, 1000u}) {
    std::vector<uint8_t> work(workSize);
    EXPECT_TRUE(header.Accept(file, 0, work)) << workSize;
  }
}

TEST_F(HeaderTest, AcceptsAPacketLongerThanOnePiece) {
  OpenWith(RawPacket(kRecvSlicPacketType, RandomBytes(kPacketHashPiece + 36, 5)));
  std::vector<uint8_t> work(kPacketHashPiece);
  EXPECT_TRUE(HeaderAt(0).Accept(file, 0, work));
}

// The length has to be refused on its own account, without help from a hash mismatch. The last
// value is 2^64 - 4, a multiple of 4 that gets past that check and must fail against the size of
// the file.
TEST_F(HeaderTest, RejectsBadLengthsEvenWhenTheHashMatches) {
  const struct {
    uint64_t claimed;
    size_t bodyInFile;
  } cases[] = {
      {65, 1},
      {66, 2},
      {67, 3},  // not a multiple of 4
      {60, 0},
      {1, 0},  // shorter than a header
      {68, 0},
      {1u << 20, 8},          // past the end of the file
      {~uint64_t{0} - 3, 8},  // would wrap around the offset
  };
  uint8_t work[64];
  for (const auto& c : cases) {
    OpenWith(RawPacket(kMainPacketType, Bytes(c.bodyInFile, 9), {}, c.claimed));
    CaptureStderr();
    EXPECT_FALSE(HeaderAt(0).Accept(file, 0, work)) << c.claimed;
    EXPECT_EQ(GetCapturedStderr(), "");
  }
}

// The hash starts at byte 32, so changes before it must be caught otherwise: in the magic by
// comparing it, in the length by its bounds (88 becomes 120, past the end of the file), and in the
// stored hash by the mismatch.
TEST_F(HeaderTest, EveryChangedByteFailsTheChecks) {
  const Bytes packet = RawPacket(kFileDescPacketType, RandomBytes(24, 6));
  uint8_t work[64];
  for (size_t i = 0; i < packet.size(); ++i) {
    Bytes changed = packet;
    changed[i] ^= 0x20;
    OpenWith(changed);
    EXPECT_FALSE(HeaderAt(0).Accept(file, 0, work)) << "byte " << i;
    if (i < 8) {
      EXPECT_FALSE(HeaderAt(0).HasMagic());
    }
  }
}

using PacketImageTest = PacketFileTest;

TEST_F(PacketImageTest, AllocatesZeroesAndStartsTheHeader) {
  PacketImage image;
  uint8_t* bytes = image.Allocate(72, 4);
  // Filling the 72 packet bytes and the 4 spare ones first proves that the second Allocate clears
  // them. The pointer is taken again, since the new storage may lie elsewhere.
  std::memset(bytes, 0xAA, 76);
  bytes = image.Allocate(72, 4);  // a new allocation is zero again
  EXPECT_EQ(image.length(), 72u);
  EXPECT_EQ(std::count(bytes, bytes + 76, 0), 76);

  image.StartHeader(kCreatorPacketType);
  EXPECT_EQ(std::memcmp(bytes, "PAR2\0PKT", 8), 0);
  EXPECT_EQ(LoadLe64(bytes + 8), 72u);
  EXPECT_EQ(std::memcmp(bytes + 48, kCreatorPacketType.data(), 16), 0);
  EXPECT_EQ(std::count(bytes + 16, bytes + 48, 0), 32);  // hash and set id still zero
}

// The stamp hashes from byte 32 to the end, 80 - 32 = 48 bytes, which takes in the set id, the
// type and the body. The body must therefore be complete before the stamp, as later changes would
// leave the hash stale.
TEST_F(PacketImageTest, StampSetIdStoresTheIdAndHashesOverIt) {
  PacketImage image;
  uint8_t* bytes = image.Allocate(80, 0);
  image.StartHeader(kIfscPacketType);
  std::memset(bytes + 64, 0x5C, 16);
  const SetId setId = DigestOfText("set");
  image.StampSetId(setId);
  EXPECT_EQ(image.setId(), setId);
  EXPECT_EQ(image.DigestAt(16), Md5Of({bytes + 32, 48}));
}

TEST_F(PacketImageTest, WrittenAnywhereTheBytesAreTheSameAndReadBack) {
  PacketImage image;
  uint8_t* bytes = image.Allocate(68, 0);
  image.StartHeader(kCreatorPacketType);
  std::memcpy(bytes + 64, "abc", 3);
  image.StampSetId(DigestOfText("set"));

  LocalFile out;
  // Room for two copies with a gap of 100 bytes between them, so the second starts at 168.
  ASSERT_TRUE(out.Create(path, 68 + 100 + 68));
  ASSERT_TRUE(image.WriteAt(out, 0));
  ASSERT_TRUE(image.WriteAt(out, 168));
  out.Close();
  ASSERT_TRUE(file.Open(path));
  const Bytes all = ReadFile(path);
  EXPECT_TRUE(std::equal(all.begin(), all.begin() + 68, bytes));
  EXPECT_TRUE(std::equal(all.begin() + 168, all.end(), bytes));

  PacketImage read;
  // The last argument asks for 4 spare bytes past the packet. They must be zero and are not
  // counted in the length.
  ASSERT_TRUE(read.ReadFrom(file, 168, HeaderAt(168), 4));
  EXPECT_EQ(read.length(), 68u);
  EXPECT_TRUE(std::equal(bytes, bytes + 68, read.bytes()));
  EXPECT_EQ(std::count(read.bytes() + 68, read.bytes() + 72, 0), 4);
}

// The file holds 68 bytes. A claim of 72 runs 4 past its end, the two huge ones far past it, and
// 32 is shorter than a header. After a refusal the image holds no bytes at all, so a caller cannot
// mistake it for a partly read packet.
TEST_F(PacketImageTest, ReadFromRefusesLengthsThatDoNotFitTheFile) {
  for (uint64_t claimed : {uint64_t{72}, uint64_t{1} << 40, ~uint64_t{0} - 3, uint64_t{32}}) {
    OpenWith(RawPacket(kMainPacketType, Bytes(4, 1), {}, claimed));
    PacketImage image;
    CaptureStderr();
    EXPECT_FALSE(image.ReadFrom(file, 0, HeaderAt(0), 4)) << claimed;
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(image.bytes(), nullptr);
  }
}

}  // namespace
