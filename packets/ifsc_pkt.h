// The slice checksum packet of one source file: the MD5 and CRC-32 of every block, in file order.
// A short last block is checksummed as if filled up with zero bytes to the full block size.
//
// Body: the file id at 64, then 20 bytes per block from 80: its MD5 (16) and its CRC-32 (4). The
// packet owns its image of exactly the packet length.
#pragma once

#include <cstdint>

#include "core/local_file.h"
#include "core/md5.h"
#include "packets/packet_image.h"

class IfscPkt {
 public:
  // Creation: Build with the file's block count, then SetFileId and one SetEntry per block. Set
  // id and packet hash stay zero until PacketImage::StampSetId.
  void Build(uint32_t entryCount);
  void SetFileId(const FileId& fileId);
  // index below entryCount(); crc is the finished CRC-32 of the block.
  void SetEntry(uint32_t index, const Md5Digest& blockHash, uint32_t blockCrc);

  // Reads the packet behind an accepted header. False, without a message, unless the length is
  // 80 + 20 x n for n from 1 to 32768 and the read succeeds.
  [[nodiscard]] bool Load(LocalFile& file, uint64_t offset, const PacketHeader& header);

  PacketImage& image() { return image_; }
  const PacketImage& image() const { return image_; }
  FileId fileId() const { return image_.DigestAt(kFileIdOffset); }
  uint32_t entryCount() const { return entryCount_; }
  // Entry i, i below entryCount().
  Md5Digest blockHash(uint32_t i) const;
  uint32_t blockCrc(uint32_t i) const;

 private:
  static constexpr uint32_t kFileIdOffset = 64;

  PacketImage image_;
  uint32_t entryCount_ = 0;
};
