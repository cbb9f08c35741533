// The set and the verification results: the checks of the loaded packets against the main packet,
// the file table in main-packet order, one slot per data block, the tally of what was found, in
// blocks and in files, and the report of whether repair is needed and possible.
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

uint32_t RepairJob::RecoverableCount() const { return mainPkt_->recoverableFileCount(); }

bool RepairJob::SetIsComplete() const { return tally_.completeFileCount >= RecoverableCount(); }

bool RepairJob::ValidateSet() {
  if (!mainPkt_) {
    PrintError("Main packet not found.");
    return false;
  }
  blockSize_ = mainPkt_->blockSize();
  for (auto slice = slicesByExponent_.begin(); slice != slicesByExponent_.end();) {
    if (slice->second->dataSpan().length != blockSize_) {
      PrintError("Incorrect sized recovery block for exponent " + std::to_string(slice->first) + " discarded");
      slice = slicesByExponent_.erase(slice);
    } else {
      ++slice;
    }
  }
  for (auto entry = sourcesById_.begin(); entry != sourcesById_.end();) {
    RepairSource& record = *entry->second;
    if (!record.descPkt) {
      entry = sourcesById_.erase(entry);
      continue;
    }
    uint64_t blocks = CeilDiv(record.descPkt->fileLength(), blockSize_);
    if (record.ifscPkt && record.ifscPkt->entryCount() != blocks) {
      PrintError("Incorrectly sized verification packet for " + Quoted(record.descPkt->Name()) + " discarded");
      entry = sourcesById_.erase(entry);
      continue;
    }
    record.fileBlocks = uint32_t(std::min<uint64_t>(blocks, UINT32_MAX));
    ++entry;
  }
  if (verbosity_ >= NoiseDefault) {
    uint32_t recoverable = RecoverableCount();
    PrintLine("There are " + std::to_string(recoverable) + " recoverable files and " +
              std::to_string(mainPkt_->fileIdCount() - recoverable) + " other files.");
    PrintLine("The block size used was " + std::to_string(blockSize_) + " bytes.");
  }
  return true;
}

// A file id listed twice gets its record once; the second place stays empty and is reported as a
// file without details, so that no record ever owns two runs of slots.
bool RepairJob::BuildFileTable() {
  const uint32_t recoverable = RecoverableCount();
  for (uint32_t i = 0; i < mainPkt_->fileIdCount(); ++i) {
    auto found = sourcesById_.find(mainPkt_->FileIdAt(i));
    RepairSource* record = found == sourcesById_.end() ? nullptr : found->second.get();
    if (record && !record->targetName.empty()) record = nullptr;
    if (record) {
      record->localName = LocalPath(record->descPkt->Name());
      record->targetName = recoveryDir_ + record->localName;
      record->recoverable = i < recoverable;
      if (record->recoverable) targets_.push_back(record);
    }
    fileTable_.push_back(record);
  }
  return true;
}

bool RepairJob::AssignBlockSlots() {
  const uint32_t recoverable = RecoverableCount();
  // Counted from the descriptions, not the records' 32-bit counts, so that a claim of any size is
  // reported as it stands; the sum stops at the largest 64-bit number.
  uint64_t blocks = 0;
  for (uint32_t i = 0; i < recoverable; ++i) {
    if (!fileTable_[i]) continue;
    uint64_t fileBlocks = CeilDiv(fileTable_[i]->descPkt->fileLength(), blockSize_);
    blocks = fileBlocks > UINT64_MAX - blocks ? UINT64_MAX : blocks + fileBlocks;
  }
  if (blocks > format::kMaxSourceBlocks) {
    PrintError("The recovery set claims " + std::to_string(blocks) + " data blocks, more than the " +
               std::to_string(format::kMaxSourceBlocks) + " a set can have.");
    return false;
  }
  dataBlockCount_ = uint32_t(blocks);
  if (dataBlockCount_ == 0) return true;
  dataSlots_.assign(dataBlockCount_, BlockSpan{});
  targetSlots_.assign(dataBlockCount_, BlockSpan{});
  uint32_t slot = 0;
  uint64_t totalSize = 0;
  for (uint32_t i = 0; i < recoverable; ++i) {
    RepairSource* record = fileTable_[i];
    if (!record) continue;
    record->firstDataSlot = dataSlots_.data() + slot;
    record->firstTargetSlot = targetSlots_.data() + slot;
    const uint64_t length = record->descPkt->fileLength();
    for (uint32_t k = 0; k < record->fileBlocks; ++k) {
      dataSlots_[slot + k].length = std::min(blockSize_, length - k * blockSize_);
    }
    slot += record->fileBlocks;
    totalSize += length;
  }
  slotsAssigned_ = true;
  if (verbosity_ >= NoiseDefault) {
    PrintLine("There are a total of " + std::to_string(dataBlockCount_) + " data blocks.");
    PrintLine("The total size of the data files is " + std::to_string(totalSize) + " bytes.");
  }
  return true;
}

// Only the recoverable files count: the other files of the set are checked and reported, but
// their state neither needs nor allows a repair.
void RepairJob::TallyResults() {
  foundBlockCount_ = lostBlockCount_ = 0;
  tally_.Clear();
  const uint32_t recoverable = RecoverableCount();
  for (uint32_t i = 0; i < recoverable; ++i) {
    const RepairSource* record = fileTable_[i];
    tally_.Count(record);
    if (!record) continue;
    if (record->matchedFile) {
      foundBlockCount_ += record->fileBlocks;
    } else {
      for (uint32_t k = 0; k < record->fileBlocks; ++k) foundBlockCount_ += record->firstDataSlot[k].file != nullptr;
    }
  }
  lostBlockCount_ = dataBlockCount_ - foundBlockCount_;
}

// The recovery data is counted in blocks; the report also says how many data blocks were found.
bool RepairJob::ReportResults() const {
  const RecoveryNeed need{.unit = "blocks",
                          .lost = lostBlockCount_,
                          .available = slicesByExponent_.size(),
                          .showsDataBlocks = true,
                          .foundDataBlocks = foundBlockCount_,
                          .dataBlockCount = dataBlockCount_};
  return tally_.Report(need, verbosity_);
}
