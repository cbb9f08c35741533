/*
 * Streams one recovery block into a volume file, or records where an existing one lies. For
 * creation, Place comes first, then the slices from offset 0 upward, then Seal, once. The 68 bytes
 * in front of the data are written only by Seal, because the hash they hold is not known until the
 * last slice has been hashed.
 */
#include "packets/recv_slic_pkt.h"

#include <algorithm>

#include "core/format.h"
#include "core/little_endian.h"

namespace {

constexpr uint32_t kExponentOffset = 64;

}  // namespace

void RecvSlicPkt::Place(LocalFile& volume, uint64_t packetOffset, uint64_t blockSize, uint32_t exponent,
                        const SetId& setId) {
  volume_ = &volume;
  packetOffset_ = packetOffset;
  exponent_ = exponent;

  header_ = PacketHeader();
  uint8_t* bytes = header_.bytes.data();
  StartPacketHeader(bytes, kRecvSlicDataOffset + blockSize, kRecvSlicPacketType);
  std::copy(setId.bytes.begin(), setId.bytes.end(), bytes + kSetIdOffset);

  // The packet hash covers set id, type and exponent, then the data as it streams out.
  uint8_t exponentBytes[4];
  StoreLe32(exponentBytes, exponent);
  runningHash_.emplace();
  runningHash_->Update(std::span(header_.bytes).subspan(kSetIdOffset));
  // The exponent is not part of the 64 header bytes, so it is hashed on its own, in the place it
  // has in the file.
  runningHash_->Update(exponentBytes);

  dataSpan_ = BlockSpan{&volume, packetOffset + kRecvSlicDataOffset, blockSize};
}

bool RecvSlicPkt::WriteSlice(uint64_t offset, std::span<const uint8_t> bytes) {
  HashSlice(offset, bytes);
  return WriteSliceData(offset, bytes);
}

void RecvSlicPkt::HashSlice(uint64_t offset, std::span<const uint8_t> bytes) {
  if (offset < dataSpan_.length) {
    // Only the part inside the block counts: with a block of 100 bytes, 16 bytes at offset 96 add
    // 4 to the hash.
    runningHash_->Update(bytes.first(size_t(std::min<uint64_t>(bytes.size(), dataSpan_.length - offset))));
  }
}

bool RecvSlicPkt::WriteSliceData(uint64_t offset, std::span<const uint8_t> bytes) const {
  uint32_t written = 0;
  return dataSpan_.WriteSpan(offset, bytes, written);
}

bool RecvSlicPkt::Seal() {
  Md5Digest packetHash;
  runningHash_->Final(packetHash);
  // The running hash ends here; another HashSlice or Seal needs a new Place first.
  runningHash_.reset();
  std::copy(packetHash.bytes.begin(), packetHash.bytes.end(), header_.bytes.begin() + kPacketHashOffset);

  uint8_t record[kRecvSlicDataOffset];
  std::copy(header_.bytes.begin(), header_.bytes.end(), record);
  StoreLe32(record + kExponentOffset, exponent_);
  return volume_->Write(packetOffset_, record);
}

bool RecvSlicPkt::Load(LocalFile& file, uint64_t packetOffset, const PacketHeader& header) {
  const uint64_t length = header.length();
  // A length of exactly 68 would be an empty block and is refused too, which also keeps the data
  // length below from wrapping.
  if (length <= kRecvSlicDataOffset) return false;
  if (!header.FitsIn(file, packetOffset)) return false;

  uint8_t exponentBytes[4];
  if (!file.Read(packetOffset + kExponentOffset, exponentBytes)) return false;
  const uint32_t exponent = LoadLe32(exponentBytes);
  if (exponent > format::kMaxExponent) return false;

  // The members change only after every check has passed, so a failed Load leaves the record as it
  // was.
  volume_ = &file;
  packetOffset_ = packetOffset;
  header_ = header;
  exponent_ = exponent;
  dataSpan_ = BlockSpan{&file, packetOffset + kRecvSlicDataOffset, length - kRecvSlicDataOffset};
  return true;
}
