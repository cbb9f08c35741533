/*
 * Exercises the packets that describe a file and list its block checksums, in both directions.
 * Packets are built in memory and their bytes compared at fixed offsets, then images or hand-made
 * raw packets are written to a file and loaded back through a header read from it. Building has an
 * order: the file id is computed from name, length and head digest, so these come first, and the
 * set id is stamped last because the packet hash covers what precedes it. Refused packets must
 * leave stderr empty.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "packets/file_desc_pkt.h"
#include "packets/ifsc_pkt.h"
#include "tests/packets_support.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Copies just the packet's length, so guard bytes that the image holds past its end are left out.
Bytes ImageBytes(const PacketImage& image) { return Bytes(image.bytes(), image.bytes() + image.length()); }

// A file description body: id, full digest, head digest, length, name field as given.
Bytes DescBody(const Md5Digest& fullHash, const Md5Digest& hash16k, uint64_t fileLength, const Bytes& nameField) {
  // The id in the first 16 bytes stays zero. Cases built on this body are still accepted, so Load
  // does not compare the id with the other fields.
  Bytes body(56);
  std::copy(fullHash.bytes.begin(), fullHash.bytes.end(), body.begin() + 16);
  std::copy(hash16k.bytes.begin(), hash16k.bytes.end(), body.begin() + 32);
  StoreLe64(body.data() + 48, fileLength);
  return Concat(body, nameField);
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Builds a packet in the order its fields depend on each other: the id needs the head digest,
// while the full digest is no part of it and can follow. The head is cut to the content's size, so
// a short file is not read past its end.
FileDescPkt Described(const std::string& name, const Bytes& content) {
  FileDescPkt packet;
  packet.Build(name, content.size());
  const Md5Digest full = Md5Of(content);
  packet.SetHash16k(Md5Of({content.data(), std::min<size_t>(content.size(), format::kHeadLength)}));
  packet.ComputeFileId();
  packet.SetFullHash(full);
  return packet;
}

// The sizes add up as 64 bytes of header, 56 of fixed fields and the five-character name padded to
// 8, which gives 128. The length field at 48 in the body is therefore at 112 in the packet.
TEST(FileDescPktTest, FiveByteFileGives128BytesAndAnIdOver29Bytes) {
  const Bytes content = Text("hello");
  const FileDescPkt packet = Described("a.txt", content);
  const Bytes bytes = ImageBytes(packet.image());
  ASSERT_EQ(bytes.size(), 128u);
  EXPECT_EQ(std::memcmp(bytes.data() + 48, kFileDescPacketType.data(), 16), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + 120, "a.txt\0\0\0", 8), 0);
  EXPECT_EQ(LoadLe64(bytes.data() + 112), 5u);
  const Md5Digest digest = Md5Of({content.data(), 5});
  EXPECT_EQ(packet.fullHash(), digest);
  EXPECT_EQ(packet.hash16k(), digest);

  // The id is the MD5 of head digest, length and name: 16 + 8 + 5 = 29 bytes. The name goes in
  // without its padding; hashing the padded field would give another id.
  Bytes idInput(digest.bytes.begin(), digest.bytes.end());
  idInput.resize(24);
  StoreLe64(idInput.data() + 16, 5);
  idInput = Concat(idInput, Text("a.txt"));
  EXPECT_EQ(packet.fileId(), Md5Of({idInput.data(), 29}));
  EXPECT_EQ(std::memcmp(bytes.data() + 64, packet.fileId().bytes.data(), 16), 0);
  EXPECT_EQ(std::count(bytes.begin() + 16, bytes.begin() + 48, 0), 32);  // stamped only at the end
}

// A name whose length is a multiple of 4 gets no padding: 64 + 56 + 4 = 124. Its end is then
// marked only by the zero kept outside the packet, which is not part of the length.
TEST(FileDescPktTest, NameOfFourCharactersHasNoZeroInsideThePacket) {
  const FileDescPkt packet = Described("data", Text("xyz"));
  ASSERT_EQ(packet.image().length(), 124u);
  EXPECT_EQ(std::memcmp(packet.image().bytes() + 120, "data", 4), 0);
  EXPECT_EQ(packet.image().bytes()[124], 0);  // the guard byte past the packet
  EXPECT_EQ(packet.Name(), "data");
}

// At 16384 bytes the head is the whole file and the two digests agree; one byte more and they
// part.
TEST(FileDescPktTest, HeadDigestCoversTheFirst16KiBOnly) {
  const struct {
    size_t length;
    bool headIsWhole;
  } cases[] = {{16384, true}, {16385, false}};
  for (const auto& c : cases) {
    const FileDescPkt packet = Described("f", RandomBytes(c.length, 7));
    EXPECT_EQ(packet.hash16k() == packet.fullHash(), c.headIsWhole) << c.length;
  }
}

TEST(FileDescPktTest, IdDependsOnNameLengthAndHeadOnly) {
  Bytes first = RandomBytes(20000, 1);
  Bytes second = first;
  // The last byte lies beyond the first 16384, so changing it alters the full digest and leaves
  // the id alone.
  second[19999] ^= 1;
  const FileDescPkt a = Described("same", first);
  EXPECT_EQ(a.fileId(), Described("same", second).fileId());
  EXPECT_NE(a.fullHash(), Described("same", second).fullHash());
  EXPECT_NE(a.fileId(), Described("other", first).fileId());
  // Dropping that byte leaves the head as it was, so only the length can make this id differ.
  second.resize(19999);
  EXPECT_NE(a.fileId(), Described("same", second).fileId());
}

using FileDescLoadTest = PacketFileTest;

TEST_F(FileDescLoadTest, ReadsBackWhatWasBuilt) {
  FileDescPkt built = Described("report.doc", RandomBytes(100, 3));
  // Stamping also fills in the packet hash, without which Accept below would refuse the packet.
  built.image().StampSetId(DigestOfText("set"));
  OpenWith(ImageBytes(built.image()));
  uint8_t work[64];
  ASSERT_TRUE(HeaderAt(0).Accept(file, 0, work));
  FileDescPkt loaded;
  ASSERT_TRUE(loaded.Load(file, 0, HeaderAt(0)));
  EXPECT_EQ(loaded.fileId(), built.fileId());
  EXPECT_EQ(loaded.fullHash(), built.fullHash());
  EXPECT_EQ(loaded.hash16k(), built.hash16k());
  EXPECT_EQ(loaded.fileLength(), 100u);
  EXPECT_EQ(loaded.Name(), "report.doc");
}

// In the first case the "d" after the zero is ignored. In the second all 8 bytes are name, with no
// zero inside the packet to stop at.
TEST_F(FileDescLoadTest, NameEndsAtItsFirstZeroOrAtThePacketEnd) {
  const Md5Digest d = DigestOfText("x");
  const struct {
    Bytes field;
    const char* name;
  } cases[] = {{Bytes{'a', 'b', 0, 'd'}, "ab"}, {Text("abcdefgh"), "abcdefgh"}};
  for (const auto& c : cases) {
    OpenWith(RawPacket(kFileDescPacketType, DescBody(d, d, 1, c.field)));
    FileDescPkt loaded;
    ASSERT_TRUE(loaded.Load(file, 0, HeaderAt(0)));
    EXPECT_EQ(loaded.Name(), c.name);
  }
}

// The name field may take up to 100000 bytes, and the next multiple of 4 is refused. Up to 16384
// bytes the head is the whole file, so differing digests contradict each other; from 16385 on they
// may differ. A length of zero is accepted here.
TEST_F(FileDescLoadTest, ChecksLengthsNamesAndDigests) {
  const Md5Digest d1 = DigestOfText("1"), d2 = DigestOfText("2");
  const struct {
    const char* what;
    Bytes body;
    bool accepted;
  } cases[] = {
      {"empty name field", DescBody(d1, d1, 1, {}), false},
      {"longest name", DescBody(d1, d1, 1, Bytes(100000, 'n')), true},
      {"name field of 100004", DescBody(d1, d1, 1, Bytes(100004, 'n')), false},
      {"zero name", DescBody(d1, d1, 1, Bytes(4, 0)), false},
      {"dot", DescBody(d1, d1, 1, Bytes{'.', 0, 0, 0}), false},
      {"dot dot", DescBody(d1, d1, 1, Bytes{'.', '.', 0, 0}), false},
      {"short file, digests differ", DescBody(d1, d2, 16384, Text("name")), false},
      {"long file, digests differ", DescBody(d1, d2, 16385, Text("name")), true},
      {"empty file", DescBody(d1, d1, 0, Text("name")), true},
  };
  for (const auto& c : cases) {
    OpenWith(RawPacket(kFileDescPacketType, c.body));
    FileDescPkt loaded;
    CaptureStderr();
    EXPECT_EQ(loaded.Load(file, 0, HeaderAt(0)), c.accepted) << c.what;
    EXPECT_EQ(GetCapturedStderr(), "") << c.what;
  }
}

// The entries follow 64 bytes of header and 16 of file id. Each is a 16-byte digest and a 4-byte
// CRC, stored low byte first, so entry 1 starts at 80 + 20 = 100, its CRC is at 116, and two
// entries end at 120.
TEST(IfscPktTest, EntriesLieAt80In20ByteSteps) {
  IfscPkt packet;
  packet.Build(2);
  const FileId id = DigestOfText("id");
  const Md5Digest h0 = DigestOfText("b0"), h1 = DigestOfText("b1");
  packet.SetFileId(id);
  packet.SetEntry(0, h0, 0x11223344);
  packet.SetEntry(1, h1, 0xAABBCCDD);
  const Bytes bytes = ImageBytes(packet.image());
  ASSERT_EQ(bytes.size(), 120u);
  EXPECT_EQ(std::memcmp(bytes.data() + 48, kIfscPacketType.data(), 16), 0);
  EXPECT_EQ(packet.fileId(), id);
  EXPECT_EQ(std::memcmp(bytes.data() + 100, h1.bytes.data(), 16), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + 116, "\xDD\xCC\xBB\xAA", 4), 0);
  EXPECT_EQ(packet.entryCount(), 2u);
  EXPECT_EQ(packet.blockHash(0), h0);
  EXPECT_EQ(packet.blockCrc(0), 0x11223344u);
}

using IfscLoadTest = PacketFileTest;

TEST_F(IfscLoadTest, ReadsBackWhatWasBuilt) {
  IfscPkt built;
  built.Build(3);
  built.SetFileId(DigestOfText("id"));
  // Each entry gets its own digest and CRC, so a wrong step between entries would show: entry 2
  // must come back with 2 * 7 = 14.
  for (uint32_t i = 0; i < 3; ++i) built.SetEntry(i, DigestOfText(std::to_string(i)), i * 7);
  built.image().StampSetId(DigestOfText("set"));
  OpenWith(ImageBytes(built.image()));
  IfscPkt loaded;
  ASSERT_TRUE(loaded.Load(file, 0, HeaderAt(0)));
  EXPECT_EQ(loaded.entryCount(), 3u);
  EXPECT_EQ(loaded.fileId(), built.fileId());
  EXPECT_EQ(loaded.blockHash(2), DigestOfText("2"));
  EXPECT_EQ(loaded.blockCrc(2), 14u);
}

// A length must be 80 plus a whole number of entries, from 1 to 32768. So 80 has none, 104 leaves
// 4 bytes over, 655440 is 80 + 32768 * 20, and 655460 is one entry too many.
TEST_F(IfscLoadTest, ChecksTheLength) {
  const struct {
    uint32_t length;
    bool accepted;
  } cases[] = {{80, false}, {100, true}, {104, false}, {655440, true}, {655460, false}};
  for (const auto& c : cases) {
    // The claimed lengths count the 64-byte header, which RawPacket adds itself.
    OpenWith(RawPacket(kIfscPacketType, Bytes(c.length - 64, 1)));
    IfscPkt loaded;
    CaptureStderr();
    EXPECT_EQ(loaded.Load(file, 0, HeaderAt(0)), c.accepted) << c.length;
    EXPECT_EQ(GetCapturedStderr(), "");
    if (c.accepted) {
      EXPECT_EQ(loaded.entryCount(), (c.length - 80) / 20);
    }
  }
}

}  // namespace
