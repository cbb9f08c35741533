/*
 * Reads one PAR 1.0 file at a time and merges what it says into the set. Read collects the header
 * and the list and feeds the digest chain; ValidateAndLoad compares the digest, then fixes or
 * compares the file list, then adds the volume. That order matters, since AddVolume measures a
 * data area against the dataSize_ that ParseFileList sets.
 */
#include "par1/v1_recovery_set.h"

#include <algorithm>
#include <array>

#include "core/little_endian.h"

V1Reading V1RecoverySet::Read(LocalFile& file, Md5Chain& chain) {
  V1Reading reading;
  if (file.size() < kV1HeaderSize) return reading;
  std::array<uint8_t, kV1HeaderSize> head;
  if (!file.Read(0, head)) return reading;
  reading.header = V1Header::Load(head.data());
  if (!reading.header.IsPar1()) return reading;
  ignoreHeadDigests_ = reading.header.creatorId == kV1CreatorWithoutHeadDigests;
  if (!ReadIntoChain(file, kV1DigestedFrom, kV1ReadPieceLimit, chain) || !reading.header.LayoutFits(file.size())) {
    return reading;
  }
  // The layout check has bounded the list's size, so this allocation is small.
  reading.fileList.resize(reading.header.fileListSize);
  reading.readable = file.Read(reading.header.fileListOffset, reading.fileList);
  return reading;
}

std::optional<uint32_t> V1RecoverySet::ValidateAndLoad(LocalFile& file, const V1Reading& reading,
                                                       const Md5Digest& digest) {
  if (!reading.readable || digest != reading.header.fileDigest) return std::nullopt;
  if (!TakeFileList(reading.header, reading.fileList)) return std::nullopt;
  // The list stays taken even when no volume is added, which is how a file with volume number 0
  // can supply it.
  return AddVolume(file, reading.header);
}

bool V1RecoverySet::TakeFileList(const V1Header& header, const std::vector<uint8_t>& list) {
  if (hasFileList()) return list == fileList_;
  if (!ParseFileList(list, header.fileCount)) return false;
  fileList_ = list;
  return true;
}

bool V1RecoverySet::ParseFileList(const std::vector<uint8_t>& list, uint64_t fileCount) {
  std::vector<V1Source> covered;
  std::vector<V1Source> others;
  uint64_t largest = 0;
  uint64_t position = 0;
  uint64_t taken = 0;
  // Stops at the end of the list, so a huge fileCount costs no more than the list's bytes; bytes
  // after the last counted entry are ignored.
  while (position < list.size() && taken < fileCount) {
    uint64_t remaining = list.size() - position;
    if (remaining < 8) break;
    uint64_t entrySize = LoadLe64(list.data() + position);
    // An entry must hold its fixed fields and at least one name byte, and lie in the list.
    if (entrySize > remaining || entrySize <= kV1EntryFixedSize) break;
    V1Source source({list.data() + position, entrySize}, directory_);
    largest = std::max(largest, source.fileSize);
    (source.covered ? covered : others).push_back(std::move(source));
    position += entrySize;
    ++taken;
  }
  if (taken < fileCount) return false;
  // The members change only once enough entries are parsed, so a rejected list leaves them as they
  // were.
  sources_ = std::move(covered);
  otherEntries_ = std::move(others);
  dataSize_ = largest;
  return true;
}

std::optional<uint32_t> V1RecoverySet::AddVolume(LocalFile& file, const V1Header& header) {
  // Volume number 0 must be turned away before the subtraction below, which would wrap; numbers 1
  // to 255 give keys 0 to 254.
  if (header.volumeNumber == 0 || header.dataOffset == 0 || header.dataSize != dataSize_) return std::nullopt;
  auto key = uint32_t(header.volumeNumber - 1);
  if (volumes_.contains(key)) return std::nullopt;
  volumes_[key] = V1Volume{BlockSpan{&file, header.dataOffset, header.dataSize}};
  return key;
}
