// Fixtures of the packet tests: packets made byte by byte (so the builders are checked against
// an independent layout) and a file to read them from.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/little_endian.h"
#include "core/local_file.h"
#include "core/md5.h"
#include "packets/packet_image.h"
#include "tests/support/test_support.h"

// A packet of the given type and body with a matching packet hash. claimedLength, when not 0,
// replaces the true length in the header (the hash still covers the bytes that are there).
inline Bytes RawPacket(const PacketType& type, const Bytes& body, const SetId& setId = {}, uint64_t claimedLength = 0) {
  Bytes packet(64 + body.size());
  std::copy(kPacketMagic.begin(), kPacketMagic.end(), packet.begin());
  StoreLe64(packet.data() + 8, claimedLength != 0 ? claimedLength : packet.size());
  std::copy(setId.bytes.begin(), setId.bytes.end(), packet.begin() + 32);
  std::copy(type.begin(), type.end(), packet.begin() + 48);
  std::copy(body.begin(), body.end(), packet.begin() + 64);
  Md5Digest hash = Md5Of({packet.data() + 32, packet.size() - 32});
  std::copy(hash.bytes.begin(), hash.bytes.end(), packet.begin() + 16);
  return packet;
}

inline Md5Digest DigestOfText(const std::string& text) { return Md5Of(BytesOf(text)); }

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class PacketFileTest : public testing::Test {
 protected:
  // Writes bytes as a fresh file and opens it for reading.
  void OpenWith(const Bytes& bytes) {
    file.Close();  // Windows lets nobody write to a file open for reading
    WriteFile(path, bytes);
    ASSERT_TRUE(file.Open(path));
  }

  PacketHeader HeaderAt(uint64_t offset) {
    PacketHeader header;
    EXPECT_TRUE(file.Read(offset, header.bytes));
    return header;
  }

  TempDir dir;
  std::string path = dir / "set.par2";
  LocalFile file;
};
