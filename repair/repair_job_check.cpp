// The set and the verification results: the checks of the loaded packets against the main packet,
// the file table in main-packet order, one slot per data block, the tally of what was found and the
// report of whether repair is needed and possible.
#include <algorithm>
#include <cstdint>
#include <string>

#include "core/bits.h"
#include "core/console.h"
#include "core/file_names.h"
#include "core/format.h"
#include "packets/file_desc_pkt.h"
#include "packets/ifsc_pkt.h"
#include "repair/repair_job.h"

namespace {

// The most input blocks the code can take; a set claiming more cannot be one.

}  // namespace

uint32_t RepairJob::RecoverableCount() const { return mainPkt->recoverableFileCount(); }

bool RepairJob::SetIsComplete() const { return completeFileCount >= RecoverableCount(); }

bool RepairJob::ValidateSet() {
  if (!mainPkt) {
    PrintError("Main packet not found.");
    return false;
  }
  blockSize = mainPkt->blockSize();
  for (auto slice = slicesByExponent.begin(); slice != slicesByExponent.end();) {
    if (slice->second->dataSpan().length != blockSize) {
      PrintError("Incorrect sized recovery block for exponent " + std::to_string(slice->first) + " discarded");
      slice = slicesByExponent.erase(slice);
    } else {
      ++slice;
    }
  }
  for (auto entry = sourcesById.begin(); entry != sourcesById.end();) {
    RepairSource& record = *entry->second;
    if (!record.descPkt) {
      entry = sourcesById.erase(entry);
      continue;
    }
    uint64_t blocks = CeilDiv(record.descPkt->fileLength(), blockSize);
    if (record.ifscPkt && record.ifscPkt->entryCount() != blocks) {
      PrintError("Incorrectly sized verification packet for " + Quoted(record.descPkt->Name()) + " discarded");
      entry = sourcesById.erase(entry);
      continue;
    }
    record.fileBlocks = uint32_t(std::min<uint64_t>(blocks, UINT32_MAX));
    ++entry;
  }
  if (verbosity >= NoiseDefault) {
    uint32_t recoverable = RecoverableCount();
    PrintLine("There are " + std::to_string(recoverable) + " recoverable files and " +
              std::to_string(mainPkt->fileIdCount() - recoverable) + " other files.");
    PrintLine("The block size used was " + std::to_string(blockSize) + " bytes.");
  }
  return true;
}

// A file id listed twice gets its record once; the second place stays empty and is reported as a
// file without details, so that no record ever owns two runs of slots.
bool RepairJob::BuildFileTable() {
  const uint32_t recoverable = RecoverableCount();
  for (uint32_t i = 0; i < mainPkt->fileIdCount(); ++i) {
    auto found = sourcesById.find(mainPkt->FileIdAt(i));
    RepairSource* record = found == sourcesById.end() ? nullptr : found->second.get();
    if (record && !record->targetName.empty()) record = nullptr;
    if (record) {
      record->targetName = recoveryDir + LocalFileName(record->descPkt->Name());
      record->recoverable = i < recoverable;
    }
    fileTable.push_back(record);
  }
  return true;
}

bool RepairJob::AssignBlockSlots() {
  const uint32_t recoverable = RecoverableCount();
  uint64_t blocks = 0;
  for (uint32_t i = 0; i < recoverable; ++i) {
    if (fileTable[i]) blocks += fileTable[i]->fileBlocks;
  }
  if (blocks > format::kMaxSourceBlocks) {
    PrintError("The recovery set claims " + std::to_string(blocks) + " data blocks, more than the " +
               std::to_string(format::kMaxSourceBlocks) + " a set can have.");
    return false;
  }
  dataBlockCount = uint32_t(blocks);
  if (dataBlockCount == 0) return true;
  dataSlots.assign(dataBlockCount, BlockSpan{});
  targetSlots.assign(dataBlockCount, BlockSpan{});
  uint32_t slot = 0;
  uint64_t totalSize = 0;
  for (uint32_t i = 0; i < recoverable; ++i) {
    RepairSource* record = fileTable[i];
    if (!record) continue;
    record->firstDataSlot = dataSlots.data() + slot;
    record->firstTargetSlot = targetSlots.data() + slot;
    const uint64_t length = record->descPkt->fileLength();
    for (uint32_t k = 0; k < record->fileBlocks; ++k) {
      dataSlots[slot + k].length = std::min(blockSize, length - k * blockSize);
    }
    slot += record->fileBlocks;
    totalSize += length;
  }
  slotsAssigned = true;
  if (verbosity >= NoiseDefault) {
    PrintLine("There are a total of " + std::to_string(dataBlockCount) + " data blocks.");
    PrintLine("The total size of the data files is " + std::to_string(totalSize) + " bytes.");
  }
  return true;
}

// Only the recoverable files count: the other files of the set are checked and reported, but
// their state neither needs nor allows a repair.
void RepairJob::TallyResults() {
  foundBlockCount = lostBlockCount = 0;
  completeFileCount = misnamedFileCount = damagedFileCount = missingFileCount = 0;
  const uint32_t recoverable = RecoverableCount();
  for (uint32_t i = 0; i < recoverable; ++i) {
    const RepairSource* record = fileTable[i];
    if (!record) {
      ++missingFileCount;
    } else if (record->matchedFile) {
      ++(record->matchedFile == record->targetFile ? completeFileCount : misnamedFileCount);
      foundBlockCount += record->fileBlocks;
    } else {
      for (uint32_t k = 0; k < record->fileBlocks; ++k) foundBlockCount += record->firstDataSlot[k].file != nullptr;
      ++(record->targetExists ? damagedFileCount : missingFileCount);
    }
  }
  lostBlockCount = dataBlockCount - foundBlockCount;
}

bool RepairJob::ReportResults() {
  const bool quiet = verbosity >= NoiseQuiet;
  const bool normal = verbosity >= NoiseDefault;
  if (SetIsComplete() && misnamedFileCount == 0 && damagedFileCount == 0 && missingFileCount == 0) {
    if (quiet) PrintLine("All files are correct, repair is not required.");
    return true;
  }
  if (quiet) PrintLine("Repair is required.");
  if (normal) {
    if (misnamedFileCount) PrintLine(std::to_string(misnamedFileCount) + " file(s) have the wrong name.");
    if (missingFileCount) PrintLine(std::to_string(missingFileCount) + " file(s) are missing.");
    if (damagedFileCount) PrintLine(std::to_string(damagedFileCount) + " file(s) exist but are damaged.");
    if (completeFileCount) PrintLine(std::to_string(completeFileCount) + " file(s) are ok.");
    PrintLine("You have " + std::to_string(foundBlockCount) + " out of " + std::to_string(dataBlockCount) +
              " data blocks available.");
  }
  const uint64_t available = slicesByExponent.size();
  if (normal && available > 0) PrintLine("You have " + std::to_string(available) + " recovery blocks available.");
  if (available < lostBlockCount) {
    if (quiet) {
      PrintLine("Repair is not possible.");
      PrintLine("You need " + std::to_string(lostBlockCount - available) +
                " more recovery blocks to be able to repair.");
    }
    return false;
  }
  if (quiet) PrintLine("Repair is possible.");
  if (normal) {
    if (available > lostBlockCount) {
      PrintLine("You have an excess of " + std::to_string(available - lostBlockCount) + " recovery blocks.");
    }
    if (lostBlockCount > 0) {
      PrintLine(std::to_string(lostBlockCount) + " recovery blocks will be used to repair.");
    } else if (available > 0) {
      PrintLine("None of the recovery blocks will be used for the repair.");
    }
  }
  return true;
}
