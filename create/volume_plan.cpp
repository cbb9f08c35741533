/*
 * Splits a count of recovery blocks into totals per volume, then turns such totals into exponent
 * ranges and file names. SpreadRecoveryBlocks picks the rule for the scheme and returns the list
 * in the form PlanVolumes takes. For the limited scheme, LimitedVolumeCount repeats the arithmetic
 * of SpreadLimited to find a matching volume count beforehand.
 */
#include "create/volume_plan.h"

#include <algorithm>

#include "core/bits.h"

namespace {

std::vector<uint32_t> SpreadDoubling(uint32_t total, uint32_t volumeCount) {
  // The smallest power of two g for which g * (2^n - 1) covers every block; 1 once 2^n - 1 >= 65535.
  uint64_t capacity = volumeCount >= 17 ? 0x1FFFF : (uint64_t{1} << volumeCount) - 1;
  uint64_t unit = 1;
  while (unit * capacity < total) unit <<= 1;
  std::vector<uint32_t> totals(volumeCount);
  uint32_t left = total;
  for (uint32_t i = 0; i < volumeCount; ++i) {
    // 100 blocks in 5 volumes: unit is 4, as 2 * 31 falls short, and the totals are 4, 8, 16, 32
    // and 40, the last cut from 64.
    uint64_t share = i < 20 ? unit << i : left;
    totals[i] = uint32_t(std::min<uint64_t>(share, left));
    left -= totals[i];
  }
  return totals;
}

std::vector<uint32_t> SpreadUniform(uint32_t total, uint32_t volumeCount) {
  std::vector<uint32_t> totals(volumeCount, total / volumeCount);
  // The first volumes take the remainder: 10 blocks in 4 volumes give 3, 3, 2, 2.
  for (uint32_t i = 0; i < total % volumeCount; ++i) ++totals[i];
  return totals;
}

// Full volumes of `limit` blocks from the last volume backwards while at least twice that many
// blocks are still to be given, then 1, 2, 4, ... blocks from volume 0 on.
std::vector<uint32_t> SpreadLimited(uint32_t total, uint32_t volumeCount, uint32_t limit) {
  std::vector<uint32_t> totals(volumeCount);
  uint32_t left = total;
  uint32_t full = 0;
  while (full < volumeCount && left >= uint64_t{2} * limit) {
    totals[volumeCount - 1 - full] = limit;
    left -= limit;
    ++full;
  }
  // 100 blocks, limit 30, 8 volumes: two full ones leave 40, shared as 1, 2, 4, 8, 16, 9.
  uint64_t share = 1;
  for (uint32_t i = 0; i + full < volumeCount; ++i, share <<= 1) {
    totals[i] = uint32_t(std::min<uint64_t>(share, left));
    left -= totals[i];
  }
  return totals;
}

uint32_t DecimalWidth(uint32_t value) {
  uint32_t width = 1;
  for (; value >= 10; value /= 10) ++width;
  return width;
}

std::string ZeroPadded(uint32_t value, uint32_t width) {
  std::string digits = std::to_string(value);
  // The min keeps the unsigned subtraction from wrapping when the digits exceed width.
  return std::string(width - std::min<size_t>(width, digits.size()), '0') + digits;
}

}  // namespace

std::vector<uint32_t> SpreadRecoveryBlocks(RecoveryFileScheme scheme, uint32_t recoveryBlockCount, uint32_t volumeCount,
                                           uint32_t largestFileBlocks) {
  // Keeps SpreadUniform from dividing by zero.
  if (volumeCount == 0) return {};
  switch (scheme) {
    case SchemeUniform:
      return SpreadUniform(recoveryBlockCount, volumeCount);
    case SchemeLimited:
      return SpreadLimited(recoveryBlockCount, volumeCount, largestFileBlocks);
    default:
      return SpreadDoubling(recoveryBlockCount, volumeCount);
  }
}

uint32_t LimitedVolumeCount(uint32_t recoveryBlockCount, uint32_t largestFileBlocks) {
  // largestFileBlocks must not be 0. 100 blocks at 30 give 3, less one, so 40 blocks remain for
  // the doubling volumes.
  uint32_t full = recoveryBlockCount / largestFileBlocks;
  if (full >= 1) --full;
  return full + BitLength(recoveryBlockCount - uint64_t{full} * largestFileBlocks);
}

std::vector<VolumePlanEntry> PlanVolumes(const std::string& baseName, const std::vector<uint32_t>& blockTotals,
                                         uint32_t firstExponent) {
  std::vector<VolumePlanEntry> plan;
  uint32_t next = firstExponent;
  uint32_t largestTotal = 0;
  for (uint32_t total : blockTotals) {
    plan.push_back({"", next, total});
    next += total;
    largestTotal = std::max(largestTotal, total);
  }
  // next is now one past the last exponent: totals 4, 8, 16, 32, 40 from 0 reach 100, so names run
  // from vol000+04 to vol060+40.
  uint32_t firstWidth = DecimalWidth(next);
  uint32_t totalWidth = DecimalWidth(largestTotal);
  for (VolumePlanEntry& entry : plan) {
    entry.volumeName = baseName + ".vol" + ZeroPadded(entry.firstBlock, firstWidth) + "+" +
                       ZeroPadded(entry.blockTotal, totalWidth) + ".par2";
  }
  plan.push_back({baseName + ".par2", next, 0});
  return plan;
}
