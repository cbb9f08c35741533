#include "par1/v1_recovery_set.h"

#include <algorithm>

#include "core/little_endian.h"
#include "core/md5.h"

std::optional<uint32_t> V1RecoverySet::ValidateAndLoad(LocalFile& file) {
  if (file.size() < kV1HeaderSize) return std::nullopt;
  std::vector<uint8_t> buffer(std::min(file.size(), kV1ReadPieceLimit));
  if (!file.Read(0, std::span(buffer).first(kV1HeaderSize))) return std::nullopt;
  V1Header header = V1Header::Load(buffer.data());
  if (!header.IsPar1()) return std::nullopt;
  ignoreHeadDigests_ = header.creatorId == kV1CreatorWithoutHeadDigests;
  if (!DigestMatches(file, header, buffer)) return std::nullopt;
  if (!header.LayoutFits(file.size())) return std::nullopt;
  if (!TakeFileList(file, header)) return std::nullopt;
  return AddVolume(file, header);
}

bool V1RecoverySet::DigestMatches(LocalFile& file, const V1Header& header, std::vector<uint8_t>& buffer) {
  Md5Hasher hasher;
  for (uint64_t offset = kV1DigestedFrom; offset < file.size();) {
    const auto piece = std::span(buffer).first(size_t(std::min<uint64_t>(buffer.size(), file.size() - offset)));
    if (!file.Read(offset, piece)) return false;
    hasher.Update(piece);
    offset += piece.size();
  }
  Md5Digest digest;
  hasher.Final(digest);
  return digest == header.fileDigest;
}

bool V1RecoverySet::TakeFileList(LocalFile& file, const V1Header& header) {
  // The layout check has bounded the list's size, so this allocation is small.
  std::vector<uint8_t> list(header.fileListSize);
  if (!file.Read(header.fileListOffset, list)) return false;
  if (hasFileList()) return list == fileList_;
  if (!ParseFileList(list, header.fileCount)) return false;
  fileList_ = std::move(list);
  return true;
}

bool V1RecoverySet::ParseFileList(const std::vector<uint8_t>& list, uint64_t fileCount) {
  std::vector<V1Source> covered;
  std::vector<V1Source> others;
  uint64_t largest = 0;
  uint64_t position = 0;
  uint64_t taken = 0;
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
  sources_ = std::move(covered);
  otherEntries_ = std::move(others);
  dataSize_ = largest;
  return true;
}

std::optional<uint32_t> V1RecoverySet::AddVolume(LocalFile& file, const V1Header& header) {
  if (header.volumeNumber == 0 || header.dataOffset == 0 || header.dataSize != dataSize_) return std::nullopt;
  auto key = uint32_t(header.volumeNumber - 1);
  if (volumes_.contains(key)) return std::nullopt;
  volumes_[key] = V1Volume{BlockSpan{&file, header.dataOffset, header.dataSize}};
  return key;
}
