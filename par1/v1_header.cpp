/*
 * Decodes the header from fixed byte positions and tests whether the areas it names can lie in the
 * file. Load takes every value as it finds it, so IsPar1 and LayoutFits must pass before an offset
 * or size is used.
 */
#include "par1/v1_header.h"

#include <cstring>

#include "core/little_endian.h"

namespace {

constexpr uint8_t kSignature[8] = {'P', 'A', 'R', 0, 0, 0, 0, 0};

// True when [offset, offset + size) lies after the header and inside the file. Written so that
// no sum can wrap, whatever the stored values.
bool AreaFits(uint64_t offset, uint64_t size, uint64_t fileSize) {
  // Testing size first keeps the subtraction from wrapping. In a file of 1000 bytes, an area of
  // 200 may start at 96 to 800.
  return offset >= kV1HeaderSize && size <= fileSize && offset <= fileSize - size;
}

// Areas that merely touch do not overlap: 100 bytes at 96 end where an area at 196 begins, and 196
// - 96 is not below 100.
bool Overlap(uint64_t firstOffset, uint64_t firstSize, uint64_t secondOffset, uint64_t secondSize) {
  return (firstOffset <= secondOffset && secondOffset - firstOffset < firstSize) ||
         (secondOffset <= firstOffset && firstOffset - secondOffset < secondSize);
}

}  // namespace

V1Header V1Header::Load(const uint8_t* bytes) {
  V1Header header;
  header.signatureValid = std::memcmp(bytes, kSignature, sizeof kSignature) == 0;
  header.formatVersion = LoadLe32(bytes + 8);
  header.creatorId = LoadLe32(bytes + 12);
  header.fileDigest = LoadDigest(bytes + 16);
  header.setDigest = LoadDigest(bytes + 32);
  header.volumeNumber = LoadLe64(bytes + 48);
  header.fileCount = LoadLe64(bytes + 56);
  header.fileListOffset = LoadLe64(bytes + 64);
  header.fileListSize = LoadLe64(bytes + 72);
  header.dataOffset = LoadLe64(bytes + 80);
  header.dataSize = LoadLe64(bytes + 88);
  return header;
}

bool V1Header::LayoutFits(uint64_t fileSize) const {
  if (volumeNumber >= kV1VolumeNumberLimit || fileCount == 0) return false;
  if (fileListSize == 0 || !AreaFits(fileListOffset, fileListSize, fileSize)) return false;
  // Without data, the data offset is not looked at and may hold any value.
  if (dataSize != 0) {
    if (!AreaFits(dataOffset, dataSize, fileSize)) return false;
    if (Overlap(fileListOffset, fileListSize, dataOffset, dataSize)) return false;
  }
  return fileListSize <= kV1MaxFileListSize;
}
