// A packet checked ahead must get the verdict the walk's own check gives, at every packet the walk
// comes to, with worker threads and without; and the sound packets that stand back to back must
// have been checked ahead.
#include "repair/packet_checks_ahead.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/platform_faults.h"
#include "tests/packets_support.h"

namespace {

Bytes Sound(size_t body, uint32_t seed) { return RawPacket(kMainPacketType, RandomBytes(body, seed)); }

// A packet with one byte of its body changed, so that its hash no longer matches.
Bytes Damaged(size_t body, uint32_t seed) {
  Bytes packet = Sound(body, seed);
  packet[64 + body / 2] ^= 1;
  return packet;
}

// A header that claims to hold inside, with a hash that fits nothing, followed by inside.
Bytes FalseHeaderOver(const Bytes& inside) {
  Bytes header = RawPacket(kMainPacketType, {}, {}, 64 + inside.size());
  return Concat(header, inside);
}

Bytes Joined(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all = Concat(all, part);
  return all;
}

struct Walked {
  uint32_t sound = 0;
  uint32_t checked = 0;    // verdicts given here
  uint32_t readAhead = 0;  // packets read before the walk came to them
};

// Walks the file as the loader does, asking ahead first, and expects every verdict given here to be
// the one PacketHeader::Accept gives at that offset.
Walked Walk(LocalFile& file, const Bytes& bytes, PacketChecksAhead& ahead) {
  std::vector<uint8_t> work(1 << 20);
  Walked walked;
  for (uint64_t offset = 0; offset + kPacketHeaderLength <= bytes.size();) {
    PacketHeader header;
    if (!ahead.HeaderAt(offset, header)) {
      while (offset + kPacketHeaderLength <= bytes.size() &&
             std::memcmp(bytes.data() + offset, kPacketMagic.data(), kPacketMagic.size()) != 0) {
        ++offset;
      }
      if (offset + kPacketHeaderLength > bytes.size()) break;
      EXPECT_TRUE(file.Read(offset, header.bytes));
      PacketHeader probe;
      walked.readAhead += ahead.HeaderAt(offset, probe);
    } else {
      ++walked.readAhead;
    }
    EXPECT_EQ(std::memcmp(header.bytes.data(), bytes.data() + offset, kPacketHeaderLength), 0) << offset;
    const bool expected = header.Accept(file, offset, work);
    bool sound = false;
    if (ahead.Check(offset, header, sound)) {
      ++walked.checked;
      EXPECT_EQ(sound, expected) << "at " << offset;
    }
    if (!expected) {
      ++offset;
      continue;
    }
    ++walked.sound;
    offset += header.length();
  }
  return walked;
}

class PacketChecksAheadTest : public PacketFileTest {
 protected:
  ~PacketChecksAheadTest() override { platform::ArmFault(platform::FaultCall::Read, 0, 0); }
};

TEST_F(PacketChecksAheadTest, VerdictsAreThoseOfTheWalksOwnCheck) {
  std::vector<Bytes> manySmall;
  for (uint32_t k = 0; k < 400; ++k) manySmall.push_back(Sound(4 * (k % 50), 100 + k));
  std::vector<Bytes> longRun;
  for (uint32_t k = 0; k < 40; ++k) longRun.push_back(Sound(100000, 600 + k));
  const Bytes cutShort = Sound(640, 19);
  // Each reading ahead starts at a packet the walk asks about and stops before the first packet
  // that it may not read: the one of 1100000 bytes after those before it; in the long run, the
  // ends of the first two readings, each paid for by the sound packets before it.
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t sound;
    uint32_t checked;
    uint32_t readAhead;
  };
  const Case cases[] = {
      {"back to back", Joined({Sound(100, 1), Sound(300000, 2), Sound(0, 3), Sound(1100000, 4), Sound(20, 5)}), 5, 5,
       3},
      {"many small ones", Joined(manySmall), 400, 400, 399},
      {"a long run", Joined(longRun), 40, 40, 37},
      {"a damaged packet among sound ones", Joined({Sound(5000, 6), Damaged(5000, 7), Sound(5000, 8), Sound(8, 9)}), 3,
       4, 3},
      {"a false header over sound packets",
       Joined({Sound(40, 10), FalseHeaderOver(Joined({Sound(700, 11), Sound(60000, 12)})), Sound(4, 13)}), 4, 5, 3},
      {"garbage between, a short tail", Joined({Sound(64, 14), RandomBytes(1000, 15), Sound(64, 16), Bytes(63, 0)}), 2,
       2, 0},
      {"the last packet runs past the end",
       Joined({Sound(64, 17), Sound(64, 18), Bytes(cutShort.begin(), cutShort.begin() + 300)}), 2, 2, 1},
      {"a packet longer than the buffer", Joined({Sound(16 << 20, 20), Sound(12, 21)}), 2, 1, 0},
  };
  for (uint32_t workers : {1u, 4u}) {
    WorkerPool pool(workers);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(workers));
      OpenWith(c.bytes);
      PacketChecksAhead ahead(pool);
      ahead.Start(file);
      const Walked walked = Walk(file, c.bytes, ahead);
      EXPECT_EQ(walked.sound, c.sound);
      EXPECT_EQ(walked.checked, c.checked);
      EXPECT_EQ(walked.readAhead, c.readAhead);
    }
  }
}

// The walk's reads: the header at 0 (1), the body of the packet there (2); then the read ahead (3)
// fails, without a message, and the walk checks that packet itself.
TEST_F(PacketChecksAheadTest, AFailedReadAheadIsQuietAndLeavesThePacketToTheWalk) {
  const Bytes bytes = Joined({Sound(1000, 30), Sound(1000, 31), Sound(1000, 32)});
  OpenWith(bytes);
  WorkerPool pool(4);
  PacketChecksAhead ahead(pool);
  ahead.Start(file);
  platform::ArmFault(platform::FaultCall::Read, 3, EIO);
  testing::internal::CaptureStderr();
  const Walked walked = Walk(file, bytes, ahead);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(platform::FaultFired());
  EXPECT_EQ(walked.sound, 3u);
  EXPECT_EQ(walked.checked, 2u);
  EXPECT_EQ(walked.readAhead, 1u);
}

}  // namespace
