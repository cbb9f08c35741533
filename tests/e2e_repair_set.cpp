/*
 * Builds complete PAR 2.0 sets in memory and writes them out, so that tests know every packet and
 * source byte without relying on the program's own creation of sets. The constructor derives the
 * file ids, from them the order of the files, and from that the set id, which every later packet
 * carries. Packet wraps each body in the common header; IndexPackets and VolumePackets join the
 * results, and WriteAll stores them beside the source files. Recovery data is computed word by
 * word from its defining sum. A few helpers list directories, count text and join byte strings for
 * the tests.
 */
#include "tests/e2e_repair_set.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <numeric>

#include "core/crc32.h"
#include "core/little_endian.h"
#include "rs/galois.h"

namespace {

void AppendLe64(Bytes& bytes, uint64_t value) {
  uint8_t buffer[8];
  StoreLe64(buffer, value);
  bytes.insert(bytes.end(), buffer, buffer + 8);
}

void AppendLe32(Bytes& bytes, uint32_t value) {
  uint8_t buffer[4];
  StoreLe32(buffer, value);
  bytes.insert(bytes.end(), buffer, buffer + 4);
}

void AppendDigest(Bytes& bytes, const Md5Digest& digest) {
  bytes.insert(bytes.end(), digest.bytes.begin(), digest.bytes.end());
}

uint32_t Gcd(uint32_t a, uint32_t b) { return b == 0 ? a : Gcd(b, a % b); }

}  // namespace

std::vector<std::string> NamesIn(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(NameOf(entry.path().filename()));
  // The directory iterator gives no fixed order, and callers compare the list as a whole.
  std::sort(names.begin(), names.end());
  return names;
}

