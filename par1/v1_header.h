// The fixed 96-byte header that starts every PAR 1.0 file (index file and recovery volumes), and
// the checks on its fields that need nothing but the header and the file's length. All fields are
// little-endian on disk; a V1Header is a plain decoded copy and owns nothing.
#pragma once

#include <cstdint>

#include "core/md5.h"

constexpr uint64_t kV1HeaderSize = 96;
constexpr uint32_t kV1FormatVersion = 0x00010000;
// Sets written by this creator carry head digests that cannot be relied on.
constexpr uint32_t kV1CreatorWithoutHeadDigests = 0x03000101;
// The file list is copied into memory whole; no set may make it larger than this.
constexpr uint64_t kV1MaxFileListSize = 200000;
// Files are read in pieces of at most this size while their digests are computed.
constexpr uint64_t kV1ReadPieceLimit = 1 << 20;
// Volume numbers are Reed-Solomon exponents plus one and must stay below this.
constexpr uint64_t kV1VolumeNumberLimit = 256;

struct V1Header {
  bool signatureValid = false;  // "PAR" and five zero bytes
  uint32_t formatVersion = 0;
  uint32_t creatorId = 0;
  Md5Digest fileDigest;  // of every byte from offset 32 to the end of the file
  Md5Digest setDigest;   // not used
  uint64_t volumeNumber = 0;
  uint64_t fileCount = 0;
  uint64_t fileListOffset = 0;
  uint64_t fileListSize = 0;
  uint64_t dataOffset = 0;
  uint64_t dataSize = 0;

  // Decodes kV1HeaderSize bytes.
  static V1Header Load(const uint8_t* bytes);

  // The signature and the version say this is a PAR 1.0 file at all.
  bool IsPar1() const { return signatureValid && formatVersion == kV1FormatVersion; }
  // The volume number, the file count and both areas are usable in a file of fileSize bytes:
  // every area lies after the header and inside the file, and the two do not overlap.
  bool LayoutFits(uint64_t fileSize) const;
};

// The byte offset where the bytes covered by fileDigest begin.
constexpr uint64_t kV1DigestedFrom = 32;
