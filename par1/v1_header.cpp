/*
 * Turns the first 96 bytes of a file into a V1Header and judges whether its stored offsets and
 * sizes can be followed. Load only decodes and accepts bytes of any content, so IsPar1 and
 * LayoutFits must both pass before an area is read. AreaFits and Overlap compare by subtraction,
 * since the 64-bit fields may hold any value.
 */
#include "par1/v1_header.h"

#include <cstring>

#include "core/little_endian.h"

namespace {

constexpr uint8_t kSignature[8] = {'P', 'A', 'R', 0, 0, 0, 0, 0};

// Where the fields lie in the header, after the signature.
constexpr size_t kFormatVersionAt = 8;
constexpr size_t kCreatorIdAt = 12;
// Ends at byte 32, where the digested bytes begin, so the digest does not cover itself.
constexpr size_t kFileDigestAt = 16;
constexpr size_t kSetDigestAt = kV1DigestedFrom;
constexpr size_t kVolumeNumberAt = 48;
constexpr size_t kFileCountAt = 56;
constexpr size_t kFileListOffsetAt = 64;
constexpr size_t kFileListSizeAt = 72;
constexpr size_t kDataOffsetAt = 80;
constexpr size_t kDataSizeAt = 88;

// True when [offset, offset + size) lies after the header and inside the file. Written so that
// no sum can wrap, whatever the stored values.
bool AreaFits(uint64_t offset, uint64_t size, uint64_t fileSize) {
  return offset >= kV1HeaderSize && size <= fileSize && offset <= fileSize - size;
}

// Areas that merely touch do not overlap: with 100 bytes at 96 and a second area at 196, the
// distance 100 is not below 100.
bool Overlap(uint64_t firstOffset, uint64_t firstSize, uint64_t secondOffset, uint64_t secondSize) {
  return (firstOffset <= secondOffset && secondOffset - firstOffset < firstSize) ||
         (secondOffset <= firstOffset && firstOffset - secondOffset < secondSize);
}

}  // namespace

V1Header V1Header::Load(const uint8_t* bytes) {
  V1Header header;
  header.signatureValid = std::memcmp(bytes, kSignature, sizeof kSignature) == 0;
  header.formatVersion = LoadLe32(bytes + kFormatVersionAt);
  header.creatorId = LoadLe32(bytes + kCreatorIdAt);
  header.fileDigest = LoadDigest(bytes + kFileDigestAt);
  header.setDigest = LoadDigest(bytes + kSetDigestAt);
  header.volumeNumber = LoadLe64(bytes + kVolumeNumberAt);
  header.fileCount = LoadLe64(bytes + kFileCountAt);
  header.fileListOffset = LoadLe64(bytes + kFileListOffsetAt);
  header.fileListSize = LoadLe64(bytes + kFileListSizeAt);
  header.dataOffset = LoadLe64(bytes + kDataOffsetAt);
  header.dataSize = LoadLe64(bytes + kDataSizeAt);
  return header;
}

bool V1Header::LayoutFits(uint64_t fileSize) const {
  if (volumeNumber >= kV1VolumeNumberLimit || fileCount == 0) return false;
  if (fileListSize == 0 || !AreaFits(fileListOffset, fileListSize, fileSize)) return false;
  // With no data the offset may hold anything; Overlap would count an empty area inside the list
  // as overlapping.
  if (dataSize != 0) {
    if (!AreaFits(dataOffset, dataSize, fileSize)) return false;
    if (Overlap(fileListOffset, fileListSize, dataOffset, dataSize)) return false;
  }
  return fileListSize <= kV1MaxFileListSize;
}