size_t Occurrences(const std::string& output, const std::string& text) {
  size_t count = 0;
  for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++count;
  return count;
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Takes the logarithm at position input among the numbers coprime to 65535 (3 * 5 * 17 * 257): 1,
// 2, 4, 7, 8, so input 3 gives 7. There are 32768 of them below 65535, so input must stay under
// that count.
uint16_t TestRecoverySet::InputBase(uint32_t input) {
  uint32_t logarithm = 0;
  for (uint32_t i = 0; i <= input; ++i) {
    do ++logarithm;
    while (Gcd(logarithm, 65535) != 1);
  }
  return Gf16::ExpTable()[logarithm];
}

TestRecoverySet::TestRecoverySet(uint64_t blockSize, std::vector<TestSourceFile> files)
    : blockSize_(blockSize), files_(std::move(files)) {
  for (const TestSourceFile& f : files_) {
    Bytes idInput;
    AppendDigest(idInput, Md5Of({f.data.data(), std::min<size_t>(f.data.size(), 16384)}));
    AppendLe64(idInput, f.data.size());
    idInput.insert(idInput.end(), f.name.begin(), f.name.end());
    fileIds_.push_back(Md5Of(idInput));
  }
  mainOrder_.resize(files_.size());
  std::iota(mainOrder_.begin(), mainOrder_.end(), 0);
  // Recoverable files come first, ordered by id; the others compare as equal and keep their given
  // order, as the sort is stable.
  std::stable_sort(mainOrder_.begin(), mainOrder_.end(), [this](size_t a, size_t b) {
    if (files_[a].recoverable != files_[b].recoverable) return files_[a].recoverable;
    return files_[a].recoverable && fileIds_[a] < fileIds_[b];
  });
  Bytes main = MainPacket();
  // setId_ is still unset when MainPacket runs, which does no harm: only the body after the
  // 64-byte header is hashed.
  setId_ = Md5Of({main.data() + 64, main.size() - 64});
}

Bytes TestRecoverySet::Packet(const std::string& typeName, const Bytes& body) const {
  Bytes packet = {'P', 'A', 'R', '2', 0, 'P', 'K', 'T'};
  AppendLe64(packet, 64 + body.size());
  // Leaves bytes 16 to 31 zero for the digest, which covers everything from byte 32 on and so is
  // filled in last.
  packet.resize(32, 0);
  AppendDigest(packet, setId_);
  const char prefix[8] = {'P', 'A', 'R', ' ', '2', '.', '0', 0};
  packet.insert(packet.end(), prefix, prefix + 8);
  Bytes type(8, 0);
  std::memcpy(type.data(), typeName.data(), std::min<size_t>(8, typeName.size()));
  packet.insert(packet.end(), type.begin(), type.end());
  packet.insert(packet.end(), body.begin(), body.end());
  Md5Digest hash = Md5Of({packet.data() + 32, packet.size() - 32});
  std::memcpy(packet.data() + 16, hash.bytes.data(), 16);
  return packet;
}

Bytes TestRecoverySet::MainPacket() const {
  Bytes body;
  AppendLe64(body, blockSize_);
  AppendLe32(body, uint32_t(std::count_if(files_.begin(), files_.end(), [](auto& f) { return f.recoverable; })));
  for (size_t i : mainOrder_) AppendDigest(body, fileIds_[i]);
  Bytes packet = Packet("Main", body);
  // The main packet carries its own body's digest as set id.
  Md5Digest id = Md5Of(body);
  std::memcpy(packet.data() + 32, id.bytes.data(), 16);
  // The digest covers the set id just replaced, so it has to be computed again.
  Md5Digest hash = Md5Of({packet.data() + 32, packet.size() - 32});
  std::memcpy(packet.data() + 16, hash.bytes.data(), 16);
  return packet;
}

Bytes TestRecoverySet::CreatorPacket() const {
  std::string text = "Created by the repair tests";
  Bytes body(text.begin(), text.end());
  body.resize((body.size() + 3) / 4 * 4, 0);
  return Packet("Creator", body);
}

Bytes TestRecoverySet::DescriptionPacket(size_t file) const {
  const TestSourceFile& f = files_[file];
  Bytes body;
  AppendDigest(body, fileIds_[file]);
  AppendDigest(body, Md5Of(f.data));
  AppendDigest(body, Md5Of({f.data.data(), std::min<size_t>(f.data.size(), 16384)}));
  AppendLe64(body, f.data.size());
  body.insert(body.end(), f.name.begin(), f.name.end());
  // The fields before the name take 56 bytes, so this pads the name to a multiple of 4: "a.dat"
  // takes 8 bytes. The file id was hashed from the unpadded name.
  body.resize((body.size() + 3) / 4 * 4, 0);
  return Packet("FileDesc", body);
}

uint32_t TestRecoverySet::BlockCount(size_t file) const {
  // Rounds up: 4608 bytes in blocks of 1024 give 5, and an empty file gives 0.
  return uint32_t((files_[file].data.size() + blockSize_ - 1) / blockSize_);
}

// A short last block is filled up with zeros, and both checksums and recovery data are computed
// over the filled block. block must be below BlockCount(file), or the copy would start past the
// data.
Bytes TestRecoverySet::Block(size_t file, uint32_t block) const {
  const Bytes& data = files_[file].data;
  Bytes bytes(blockSize_, 0);
  size_t start = size_t(block * blockSize_);
  std::copy(data.begin() + start, data.begin() + std::min<size_t>(data.size(), start + blockSize_), bytes.begin());
  return bytes;
}

Bytes TestRecoverySet::ChecksumPacket(size_t file) const {
  Bytes body;
  AppendDigest(body, fileIds_[file]);
  for (uint32_t k = 0; k < BlockCount(file); ++k) {
    Bytes block = Block(file, k);
    AppendDigest(body, Md5Of(block));
    AppendLe32(body, Crc32Of(block));
  }
  return Packet("IFSC", body);
}

// Counts blocks in main packet order, not in the order the files were given, since the base of
// each block depends on this number.
uint32_t TestRecoverySet::InputNumber(size_t file, uint32_t block) const {
  uint32_t input = 0;
  for (size_t i : mainOrder_) {
    if (i == file) return input + block;
    input += BlockCount(i);
  }
  return input;
}

Bytes TestRecoverySet::RecoveryPacket(uint32_t exponent) const {
  std::vector<Gf16> sum(blockSize_ / 2, Gf16(0));
  for (size_t i : mainOrder_) {
    if (!files_[i].recoverable) continue;
    for (uint32_t k = 0; k < BlockCount(i); ++k) {
      Gf16 factor = Gf16(InputBase(InputNumber(i, k))).Power(uint16_t(exponent));
      Bytes block = Block(i, k);
      // Adds the block's 16-bit little-endian words, each times the block's base raised to the
      // exponent. For exponent 0 the factor is 1, so the result is the plain sum of all blocks.
      for (size_t w = 0; w < sum.size(); ++w) sum[w] += factor * Gf16(LoadLe16(block.data() + 2 * w));
    }
  }
  Bytes body;
  AppendLe32(body, exponent);
  for (Gf16 word : sum) {
    body.push_back(uint8_t(word.Value()));
    body.push_back(uint8_t(word.Value() >> 8));
  }
  return Packet("RecvSlic", body);
}

Bytes TestRecoverySet::IndexPackets() const {
  std::vector<Bytes> parts = {MainPacket(), CreatorPacket()};
  for (size_t i = 0; i < files_.size(); ++i) {
    parts.push_back(DescriptionPacket(i));
    if (files_[i].checksums) parts.push_back(ChecksumPacket(i));
  }
  return Concat(parts);
}

Bytes TestRecoverySet::VolumePackets(uint32_t first, uint32_t count) const {
  std::vector<Bytes> parts;
  for (uint32_t e = first; e < first + count; ++e) parts.push_back(RecoveryPacket(e));
  parts.push_back(MainPacket());
  return Concat(parts);
}

void TestRecoverySet::WriteAll(const TempDir& dir, const std::string& base,
                               const std::vector<uint32_t>& volumeCounts) const {
  WriteFile(dir / (base + ".par2"), IndexPackets());
  uint32_t first = 0;
  for (uint32_t count : volumeCounts) {
    std::string name = base + ".vol" + std::to_string(first) + "+" + std::to_string(count) + ".par2";
    WriteFile(dir / name, VolumePackets(first, count));
    // The next volume goes on where this one ended, so no exponent occurs twice: counts 1 and 5
    // give vol0+1 and vol1+5.
    first += count;
  }
  for (const TestSourceFile& f : files_) WriteFile(dir / f.name, f.data);
}
