// Runs `par2 c` and checks every file it leaves against values worked out here from the source
// bytes alone: packet framing and hashes, file ids, slice checksums, the set id, and the recovery
// data recomputed with the field arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <map>
#include <numeric>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/little_endian.h"
#include "core/md5.h"
#include "rs/galois.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The fourth-from-last byte group starts after a zero at index 4 of 0 to 7, so the magic is
// compared as eight raw bytes; a C string comparison would stop at that zero.
constexpr uint8_t kMagic[8] = {'P', 'A', 'R', '2', 0, 'P', 'K', 'T'};
constexpr uint64_t kCreatorLength = 64 + 28;  // "Created by Quillmend v1.0" padded to 28

// Offsets count from the start of the whole packet: magic at 0, length at 8, packet hash at 16,
// set id at 32, type at 48 and body at 64. The checks below all rely on this layout.
struct Packet {
  std::string type;  // the type name after "PAR 2.0\0", without its zero padding
  Bytes bytes;       // the whole packet
  Md5Digest setId() const { return DigestAt(32); }
  // Copies 16 bytes without a bounds check, so the caller must know that offset + 16 lies within
  // the packet. The header digests are covered because ReadPackets keeps no packet shorter than 64
  // bytes.
  Md5Digest DigestAt(size_t offset) const {
    Md5Digest digest;
    std::copy_n(bytes.begin() + offset, 16, digest.bytes.begin());
    return digest;
  }
};

// Splits a file into packets, checking the magic, the length and the packet hash of each.
std::vector<Packet> ReadPackets(const std::string& path) {
  // Walks the file from packet to packet by the stored length, with no search for the next magic,
  // so a stray byte between two packets shows up as a failure. EXPECT lets the walk go on after a
  // mismatch; the two breaks end it where going on would read outside the buffer.
  Bytes file = ReadFile(path);
  std::vector<Packet> packets;
  size_t offset = 0;
  while (offset < file.size()) {
    EXPECT_GE(file.size() - offset, 64u) << path;
    if (file.size() - offset < 64) break;
    const uint8_t* head = file.data() + offset;
    EXPECT_TRUE(std::equal(kMagic, kMagic + 8, head)) << path << " at " << offset;
    uint64_t length = LoadLe64(head + 8);
    EXPECT_EQ(length % 4, 0u);
    EXPECT_LE(offset + length, file.size());
    // A length of zero would keep the loop at the same offset forever, and one below 64 would
    // leave a packet without a full header.
    if (length < 64 || offset + length > file.size()) break;
    Packet packet;
    packet.bytes.assign(head, head + length);
    // The explicit count of 8 keeps the zero that ends this half of the type field; a plain
    // literal would be cut to 7 characters.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(head + 48), 8), std::string("PAR 2.0\0", 8));
    packet.type = std::string(reinterpret_cast<const char*>(head + 56), 8);
    // A type that fills its field, such as RecvSlic, loses nothing. For a field of zeros alone
    // find_last_not_of gives npos, npos + 1 wraps to 0 and the type becomes empty.
    packet.type.erase(packet.type.find_last_not_of('\0') + 1);
    // The hash covers everything from the set id at byte 32 to the end. Magic, length and the hash
    // itself stay outside it.
    EXPECT_EQ(Md5Of({head + 32, length - 32}), packet.DigestAt(16)) << path << " " << packet.type;
    packets.push_back(std::move(packet));
    offset += length;
  }
  return packets;
}

std::vector<std::string> Types(const std::vector<Packet>& packets) {
  std::vector<std::string> types;
  for (const Packet& packet : packets) types.push_back(packet.type);
  return types;
}

// One input as the tests know it. The expected packets are worked out from name and content, so
// both must match what was written to disk and passed on the command line.
struct SourceFile {
  std::string name;
  Bytes content;
};

// The id is the MD5 of three parts in a row: the MD5 of the first 16384 bytes, the length as 8
// little-endian bytes, and the name without padding. For "c.dat" with 1000 bytes that is 16 + 8 +
// 5 = 29 bytes of input, and the inner hash covers the whole content because the file is shorter
// than 16384.
Md5Digest FileIdOf(const SourceFile& source) {
  Bytes idInput;
  Md5Digest first16k = Md5Of({source.content.data(), std::min<size_t>(source.content.size(), 16384)});
  idInput.insert(idInput.end(), first16k.bytes.begin(), first16k.bytes.end());
  uint8_t length[8];
  StoreLe64(length, source.content.size());
  idInput.insert(idInput.end(), length, length + 8);
  idInput.insert(idInput.end(), source.name.begin(), source.name.end());
  return Md5Of(idInput);
}

