// The file description packet of one source file: its id, two MD5 digests of its content, its
// length and its name without any directory part.
//
// Body: file id at 64, MD5 of the whole file at 80, MD5 of its first 16384 bytes (the whole file
// when shorter) at 96, length (8 bytes) at 112, the name from 120 filled up with zero bytes to a
// multiple of 4. The file id is the MD5 of bytes 96 to 120 + name length (head digest, length,
// name without padding). The packet owns its image, which always has 4 zero bytes past the
// packet so that the name is followed by a zero byte in memory.
#pragma once

#include <cstdint>
#include <string>

#include "core/format.h"
#include "core/local_file.h"
#include "core/md5.h"
#include "packets/packet_image.h"

class FileDescPkt {
 public:
  // Creation builds the packet from plain values in steps, as the content is hashed: Build with
  // the stored name and the length, SetHash16k, ComputeFileId (needs the head digest), and
  // SetFullHash once the whole file has been read. Set id and packet hash stay zero until
  // PacketImage::StampSetId. The name must not contain a zero byte.
  void Build(const std::string& name, uint64_t fileLength);
  void SetHash16k(const Md5Digest& digest);
  void SetFullHash(const Md5Digest& digest);
  void ComputeFileId();

  // Reads the packet behind an accepted header. False, without a message, unless the name field
  // holds 1 to 100000 bytes and names a file (not empty, ".", or ".."), a file of at most 16384
  // bytes has equal digests, and the read succeeds. The file id is not recomputed.
  [[nodiscard]] bool Load(LocalFile& file, uint64_t offset, const PacketHeader& header);

  PacketImage& image() { return image_; }
  const PacketImage& image() const { return image_; }
  FileId fileId() const;
  Md5Digest fullHash() const;
  Md5Digest hash16k() const;
  uint64_t fileLength() const;
  // The bytes from offset 120 up to the first zero byte.
  std::string Name() const;

 private:
  PacketImage image_;
};
