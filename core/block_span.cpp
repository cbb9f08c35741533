#include "core/block_span.h"

#include <algorithm>
#include <cstring>

namespace {

// How many of count bytes from position lie inside a span of the given length.
uint32_t BytesInFile(uint64_t length, uint64_t position, uint32_t count) {
  if (position >= length) return 0;
  uint64_t avail = length - position;
  return avail < count ? uint32_t(avail) : count;
}

}  // namespace

bool BlockSpan::ReadSpan(uint64_t position, uint32_t count, void* buffer) const {
  uint32_t inFile = BytesInFile(length, position, count);
  if (inFile > 0 && !file->Read(offset + position, buffer, inFile)) return false;
  std::memset(static_cast<uint8_t*>(buffer) + inFile, 0, count - inFile);
  return true;
}

bool BlockSpan::WriteSpan(uint64_t position, uint32_t count, const void* buffer, uint32_t& written) const {
  written = 0;
  uint32_t inFile = BytesInFile(length, position, count);
  if (inFile > 0 && !file->Write(offset + position, buffer, inFile)) return false;
  written = inFile;
  return true;
}

void MapFileBlocks(LocalFile* file, uint64_t fileLength, uint64_t blockSize, BlockSpan* spans, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    const uint64_t offset = k * blockSize;
    spans[k] = BlockSpan{file, offset, std::min(blockSize, fileLength - offset)};
  }
}

bool BlockSpan::EnsureOpen() const {
  if (file == nullptr) return false;
  return file->isOpen() || file->Reopen();
}
