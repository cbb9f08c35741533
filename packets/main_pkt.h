// The main packet: the block size of a recovery set and the ids of its files. The MD5 of its body
// (every byte from offset 64) is the set id that all packets of the set carry.
//
// Body: block size (8 bytes) at 64, recoverable file count (4) at 72, then 16 bytes per file id
// from 76. The packet owns its image; the values beside it are taken when it is built or loaded.
#pragma once

#include <cstdint>
#include <vector>

#include "core/local_file.h"
#include "core/md5.h"
#include "packets/packet_image.h"

class MainPkt {
 public:
  // Writes every id as recoverable, in the order given, and stamps the set id and packet hash.
  // The caller passes its files sorted by file id (ascending Md5Digest order): that order is part
  // of the set id, so the same files named in any order give the same set. Always true.
  bool Build(const std::vector<FileId>& fileIds, uint64_t blockSize);
  // Reads the packet behind an accepted header. False, without a message, when the length is not
  // 76 + 16 x n for n up to 32768, the recoverable count exceeds n, the block size is 0 or not a
  // multiple of 4, or the read fails.
  [[nodiscard]] bool Load(LocalFile& file, uint64_t offset, const PacketHeader& header);

  PacketImage& image() { return image_; }
  const PacketImage& image() const { return image_; }
  SetId setId() const { return image_.setId(); }
  uint64_t blockSize() const { return blockSize_; }
  uint32_t fileIdCount() const { return fileIdCount_; }
  uint32_t recoverableFileCount() const { return recoverableFileCount_; }
  // Id i, i below fileIdCount(); the first recoverableFileCount() ids are the recoverable files.
  FileId FileIdAt(uint32_t i) const;

 private:
  PacketImage image_;
  uint64_t blockSize_ = 0;
  uint32_t fileIdCount_ = 0;
  uint32_t recoverableFileCount_ = 0;
};
