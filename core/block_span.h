// Where one block lies in a file, and the spans of all blocks of a file (MapFileBlocks). The block
// is read and written as if always full length: bytes past `length` read as zeros and are dropped
// on writing, so a short last block never grows its file.
#pragma once

#include <cstdint>
#include <span>

#include "core/local_file.h"

struct BlockSpan {
  LocalFile* file = nullptr;  // not owned; may be none
  uint64_t offset = 0;        // of the block's first byte in the file
  uint64_t length = 0;        // bytes of the block that lie in the file

  // Fills the buffer with the block's bytes from position on; false only when the file read fails.
  [[nodiscard]] bool ReadSpan(uint64_t position, std::span<uint8_t> buffer) const;
  // Writes the part of the bytes, taken as the block's from position on, that lies in the file;
  // written is the byte count put there.
  [[nodiscard]] bool WriteSpan(uint64_t position, std::span<const uint8_t> bytes, uint32_t& written) const;
  // False without a file; true when it is open; otherwise reopens it by name.
  [[nodiscard]] bool EnsureOpen() const;
};

// Sets spans[0 .. count) to blocks 0 .. count - 1 of file, which is fileLength bytes long and cut
// into blocks of blockSize bytes; a last block that is short gets the length the file has left.
void MapFileBlocks(LocalFile* file, uint64_t fileLength, uint64_t blockSize, BlockSpan* spans, uint32_t count);
