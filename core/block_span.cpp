/*
 * Clips each transfer to the block's bytes in the file, through BytesInFile, before adding the
 * block's offset to reach the file position.
 */
#include "core/block_span.h"

#include <algorithm>
#include <cstring>

namespace {

// How many of count bytes from position lie inside a span of the given length.
size_t BytesInFile(uint64_t length, uint64_t position, size_t count) {
  // Without this, a position past the length would wrap the subtraction below.
  if (position >= length) return 0;
  uint64_t avail = length - position;
  return avail < count ? size_t(avail) : count;
}

}  // namespace

bool BlockSpan::ReadSpan(uint64_t position, std::span<uint8_t> buffer) const {
  const size_t inFile = BytesInFile(length, position, buffer.size());
  // A range wholly past the length never touches the file, so it succeeds even when file is null.
  if (inFile > 0 && !file->Read(offset + position, buffer.first(inFile))) return false;
  std::memset(buffer.data() + inFile, 0, buffer.size() - inFile);
  return true;
}

bool BlockSpan::WriteSpan(uint64_t position, std::span<const uint8_t> bytes, uint32_t& written) const {
  written = 0;
  const size_t inFile = BytesInFile(length, position, bytes.size());
  if (inFile > 0 && !file->Write(offset + position, bytes.first(inFile))) return false;
  written = uint32_t(inFile);
  return true;
}

void MapFileBlocks(LocalFile* file, uint64_t fileLength, uint64_t blockSize, BlockSpan* spans, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    const uint64_t offset = k * blockSize;
    // 10000 bytes in blocks of 4096 give block 2 offset 8192 and length 1808; an offset beyond
    // fileLength would wrap.
    spans[k] = BlockSpan{file, offset, std::min(blockSize, fileLength - offset)};
  }
}

bool BlockSpan::EnsureOpen() const {
  if (file == nullptr) return false;
  return file->isOpen() || file->Reopen();
}
