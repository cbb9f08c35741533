/*
 * Builds or loads the packet that fixes a set's block size and its ordered list of file ids. Build
 * derives the set id from the finished body, while Load checks the length before reading and the
 * values after it. Both copy the numbers into fields, and the ids stay in the image.
 */
#include "packets/main_pkt.h"

#include "core/format.h"
#include "core/little_endian.h"

namespace {

constexpr uint32_t kBlockSizeOffset = 64;
constexpr uint32_t kRecoverableCountOffset = 72;
constexpr uint32_t kFileIdsOffset = 76;
constexpr uint32_t kFileIdLength = 16;

}  // namespace

bool MainPkt::Build(const std::vector<FileId>& fileIds, uint64_t blockSize) {
  const uint32_t count = uint32_t(fileIds.size());
  uint8_t* bytes = image_.Allocate(kFileIdsOffset + kFileIdLength * count, 0);
  image_.StartHeader(kMainPacketType);
  StoreLe64(bytes + kBlockSizeOffset, blockSize);
  StoreLe32(bytes + kRecoverableCountOffset, count);
  // The order of the ids is part of the digest below, so the same files in another order give
  // another set id.
  for (uint32_t i = 0; i < count; ++i) image_.SetDigestAt(kFileIdsOffset + kFileIdLength * i, fileIds[i]);

  // The set id is the digest of the body: block size, count and the ids in their order.
  image_.StampSetId(Md5Of(image_.view().subspan(kPacketHeaderLength)));
  blockSize_ = blockSize;
  fileIdCount_ = count;
  recoverableFileCount_ = count;
  return true;
}

bool MainPkt::Load(LocalFile& file, uint64_t offset, const PacketHeader& header) {
  const uint64_t length = header.length();
  // A packet of 76 bytes, with no ids, passes; one of 108 bytes holds two.
  if (length < kFileIdsOffset || (length - kFileIdsOffset) % kFileIdLength != 0) return false;
  if (length > kFileIdsOffset + uint64_t{kFileIdLength} * format::kMaxSourceBlocks) return false;
  if (!image_.ReadFrom(file, offset, header, 0)) return false;

  const uint8_t* bytes = image_.bytes();
  fileIdCount_ = uint32_t((length - kFileIdsOffset) / kFileIdLength);
  recoverableFileCount_ = LoadLe32(bytes + kRecoverableCountOffset);
  blockSize_ = LoadLe64(bytes + kBlockSizeOffset);
  // Fewer recoverable files than ids is accepted: 3 of 5 passes, 5 of 3 does not.
  return recoverableFileCount_ <= fileIdCount_ && blockSize_ != 0 && blockSize_ % 4 == 0;
}

FileId MainPkt::FileIdAt(uint32_t i) const { return image_.DigestAt(kFileIdsOffset + kFileIdLength * i); }
