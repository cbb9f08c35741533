// One protected file of a PAR 1.0 set: what its file list entry says (size and digests), and (as a
// Target) where the file is expected and which files on disk stand for it. The files belong to the
// job's OpenFileIndex, so every pointer here is a plain reference that owns nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/block_span.h"
#include "core/format.h"
#include "core/md5.h"
#include "mend/target.h"

// The fixed part of a file list entry, before its name.
constexpr uint64_t kV1EntryFixedSize = 56;

struct V1Source : Target {
  // Builds the record from one file list entry (more than kV1EntryFixedSize bytes, checked by the
  // caller); the target lies directly in directory, which ends in a separator, so that its
  // localName is its file name.
  V1Source(std::span<const uint8_t> entry, const std::string& directory);

  bool covered = false;  // bit 0 of the entry's status: the recovery data includes this file
  uint64_t fileSize = 0;
  Md5Digest fullDigest;
  Md5Digest headDigest;  // of the first format::kHeadLength bytes, or of the whole file when shorter

  BlockSpan dataSpan;    // a complete copy of the data, once matched
  BlockSpan targetSpan;  // the target being rebuilt, once created
};
