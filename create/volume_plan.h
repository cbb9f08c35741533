// The plan of a created recovery set's files: how the recovery blocks are spread over the volume
// files under each size scheme, the exponent range of every volume, and the name of every file.
// Plain values; the creation job owns the plan while it lays out and creates the files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job/options.h"

struct VolumePlanEntry {
  std::string volumeName;
  uint32_t firstBlock = 0;  // exponent of the volume's first recovery block
  uint32_t blockTotal = 0;  // recovery blocks in the volume; 0 for the index file
};

// Blocks per volume, volume 0 first. largestFileBlocks (the block count of the largest source file)
// matters only to the limited scheme.
std::vector<uint32_t> SpreadRecoveryBlocks(RecoveryFileScheme scheme, uint32_t recoveryBlockCount, uint32_t volumeCount,
                                           uint32_t largestFileBlocks);

// The volume count under which the limited scheme gives every volume at least one block.
uint32_t LimitedVolumeCount(uint32_t recoveryBlockCount, uint32_t largestFileBlocks);

// The volume files in order, then the index file ("<base>.par2"). Volume names are
// "<base>.vol<first>+<total>.par2", both numbers zero-padded to the widest of their kind.
std::vector<VolumePlanEntry> PlanVolumes(const std::string& baseName, const std::vector<uint32_t>& blockTotals,
                                         uint32_t firstExponent);
