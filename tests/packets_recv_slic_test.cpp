/*
 * Checks recovery slice packets written through Place, one or more WriteSlice calls and a final
 * Seal against the layout RawPacket builds, and packets loaded back from a file. The packet hash
 * covers data that arrives in pieces, so it cannot be complete before the last piece; the tests
 * compare the volume only after Seal.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "packets/recv_slic_pkt.h"
#include "tests/packets_support.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class RecvSlicTest : public PacketFileTest {
 protected:
  // Writes one packet of data.size() bytes at `offset` of a fresh volume, in pieces of the given
  // lengths (the last may reach past the data), and returns the volume's bytes.
  Bytes WriteInPieces(const Bytes& data, const std::vector<uint32_t>& pieces, uint64_t offset = 0) {
    LocalFile volume;
    const std::string name = dir / ("vol" + std::to_string(volumes++));
    EXPECT_TRUE(volume.Create(name, offset + 68 + data.size()));
    RecvSlicPkt packet;
    packet.Place(volume, offset, data.size(), 7, setId);
    // With {16, 16, 16} for 40 bytes of data the last piece runs from 32 to 48; the 8 bytes of
    // 0xEE past the end would change the packet if they were stored or hashed.
    Bytes source = data;
    source.resize(data.size() + 64, 0xEE);  // what lies past the data must not be taken
    uint64_t done = 0;
    for (uint32_t piece : pieces) {
      EXPECT_TRUE(packet.WriteSlice(done, {source.data() + done, piece}));
      done += piece;
    }
    EXPECT_TRUE(packet.Seal());
    volume.Close();
    return ReadFile(name);
  }

  SetId setId = DigestOfText("set");
  // Numbers the file names, so that a second write in one test gets a file of its own.
  int volumes = 0;
};

TEST_F(RecvSlicTest, BlockSizeFourGivesA72BytePacket) {
  const Bytes data = {1, 2, 3, 4};
  Bytes exponentAndData = {7, 0, 0, 0};
  exponentAndData = Concat(exponentAndData, data);
  EXPECT_EQ(WriteInPieces(data, {4}), RawPacket(kRecvSlicPacketType, exponentAndData, setId));
}

TEST_F(RecvSlicTest, PiecesGiveTheSamePacketAsOneWrite) {
  const Bytes data = RandomBytes(40, 1);
  const Bytes whole = WriteInPieces(data, {40});
  const std::vector<std::vector<uint32_t>> splits = {{12, 12, 16}, {1, 38, 1}, {16, 16, 16}, {0, 40}};
  for (const auto& split : splits) EXPECT_EQ(WriteInPieces(data, split), whole) << split.size();
  // The buffer is smaller than the packet of 108 bytes, so Accept cannot hold the packet whole in
  // it.
  uint8_t work[64];
  OpenWith(whole);
  EXPECT_TRUE(HeaderAt(0).Accept(file, 0, work));
}

TEST_F(RecvSlicTest, StandsAtItsOffsetAndLeavesTheRestOfTheVolume) {
  const Bytes data = RandomBytes(8, 2);
  const Bytes alone = WriteInPieces(data, {8});
  const Bytes placed = WriteInPieces(data, {8}, 20);
  ASSERT_EQ(placed.size(), 20 + alone.size());
  EXPECT_EQ(std::count(placed.begin(), placed.begin() + 20, 0), 20);
  EXPECT_TRUE(std::equal(alone.begin(), alone.end(), placed.begin() + 20));
}

TEST_F(RecvSlicTest, LoadRecordsWhereTheDataLies) {
  const Bytes data = RandomBytes(12, 3);
  OpenWith(Concat(RandomBytes(4, 4), WriteInPieces(data, {12})));
  RecvSlicPkt packet;
  ASSERT_TRUE(packet.Load(file, 4, HeaderAt(4)));
  EXPECT_EQ(packet.exponent(), 7u);
  // The packet points to the caller's file, which therefore has to outlive it.
  EXPECT_EQ(packet.volume(), &file);
  EXPECT_EQ(packet.packetOffset(), 4u);
  EXPECT_EQ(packet.header().length(), 80u);
  // The packet starts at 4, and 64 bytes of header and 4 of exponent precede the data, which is
  // thus at 72.
  EXPECT_EQ(packet.dataSpan().offset, 4u + 68);
  EXPECT_EQ(packet.dataSpan().length, 12u);
  Bytes read(12);
  ASSERT_TRUE(packet.dataSpan().ReadSpan(0, read));
  EXPECT_EQ(read, data);
}

TEST_F(RecvSlicTest, LoadChecksLengthAndExponent) {
  const struct {
    const char* what;
    Bytes body;
    bool accepted;
  } cases[] = {
      {"no data", {1, 0, 0, 0}, false},
      {"four bytes of data", {1, 0, 0, 0, 9, 9, 9, 9}, true},
      {"exponent 65535", {0xFF, 0xFF, 0, 0, 9, 9, 9, 9}, true},
      {"exponent 65536", {0, 0, 1, 0, 9, 9, 9, 9}, false},
  };
  for (const auto& c : cases) {
    OpenWith(RawPacket(kRecvSlicPacketType, c.body));
    RecvSlicPkt packet;
    CaptureStderr();
    EXPECT_EQ(packet.Load(file, 0, HeaderAt(0)), c.accepted) << c.what;
    EXPECT_EQ(GetCapturedStderr(), "") << c.what;
  }
  // These 72 bytes claim to be 76, so the data would end 4 bytes past the file.
  OpenWith(RawPacket(kRecvSlicPacketType, {1, 0, 0, 0, 9, 9, 9, 9}, {}, 76));
  RecvSlicPkt past;
  EXPECT_FALSE(past.Load(file, 0, HeaderAt(0)));
}

TEST_F(RecvSlicTest, SealFailsWhenTheVolumeCannotBeWritten) {
  // The file exists at its full 72 bytes, so opening it for reading only is what makes the writes
  // fail.
  WriteFile(path, Bytes(72));
  LocalFile readOnly;
  ASSERT_TRUE(readOnly.Open(path));
  RecvSlicPkt packet;
  packet.Place(readOnly, 0, 4, 0, setId);
  const uint8_t data[4] = {};
  CaptureStderr();
  EXPECT_FALSE(packet.WriteSlice(0, data));
  EXPECT_FALSE(packet.Seal());
  EXPECT_NE(GetCapturedStderr(), "");  // the file reports its own failure
}

}  // namespace