// The last block is filled up with zeros. For 1500 bytes in blocks of 256, block 5 starts at 1280,
// takes the remaining 220 bytes and keeps 36 zeros. The index must be below BlockCount, or the
// start would lie past the end of the content.
Bytes BlockOf(const SourceFile& source, size_t index, size_t blockSize) {
  Bytes block(blockSize, 0);
  size_t start = index * blockSize;
  std::copy(source.content.begin() + start, source.content.begin() + std::min(source.content.size(), start + blockSize),
            block.begin());
  return block;
}

// Rounds up, so a partial block counts as a whole one: 1500 bytes in blocks of 256 give 1755 / 256
// = 6. Empty content gives 0.
size_t BlockCount(const SourceFile& source, size_t blockSize) {
  return (source.content.size() + blockSize - 1) / blockSize;
}

// The base value of input i: 2^j for the (i+1)-th positive j with no common factor with 65535.
std::vector<Gf16> InputBases(size_t count) {
  // The first inputs get 2^1, 2^2, 2^4, 2^7 and 2^8: 3, 5 and 6 are skipped because 65535 = 3 * 5
  // * 17 * 257. There are 32768 suitable exponents below 65535, which bounds the count that may be
  // asked for.
  std::vector<Gf16> bases;
  for (uint32_t j = 1; bases.size() < count; ++j) {
    if (std::gcd(j, 65535u) == 1) bases.push_back(Gf16(Gf16::ExpTable()[j]));
  }
  return bases;
}

// The recovery block of `exponent` over the source blocks in file id order.
Bytes RecoveryBlock(const std::vector<SourceFile>& sources, size_t blockSize, uint16_t exponent) {
  // Sorting pointers leaves the caller's vector in command-line order, which other checks depend
  // on. The position of a block in the sorted sequence decides its base, so a different file order
  // would give different recovery data.
  std::vector<const SourceFile*> ordered;
  for (const SourceFile& source : sources) ordered.push_back(&source);
  std::sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return FileIdOf(*a) < FileIdOf(*b); });
  std::vector<Bytes> blocks;
  for (const SourceFile* source : ordered) {
    for (size_t i = 0; i < BlockCount(*source, blockSize); ++i) blocks.push_back(BlockOf(*source, i, blockSize));
  }
  std::vector<Gf16> bases = InputBases(blocks.size());
  Bytes recovery(blockSize, 0);
  for (size_t i = 0; i < blocks.size(); ++i) {
    // Each source block is scaled by its base raised to the recovery exponent. With exponent 0
    // each factor is 1, and the recovery block is the plain XOR of the source blocks.
    Gf16 factor = bases[i].Power(exponent);
    // The arithmetic works on 16-bit little-endian words, so the block size must be even.
    for (size_t k = 0; k < blockSize; k += 2) {
      Gf16 product = factor * Gf16(LoadLe16(&blocks[i][k]));
      // Addition in this field is XOR. The operands are promoted to int, hence the cast back to 16
      // bits.
      StoreLe16(&recovery[k], uint16_t(LoadLe16(&recovery[k]) ^ product.Value()));
    }
  }
  return recovery;
}

// Call AddSource for each input first, then Create, then the Expect methods. These compare the
// packets with the sources_ kept in memory, not with the files on disk.
class CreateSetTest : public testing::Test {
 protected:
  void AddSource(const std::string& name, size_t size, uint32_t seed) {
    sources_.push_back({name, RandomBytes(size, seed)});
    WriteFile(dir_ / name, sources_.back().content);
  }

