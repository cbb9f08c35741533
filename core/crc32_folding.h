// The loops behind CrcFeed: the slicing-by-8 table loop, and the carry-less folds that take whole
// 16- or 64-byte pieces at once and leave short inputs and tails to the table loop. The folds are
// compiled for their instruction sets with per-function target attributes and must only be called
// when CpuRunsCrcPath reports their path.
#pragma once

#include <cstdint>

uint32_t CrcFeedTable(uint32_t reg, const void* bytes, uint32_t count);
uint32_t CrcFeedPclmul(uint32_t reg, const uint8_t* p, uint32_t count);
uint32_t CrcFeedVpclmul(uint32_t reg, const uint8_t* p, uint32_t count);
