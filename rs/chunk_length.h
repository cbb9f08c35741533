// How much of every block one pass of the coder computes. A pass holds one area per output row
// (recovery block, lost block or rebuilt file) in memory; when the rows of whole blocks do not fit
// in the memory limit, the blocks are done in chunks, and every pass reads each input once.
#pragma once

#include <cstdint>

// True when rows areas of blockLength bytes fit in memoryLimit bytes (always, for no rows).
bool WholeBlocksFit(uint64_t blockLength, uint64_t rows, uint64_t memoryLimit);

// blockLength when the whole blocks fit; otherwise memoryLimit / rows rounded down to a multiple
// of 4, so that the 16-bit multiply works on whole words, and never below 4, so that every pass
// makes progress whatever limit it is given.
uint64_t ChunkLength(uint64_t blockLength, uint64_t rows, uint64_t memoryLimit);