  // Options go in front of the set name, since a word after the first file name is taken as a file
  // name even if it starts with a dash.
  RunResult Create(std::vector<std::string> options) {
    std::vector<std::string> args = {"c"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("set.par2");
    for (const SourceFile& source : sources_) args.push_back(source.name);
    return RunPar2(args, dir_.path());
  }

  // Every file name in the directory that is not a source.
  std::set<std::string> OutputFiles() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) names.insert(entry.path().filename().string());
    for (const SourceFile& source : sources_) names.erase(source.name);
    return names;
  }

  // Checks the file description, slice checksum and main packets of one file against the sources.
  void ExpectVitalPackets(const std::vector<Packet>& packets, size_t blockSize) {
    // The main packet's body is rebuilt here: 8 bytes of block size, 4 bytes of file count, then
    // the 16-byte file ids in ascending order. Three sources give 12 + 48 = 60 bytes. The MD5 of
    // this body is the set id that each packet of the file must carry.
    std::vector<Md5Digest> ids;
    for (const SourceFile& source : sources_) ids.push_back(FileIdOf(source));
    std::sort(ids.begin(), ids.end());
    Bytes mainBody(12 + 16 * ids.size());
    StoreLe64(mainBody.data(), blockSize);
    StoreLe32(mainBody.data() + 8, uint32_t(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) std::copy_n(ids[i].bytes.begin(), 16, mainBody.begin() + 12 + 16 * i);
    Md5Digest setId = Md5Of(mainBody);

    std::map<std::string, int> seen;
    for (const Packet& packet : packets) {
      SCOPED_TRACE(packet.type);
      EXPECT_EQ(packet.setId(), setId);
      // Recovery packets are counted and have their set id checked here, but their data is left to
      // ExpectRecoveryPacket, which needs the exponent expected at that place.
      ++seen[packet.type];
      if (packet.type == "Main") {
        EXPECT_EQ(Bytes(packet.bytes.begin() + 64, packet.bytes.end()), mainBody);
      } else if (packet.type == "FileDesc") {
        ExpectFileDesc(packet);
      } else if (packet.type == "IFSC") {
        ExpectChecksums(packet, blockSize);
      } else if (packet.type == "Creator") {
        EXPECT_EQ(packet.bytes.size(), kCreatorLength);
        EXPECT_EQ(std::string(packet.bytes.begin() + 64, packet.bytes.end()),
                  std::string("Created by Quillmend v1.0\0\0\0", 28));
      }
    }
    // Vital packets may be repeated, so the counts are compared with each other instead of with
    // fixed numbers: one description and one checksum packet per source for each main packet. The
    // creator packet is not repeated. Indexing the map with a type that did not occur yields 0.
    EXPECT_EQ(seen["FileDesc"] % sources_.size(), 0);
    EXPECT_EQ(seen["FileDesc"], seen["IFSC"]);
    EXPECT_EQ(seen["FileDesc"], int(sources_.size()) * seen["Main"]);
    EXPECT_EQ(seen["Creator"], 1);
  }

  // An unknown id is recorded as a failure and the first source is returned, so the caller still
  // has a valid reference to go on with. That needs at least one source. The reference points into
  // sources_ and ends its life if another source is added.
  const SourceFile& SourceWithId(const Md5Digest& id) {
    for (const SourceFile& source : sources_) {
      if (FileIdOf(source) == id) return source;
    }
    ADD_FAILURE() << "no source has this file id";
    return sources_.front();
  }

  // The body holds the file id at 64, the MD5 of the whole content at 80, the MD5 of the first
  // 16384 bytes at 96, the length at 112 and the name from 120 on.
  void ExpectFileDesc(const Packet& packet) {
    const SourceFile& source = SourceWithId(packet.DigestAt(64));
    Md5Digest full = Md5Of(source.content);
    EXPECT_EQ(packet.DigestAt(80), full);
    EXPECT_EQ(packet.DigestAt(96), Md5Of({source.content.data(), std::min<size_t>(source.content.size(), 16384)}));
    EXPECT_EQ(LoadLe64(packet.bytes.data() + 112), source.content.size());
    Bytes name(source.name.begin(), source.name.end());
    // The stored name is padded with zeros to a multiple of 4: "c.dat" takes 8 bytes, while a name
    // of exactly 8 characters would get no padding. The file id is computed from the unpadded
    // name.
    name.resize((name.size() + 3) / 4 * 4, 0);
    EXPECT_EQ(Bytes(packet.bytes.begin() + 120, packet.bytes.end()), name);
  }

  void ExpectChecksums(const Packet& packet, size_t blockSize) {
    const SourceFile& source = SourceWithId(packet.DigestAt(64));
    size_t blocks = BlockCount(source, blockSize);
    // After the file id come 20 bytes per block, an MD5 and then a CRC-32, which puts block 1 at
    // 100 and its CRC at 116. The size is asserted first because the loop reads these offsets
    // unchecked.
    ASSERT_EQ(packet.bytes.size(), 80 + 20 * blocks);
    for (size_t i = 0; i < blocks; ++i) {
      // Both checksums cover the block with its zero padding, so a short last block is hashed at
      // full block size.
      Bytes block = BlockOf(source, i, blockSize);
      EXPECT_EQ(packet.DigestAt(80 + 20 * i), Md5Of(block)) << "block " << i;
      EXPECT_EQ(LoadLe32(packet.bytes.data() + 96 + 20 * i), Crc32Of(block));
    }
  }

  // The exponent takes 4 bytes at 64 and the data starts at 68. The assertions end just this
  // method on a mismatch, before anything is read at those offsets; the calling test goes on.
  void ExpectRecoveryPacket(const Packet& packet, size_t blockSize, uint32_t exponent) {
    ASSERT_EQ(packet.type, "RecvSlic");
    ASSERT_EQ(packet.bytes.size(), 68 + blockSize);
    EXPECT_EQ(LoadLe32(packet.bytes.data() + 64), exponent);
    EXPECT_EQ(Bytes(packet.bytes.begin() + 68, packet.bytes.end()),
              RecoveryBlock(sources_, blockSize, uint16_t(exponent)))
        << "exponent " << exponent;
  }

  TempDir dir_;
  // Kept in the order of the AddSource calls, which is also the command-line order. Code that
  // needs file id order sorts a copy of the ids or pointers.
  std::vector<SourceFile> sources_;
};

