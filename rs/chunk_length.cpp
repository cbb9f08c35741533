#include "rs/chunk_length.h"

#include <algorithm>

// Written as a division, so that no product of stored sizes can wrap.
bool WholeBlocksFit(uint64_t blockLength, uint64_t rows, uint64_t memoryLimit) {
  return rows == 0 || blockLength <= memoryLimit / rows;
}

uint64_t ChunkLength(uint64_t blockLength, uint64_t rows, uint64_t memoryLimit) {
  if (WholeBlocksFit(blockLength, rows, memoryLimit)) return blockLength;
  return std::max<uint64_t>((memoryLimit / rows) & ~uint64_t{3}, 4);
}
