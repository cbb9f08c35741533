// Builds PAR 1.0 files in memory, for tests only (the program itself never writes them): the
// 96-byte header, the file list and, for a recovery volume, the data area computed over GF(2^8).
// Header-only so that it can use rs/ without making the shared test library depend on it.
//
// Layout written: header at 0, file list right after it, data area right after the list.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "core/md5.h"
#include "rs/galois.h"
#include "tests/support/test_support.h"

// Offsets of the header fields that tests change to craft bad files.
namespace par1_field {
constexpr size_t kVersion = 8;
constexpr size_t kCreator = 12;
constexpr size_t kFileDigest = 16;
constexpr size_t kVolumeNumber = 48;
constexpr size_t kFileCount = 56;
constexpr size_t kFileListOffset = 64;
constexpr size_t kFileListSize = 72;
constexpr size_t kDataOffset = 80;
constexpr size_t kDataSize = 88;
}  // namespace par1_field

constexpr uint32_t kPar1TestCreator = 0x00020001;

struct Par1Protected {
  std::u16string name;
  Bytes data;
  bool covered = true;           // bit 0 of the entry's status
  bool wrongHeadDigest = false;  // store a head digest that matches nothing
};

inline Md5Digest Par1Md5(const Bytes& bytes, size_t count) {
  return Md5Of({bytes.data(), std::min(count, bytes.size())});
}

// One file list entry for a protected file.
inline Bytes Par1Entry(const Par1Protected& file) {
  Bytes entry(56 + 2 * file.name.size(), 0);
  StoreLe64(&entry[0], entry.size());
  StoreLe64(&entry[8], file.covered ? 1 : 0);
  StoreLe64(&entry[16], file.data.size());
  Md5Digest full = Par1Md5(file.data, file.data.size());
  Md5Digest head = Par1Md5(file.data, 16384);
  if (file.wrongHeadDigest) head.bytes[0] ^= 0xFF;
  std::copy(full.bytes.begin(), full.bytes.end(), entry.begin() + 24);
  std::copy(head.bytes.begin(), head.bytes.end(), entry.begin() + 40);
  for (size_t i = 0; i < file.name.size(); ++i) StoreLe16(&entry[56 + 2 * i], file.name[i]);
  return entry;
}

// Recomputes the stored digest of bytes 32 onward after a test changed them.
inline void SealPar1(Bytes& file) {
  Md5Digest digest = Md5Of({file.data() + 32, file.size() - 32});
  std::copy(digest.bytes.begin(), digest.bytes.end(), file.begin() + par1_field::kFileDigest);
}

// A header over the given file list and data area (either may be empty), sealed.
inline Bytes Par1Assemble(uint64_t volumeNumber, uint64_t fileCount, const Bytes& fileList, const Bytes& data,
                          uint32_t creatorId = kPar1TestCreator) {
  Bytes file(96 + fileList.size() + data.size(), 0);
  file[0] = 'P';
  file[1] = 'A';
  file[2] = 'R';
  StoreLe32(&file[par1_field::kVersion], 0x00010000);
  StoreLe32(&file[par1_field::kCreator], creatorId);
  StoreLe64(&file[par1_field::kVolumeNumber], volumeNumber);
  StoreLe64(&file[par1_field::kFileCount], fileCount);
  StoreLe64(&file[par1_field::kFileListOffset], 96);
  StoreLe64(&file[par1_field::kFileListSize], fileList.size());
  // A volume's data area has its place even when the protected files are all empty.
  StoreLe64(&file[par1_field::kDataOffset], data.empty() && volumeNumber == 0 ? 0 : 96 + fileList.size());
  StoreLe64(&file[par1_field::kDataSize], data.size());
  std::copy(fileList.begin(), fileList.end(), file.begin() + 96);
  std::copy(data.begin(), data.end(), file.begin() + 96 + fileList.size());
  SealPar1(file);
  return file;
}

// A whole set: its index file and any of its recovery volumes.
class Par1SetWriter {
 public:
  explicit Par1SetWriter(std::vector<Par1Protected> files, uint32_t creatorId = kPar1TestCreator)
      : files_(std::move(files)), creatorId_(creatorId) {}

  Bytes FileList() const {
    std::vector<Bytes> entries;
    size_t size = 0;
    for (const Par1Protected& file : files_) size += entries.emplace_back(Par1Entry(file)).size();
    Bytes list(size);
    auto out = list.begin();
    for (const Bytes& entry : entries) out = std::copy(entry.begin(), entry.end(), out);
    return list;
  }

  // The largest file of all entries, covered or not.
  uint64_t DataSize() const {
    uint64_t largest = 0;
    for (const Par1Protected& file : files_) largest = std::max<uint64_t>(largest, file.data.size());
    return largest;
  }

  // The sum over the covered files i (0-based among them) of (i + 1)^(volumeNumber - 1) times the
  // file's bytes, each file padded with zeros to DataSize().
  Bytes RecoveryData(uint32_t volumeNumber) const {
    Bytes data(DataSize(), 0);
    uint32_t input = 0;
    for (const Par1Protected& file : files_) {
      if (!file.covered) continue;
      Gf8 factor = Gf8(uint8_t(input + 1)).Power(uint16_t(volumeNumber - 1));
      for (size_t k = 0; k < file.data.size(); ++k) data[k] ^= (factor * Gf8(file.data[k])).Value();
      ++input;
    }
    return data;
  }

  Bytes IndexFile() const { return Par1Assemble(0, files_.size(), FileList(), {}, creatorId_); }

  Bytes Volume(uint32_t volumeNumber) const {
    return Par1Assemble(volumeNumber, files_.size(), FileList(), RecoveryData(volumeNumber), creatorId_);
  }

 private:
  std::vector<Par1Protected> files_;
  uint32_t creatorId_;
};