// Stdout from the plan on; the banner before it is the entry's.
std::string AfterBanner(const std::string& out) {
  // Without a plan the whole output is returned, so a failed comparison shows what was printed
  // instead.
  size_t plan = out.find("Block size: ");
  return plan == std::string::npos ? out : out.substr(plan);
}

// The sources are added as c, a, b so that command-line order cannot be mistaken for alphabetical
// order.
TEST_F(CreateSetTest, EveryPacketMatchesTheSources) {
  AddSource("c.dat", 1000, 1);
  AddSource("a.dat", 1500, 2);
  AddSource("b.dat", 300, 3);
  RunResult result = Create({"-s256", "-c4", "-f2"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Four recovery blocks are split by doubling into 1, 2 and the remaining 1. With the first
  // exponent set to 2, the volumes start at 2, 3 and 5.
  EXPECT_EQ(OutputFiles(),
            (std::set<std::string>{"set.vol2+1.par2", "set.vol3+2.par2", "set.vol5+1.par2", "set.par2"}));

  std::vector<Packet> index = ReadPackets(dir_ / "set.par2");
  // Vital packets in command-line order of the sources, then the main packet, then the creator.
  EXPECT_EQ(Types(index),
            (std::vector<std::string>{"FileDesc", "IFSC", "FileDesc", "IFSC", "FileDesc", "IFSC", "Main", "Creator"}));
  EXPECT_EQ(Md5Digest(index[0].DigestAt(64)), FileIdOf(sources_[0]));
  EXPECT_EQ(Md5Digest(index[2].DigestAt(64)), FileIdOf(sources_[1]));
  ExpectVitalPackets(index, 256);

  // The counter runs on across the volumes, so the recovery packets must carry 2, 3, 4 and 5
  // without a gap or repeat when the files are read in this order. It therefore ends at 6.
  uint32_t exponent = 2;
  for (const char* name : {"set.vol2+1.par2", "set.vol3+2.par2", "set.vol5+1.par2"}) {
    SCOPED_TRACE(name);
    std::vector<Packet> packets = ReadPackets(dir_ / name);
    ExpectVitalPackets(packets, 256);
    for (const Packet& packet : packets) {
      if (packet.type == "RecvSlic") ExpectRecoveryPacket(packet, 256, exponent++);
    }
    // Every copy of a vital packet is the same bytes as in the index file.
    for (const Packet& packet : packets) {
      // The index file holds no recovery packets, so these have no counterpart to compare with.
      if (packet.type == "RecvSlic") continue;
      EXPECT_TRUE(std::any_of(index.begin(), index.end(), [&](const Packet& p) { return p.bytes == packet.bytes; }))
          << packet.type;
    }
  }
  EXPECT_EQ(exponent, 6u);
}

TEST_F(CreateSetTest, VitalPacketsAreSpreadAmongRecoveryPackets) {
  AddSource("one.bin", 40, 4);
  RunResult result = Create({"-s4", "-c7"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // A volume of 4 blocks carries BitLength(4) = 3 copies of the 3 vital packets: 2, 2, 2 and 3 of
  // them after its recovery packets, then the creator packet.
  std::vector<Packet> packets = ReadPackets(dir_ / "set.vol3+4.par2");
  EXPECT_EQ(Types(packets),
            (std::vector<std::string>{"RecvSlic", "FileDesc", "IFSC", "RecvSlic", "Main", "FileDesc", "RecvSlic",
                                      "IFSC", "Main", "RecvSlic", "FileDesc", "IFSC", "Main", "Creator"}));
  EXPECT_EQ(Types(ReadPackets(dir_ / "set.vol0+1.par2")),
            (std::vector<std::string>{"RecvSlic", "FileDesc", "IFSC", "Main", "Creator"}));
  // Positions 0, 3, 6 and 9 are where the list above expects the recovery packets. The volume
  // starts at block 3, so they carry exponents 3 to 6.
  for (uint32_t e = 0; e < 4; ++e) ExpectRecoveryPacket(packets[std::vector<size_t>{0, 3, 6, 9}[e]], 4, 3 + e);
  ExpectVitalPackets(packets, 4);
}

// Ten bytes in one block give a block size of 12, the next multiple of 4. Two recovery blocks of
// 12 bytes make the 24 bytes reported as written.
TEST_F(CreateSetTest, PrintsThePlanAndEveryPhaseOfASinglePass) {
  AddSource("one.dat", 10, 5);
  RunResult result = Create({"-b1", "-c2"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::string out = AfterBanner(result.out);
  std::string plan =
      "Block size: 12\nSource file count: 1\nSource block count: 1\nRecovery block count: 2\n"
      "Recovery file count: 2\n\nOpening: one.dat\n";
  EXPECT_EQ(out.substr(0, plan.size()), plan);
  // What is printed between the plan and the first progress text is not compared. The carriage
  // returns are part of the expected text, because progress overwrites its own line.
  std::string computed = out.substr(out.find("Processing: "));
  EXPECT_EQ(computed,
            "Processing: 50.0%\rProcessing: 100.0%\rWriting recovery packets\rWrote 24 bytes to disk\n"
            "Writing recovery packets\nWriting verification packets\nDone\n");
  EXPECT_EQ(OutputFiles(), (std::set<std::string>{"set.vol0+1.par2", "set.vol1+1.par2", "set.par2"}));
}

// Here the entire output after the banner is compared. With no recovery blocks there is no
// processing phase and no recovery writing, and the percentages appear without the "Processing: "
// prefix.
TEST_F(CreateSetTest, WithoutRecoveryBlocksOnlyTheIndexFileIsWritten) {
  AddSource("a.dat", 2000, 6);
  RunResult result = Create({"-s1000", "-c0"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(AfterBanner(result.out),
            "Block size: 1000\nSource file count: 1\nSource block count: 2\nRedundancy: 0%\nRecovery block count: 0\n"
            "Recovery file count: 0\n\nOpening: a.dat\n50.0%\r100.0%\rWriting verification packets\nDone\n");
  EXPECT_EQ(OutputFiles(), std::set<std::string>{"set.par2"});
  std::vector<Packet> index = ReadPackets(dir_ / "set.par2");
  EXPECT_EQ(Types(index), (std::vector<std::string>{"FileDesc", "IFSC", "Main", "Creator"}));
  ExpectVitalPackets(index, 1000);
}

TEST_F(CreateSetTest, QuietLevelsKeepOnlyOpeningAndDone) {
  AddSource("a.dat", 100, 7);
  RunResult quiet = Create({"-q", "-c1"});
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.out.substr(quiet.out.find("Opening: ")), "Opening: a.dat\nDone\n");
  // The silent run needs a directory of its own: the first run has left set.par2 in dir_, and
  // creating refuses to replace an existing file.
  TempDir other;
  WriteFile(other / "a.dat", sources_[0].content);
  RunResult silent = RunPar2({"c", "-qq", "-c1", "set.par2", "a.dat"}, other.path());
  EXPECT_EQ(silent.exitCode, 0) << silent.err;
  EXPECT_EQ(silent.out, "");
  EXPECT_EQ(silent.err, "");
}

// One pass with hashing during the pass, and several passes after a full hashing pass, give the
// same files.
TEST_F(CreateSetTest, SeveralPassesAndBothHashingPathsGiveTheSameSet) {
  AddSource("big.bin", 300000, 8);
  AddSource("small.bin", 20000, 9);
  RunResult onePass = Create({"-s16384", "-c80"});
  ASSERT_EQ(onePass.exitCode, 0) << onePass.err;
  // 80 recovery blocks of 16384 bytes are 1310720 bytes, written in one go. The two amounts of the
  // limited run below, 1048320 and 262400, add up to the same total.
  EXPECT_NE(onePass.out.find("Wrote 1310720 bytes to disk\n"), std::string::npos);

  TempDir other;
  for (const SourceFile& source : sources_) WriteFile(other / source.name, source.content);
  RunResult passes = RunPar2({"c", "-s16384", "-c80", "-m1", "set.par2", "big.bin", "small.bin"}, other.path());
  ASSERT_EQ(passes.exitCode, 0) << passes.err;
  // 1 MiB over 80 blocks gives 13104 bytes a pass: 13104 then 3280 bytes of every block.
  std::string out = AfterBanner(passes.out);
  EXPECT_NE(out.find("Wrote 1048320 bytes to disk\n"), std::string::npos);
  EXPECT_NE(out.find("Wrote 262400 bytes to disk\n"), std::string::npos);
  EXPECT_NE(out.find("Opening: big.bin\n"), std::string::npos);

  std::set<std::string> names = OutputFiles();
  // Doubling splits 80 blocks into 1, 2, 4, 8, 16, 32 and the remaining 17.
  EXPECT_EQ(names.size(), 8u);  // 7 volumes and the index file
  for (const std::string& name : names) {
    ASSERT_TRUE(FileExists(other / name)) << name;
    EXPECT_TRUE(ReadFile(dir_ / name) == ReadFile(other / name)) << name;
  }
  ExpectVitalPackets(ReadPackets(dir_ / "set.par2"), 16384);
}

// The sources enter the set id and the recovery data in file id order, whatever the command line's.
TEST(CreateOrderTest, CommandLineOrderChangesNeitherSetIdNorRecoveryData) {
  // Both directories get files with the same names, sizes and seeds, so the order of the arguments
  // is the one difference between the runs.
  TempDir first, second;
  for (const TempDir* dir : {&first, &second}) {
    WriteFile(*dir / "a.dat", RandomBytes(700, 16));
    WriteFile(*dir / "b.dat", RandomBytes(900, 17));
  }
  ASSERT_EQ(RunPar2({"c", "-s64", "-c1", "set.par2", "a.dat", "b.dat"}, first.path()).exitCode, 0);
  ASSERT_EQ(RunPar2({"c", "-s64", "-c1", "set.par2", "b.dat", "a.dat"}, second.path()).exitCode, 0);
  std::vector<Packet> one = ReadPackets(first / "set.vol0+1.par2");
  std::vector<Packet> two = ReadPackets(second / "set.vol0+1.par2");
  ASSERT_FALSE(one.empty());
  ASSERT_FALSE(two.empty());
  EXPECT_EQ(one[0].type, "RecvSlic");
  // The whole packet is compared, header included, so equality covers the set id as well as the
  // recovery data.
  EXPECT_TRUE(one[0].bytes == two[0].bytes);
  // The vital packets keep the command-line order: a's file description first in one, b's in the other.
  EXPECT_EQ(one[1].type, "FileDesc");
  EXPECT_NE(one[1].bytes, two[1].bytes);
}

// A created set serves its purpose: verification finds it whole, and repair rebuilds a lost file
// and a damaged block from it.
TEST(CreateRoundTripTest, RepairRebuildsFromTheCreatedSet) {
  // The damage stays within what 8 recovery blocks can restore. Losing a.dat costs 6 blocks of 512
  // bytes, and the changed byte 1000 lies in block 1 of b.dat, so 7 blocks have to be rebuilt.
  TempDir dir;
  Bytes a = RandomBytes(3000, 18), b = RandomBytes(5000, 19);
  WriteFile(dir / "a.dat", a);
  WriteFile(dir / "b.dat", b);
  ASSERT_EQ(RunPar2({"c", "-s512", "-c8", "set.par2", "a.dat", "b.dat"}, dir.path()).exitCode, 0);
  EXPECT_EQ(RunPar2({"v", "set.par2"}, dir.path()).exitCode, 0);
  fs::remove(dir / "a.dat");
  Bytes damaged = b;
  damaged[1000] ^= 0xFF;
  WriteFile(dir / "b.dat", damaged);
  RunResult repair = RunPar2({"r", "set.par2"}, dir.path());
  EXPECT_EQ(repair.exitCode, 0) << repair.err;
  EXPECT_NE(repair.out.find("Repair complete."), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "a.dat"), a);
  EXPECT_EQ(ReadFile(dir / "b.dat"), b);
}

// The label also becomes part of the test's name, so it must be unique within the suite and made
// of letters, digits or underscores. PrintTo makes a failure report show the label instead of the
// raw members.
struct SchemeCase {
  const char* label;
  std::vector<std::string> options;
  size_t sourceSize;                                      // one source file, 4-byte blocks
  std::vector<std::pair<std::string, uint32_t>> volumes;  // name and block count
  friend void PrintTo(const SchemeCase& c, std::ostream* os) { *os << c.label; }
};

class CreateSchemeTest : public testing::TestWithParam<SchemeCase> {};

// The files of each scheme, with their sizes worked out from the packet sizes.
TEST_P(CreateSchemeTest, NamesAndSizesTheVolumes) {
  const SchemeCase& c = GetParam();
  TempDir dir;
  WriteFile(dir / "src.bin", RandomBytes(c.sourceSize, 10));
  std::vector<std::string> args = {"c", "-s4"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.insert(args.end(), {"set.par2", "src.bin"});
  RunResult result = RunPar2(args, dir.path());
  ASSERT_EQ(result.exitCode, 0) << result.err;
  uint64_t blocks = (c.sourceSize + 3) / 4;
  // One copy of the vital packets: a file description with "src.bin" padded to 8 bytes, a checksum
  // packet with 20 bytes per block, and a main packet with one file id. For 40 bytes, or 10
  // blocks, this is 128 + 280 + 92 = 500.
  uint64_t vital = (120 + 8) + (80 + 20 * blocks) + (76 + 16);
  std::set<std::string> expectedNames = {"src.bin", "set.par2"};
  for (const auto& [name, total] : c.volumes) expectedNames.insert(name);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, expectedNames);
  EXPECT_EQ(fs::file_size(dir / "set.par2"), vital + kCreatorLength);
  for (const auto& [name, total] : c.volumes) {
    // The number of copies is the bit width of the block count. A volume of 3 blocks has 2 copies,
    // so its size is 3 * 72 + 2 * 500 + 92 = 1308 bytes. The width of 0 is 0, which is why the
    // empty volume is handled apart.
    uint64_t copies = total == 0 ? 1 : std::bit_width(total);  // an empty volume holds them once
    EXPECT_EQ(fs::file_size(dir / name), total * (4 + 68) + copies * vital + kCreatorLength) << name;
  }
}

// In each case the volume counts add up to the requested recovery blocks. Doubling gives 1, 2, 4
// and the rest, so a fifth file for 10 blocks stays empty. Uniform sharing gives the extra block
// to the first volume: 4, 3, 3. In the limited case 20 bytes make 5 source blocks and no volume
// holds more than 5, so 23 becomes 1, 2, 4, 1, 5, 5, 5.
INSTANTIATE_TEST_SUITE_P(
    Schemes, CreateSchemeTest,
    testing::Values(
        SchemeCase{
            "Doubling",
            {"-c10"},
            40,
            {{"set.vol00+1.par2", 1}, {"set.vol01+2.par2", 2}, {"set.vol03+4.par2", 4}, {"set.vol07+3.par2", 3}}},
        SchemeCase{"DoublingTwoFiles", {"-c10", "-n2"}, 40, {{"set.vol00+4.par2", 4}, {"set.vol04+6.par2", 6}}},
        SchemeCase{
            "DoublingFromFirstExponent",
            {"-c10", "-f5"},
            40,
            {{"set.vol05+1.par2", 1}, {"set.vol06+2.par2", 2}, {"set.vol08+4.par2", 4}, {"set.vol12+3.par2", 3}}},
        SchemeCase{"DoublingEmptyLastVolume",
                   {"-c10", "-n5"},
                   40,
                   {{"set.vol00+1.par2", 1},
                    {"set.vol01+2.par2", 2},
                    {"set.vol03+4.par2", 4},
                    {"set.vol07+3.par2", 3},
                    {"set.vol10+0.par2", 0}}},
        SchemeCase{"Uniform",
                   {"-c10", "-u", "-n3"},
                   40,
                   {{"set.vol00+4.par2", 4}, {"set.vol04+3.par2", 3}, {"set.vol07+3.par2", 3}}},
        SchemeCase{"Limited",
                   {"-c23", "-l"},
                   20,
                   {{"set.vol00+1.par2", 1},
                    {"set.vol01+2.par2", 2},
                    {"set.vol03+4.par2", 4},
                    {"set.vol07+1.par2", 1},
                    {"set.vol08+5.par2", 5},
                    {"set.vol13+5.par2", 5},
                    {"set.vol18+5.par2", 5}}},
        SchemeCase{"NoRecovery", {"-r0"}, 40, {}}),
    [](const testing::TestParamInfo<SchemeCase>& test) { return std::string(test.param.label); });

// setName comes last and has a default, so a case can leave it out of its braces unless the set
// belongs in a subdirectory.
struct RefusalCase {
  const char* label;
  std::vector<std::string> options;
  std::vector<std::pair<std::string, size_t>> files;  // name (may hold a directory) and size
  std::string expectedError;                          // after the directory's path is put in for {}
  std::string setName = "set.par2";
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }
};

class CreateRefusalTest : public testing::TestWithParam<RefusalCase> {};

// Planning and name errors end the run with exit code 3 before any file is opened or made.
TEST_P(CreateRefusalTest, ExitsThreeAndWritesNothing) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  // Both directories are made in each case, before the snapshot below, so that names such as
  // a/x.bin can be written.
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  std::vector<std::string> args = {"c"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back(c.setName);
  for (const auto& [name, size] : c.files) {
    WriteFile(dir / name, RandomBytes(size, 11));
    args.push_back(name);
  }
  // Taken after the sources are written and before the run, so that any file or directory the
  // program adds or removes makes the later comparison fail.
  const std::vector<std::string> before = TreeIn(dir);
  RunResult result = RunPar2(args, dir.path());
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(TreeIn(dir), before);
  std::string expected = c.expectedError;
  // Each round searches again from the start, so a message with two paths gets both filled in.
  for (size_t at; (at = expected.find("{}")) != std::string::npos;) expected.replace(at, 2, CanonicalPath(dir.path()));
  EXPECT_EQ(result.err, Native(expected) + "\n");
  EXPECT_EQ(result.out.find("Block size: "), std::string::npos);
  EXPECT_EQ(result.out.find("Opening: "), std::string::npos);
}

// The sizes sit just past a limit. Two files need at least 2 blocks; 131076 / 4 is 32769 blocks;
// 160000 bytes make 40000 blocks of 4 or 20000 of 8, so no multiple of 4 yields 32768; 101 files
// cannot share 100 blocks; and 32768 recovery blocks starting at 32768 would reach number 65535.
INSTANTIATE_TEST_SUITE_P(
    Refusals, CreateRefusalTest,
    testing::Values(
        RefusalCase{"BlockCountBelowFiles", {"-b1"}, {{"x", 10}, {"y", 10}}, "Block count is too small."},
        RefusalCase{
            "BlockSizeTooSmall", {"-s4"}, {{"x", 131076}}, "Block size is too small. It would require 32769blocks."},
        RefusalCase{"SearchCannotReachCount", {"-b32768"}, {{"x", 160000}}, "Error calculating block size."},
        RefusalCase{"TooManyFiles", {"-c100", "-n101"}, {{"x", 400}}, "Too many recovery files specified."},
        RefusalCase{"FirstExponentTooHigh",
                    {"-s4", "-r100", "-f32768"},
                    {{"x", 131072}},
                    "First recovery block number is too high."},
        // a/x.bin lies outside the set's directory b/ and keeps its name alone, as b/x.bin does.
        RefusalCase{"SameNameInTwoDirectories",
                    {},
                    {{"a/x.bin", 10}, {"b/x.bin", 20}},
                    "Duplicate source file name \"x.bin\": {}/a/x.bin and {}/b/x.bin",
                    "b/set.par2"}),
    [](const testing::TestParamInfo<RefusalCase>& test) { return std::string(test.param.label); });

// Naming one file twice is reported like two files that share a name, so the same path appears on
// both sides of the message.
TEST(CreateFileErrorTest, SameFileNamedTwiceIsRefused) {
  TempDir dir;
  WriteFile(dir / "x.bin", RandomBytes(10, 12));
  RunResult result = RunPar2({"c", "set.par2", "x.bin", "x.bin"}, dir.path());
  EXPECT_EQ(result.exitCode, 3);
  std::string path = CanonicalPath(dir / "x.bin");
  EXPECT_EQ(result.err, "Duplicate source file name \"x.bin\": " + path + " and " + path + "\n");
  EXPECT_EQ(TreeIn(dir), std::vector<std::string>{"x.bin"});
}

TEST(CreateFileErrorTest, ExistingIndexFileIsLeftUntouched) {
  TempDir dir;
  WriteFile(dir / "x.bin", RandomBytes(100, 13));
  WriteFile(dir / "set.par2", std::string("keep me"));
  RunResult result = RunPar2({"c", "-c1", "set.par2", "x.bin"}, dir.path());
  // A file that cannot be created ends with 6, unlike the planning and name errors, which end with
  // 3.
  EXPECT_EQ(result.exitCode, 6);
  std::string path = CanonicalPath(dir / "set.par2");
  EXPECT_EQ(result.err, "Could not create \"" + path + "\": " + Texts().exists + "\n");
  EXPECT_EQ(ReadFile(dir / "set.par2"), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  // The volume it had created before is its own, and goes again.
  EXPECT_FALSE(FileExists(dir / "set.vol0+1.par2"));
  // What remains is x.bin and the set.par2 that was there before the run.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(CreateFileErrorTest, SecondEmptyVolumeCannotTakeTheSameName) {
  TempDir dir;
  WriteFile(dir / "x.bin", RandomBytes(40, 14));
  // Ten blocks fill four volumes as 1, 2, 4 and 3. The fifth and sixth are both empty and both
  // start at block 10, so they get the same name and creating the second one fails. With five
  // files the same options succeed.
  RunResult result = RunPar2({"c", "-s4", "-c10", "-n6", "set.par2", "x.bin"}, dir.path());
  EXPECT_EQ(result.exitCode, 6);
  std::string path = CanonicalPath(dir.path()) + Native("/set.vol10+0.par2");
  EXPECT_EQ(result.err, "Could not create \"" + path + "\": " + Texts().exists + "\n");
  // Nothing that looks like a set is left: every volume it created is deleted again.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A volume name over the system's name limit fails as it is, never shortened into another name.
TEST(CreateFileErrorTest, OverlongVolumeNameFailsAtCreate) {
  TempDir dir;
  WriteFile(dir / "x.bin", RandomBytes(40, 15));
  // The suffix ".vol0+1.par2" adds 12 characters, which makes 258 and exceeds the usual limit of
  // 255 for one name. The index file's name would still fit with 251, so it is the volume that
  // fails.
  std::string base(246, 'n');
  RunResult result = RunPar2({"c", "-c1", base + ".par2", "x.bin"}, dir.path());
  EXPECT_EQ(result.exitCode, 6);
  if (kWindows) {
    // Too long for a full path, the name stays as given; the system's reason varies with its version.
    EXPECT_EQ(result.err.rfind("Could not create \"" + base + ".vol0+1.par2\": ", 0), 0u) << result.err;
  } else {
    std::string path = CanonicalPath(dir.path()) + "/" + base + ".vol0+1.par2";
    EXPECT_EQ(result.err, "Could not create \"" + path + "\": File name too long\n");
  }
  // The source file is the one entry left, so the failed run leaves no index file behind either.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
