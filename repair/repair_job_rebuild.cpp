// Reconstruction: files that occupy a target name without being its source file are renamed
// aside, complete copies are renamed into place, missing files are created at full size, the found
// blocks are copied into them and the lost blocks are computed chunk by chunk from the found blocks
// and the recovery slices. The created files are then examined again from disk.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mend/rebuilt_areas.h"
#include "mend/target.h"
#include "packets/file_desc_pkt.h"
#include "repair/repair_job.h"
#include "repair/set_file_names.h"
#include "rs/chunk_length.h"

// A name is free by the same verdict as when the targets were first opened. Something that is not
// a file may sit under the name; it is left alone and the file counts as missing, which the
// creation of the missing files then reports.
bool RepairJob::PutFilesInPlace() {
  const bool placed = targetFiles_.PutInPlace(targets_, [this](const Target& target) {
    return InspectTarget(recoveryDir_, target.localName) == TargetState::Free;
  });
  TallyResults();
  return placed;
}

// Only the files the repair creates get target slots, so only they are written.
bool RepairJob::CreateMissingTargets() {
  for (Target* target : targets_) {
    if (target->targetExists) continue;
    auto& record = static_cast<RepairSource&>(*target);
    const uint64_t length = record.descPkt->fileLength();
    if (!targetFiles_.Create(record, length)) return false;
    MapFileBlocks(record.targetFile, length, blockSize_, record.firstTargetSlot, record.fileBlocks);
  }
  return true;
}

// The recovery slices are taken in ascending exponent. When those first ones leave the system
// singular, the coder picks, still in ascending exponent, the slices that each raise its rank; if
// even all of them cannot, the first choice is declared and the solve reports the failure.
bool RepairJob::SetUpDecoder() {
  std::vector<bool> presence(dataBlockCount_);
  for (uint32_t b = 0; b < dataBlockCount_; ++b) {
    presence[b] = dataSlots_[b].file != nullptr;
    if (presence[b]) {
      decodeInputs_.push_back(&dataSlots_[b]);
      copyTargets_.push_back(&targetSlots_[b]);
    } else {
      decodeOutputs_.push_back(&targetSlots_[b]);
    }
  }
  coder_.UseWorkers(*pool_);
  if (!coder_.DeclareInputs(presence)) return false;
  if (lostBlockCount_ == 0) return true;
  std::vector<uint16_t> candidates;
  for (const auto& [exponent, slice] : slicesByExponent_) candidates.push_back(uint16_t(exponent));
  std::vector<uint16_t> chosen = coder_.ChooseIndependentExponents(candidates, lostBlockCount_);
  // The report has stopped the run unless there are at least as many slices as lost blocks.
  if (chosen.size() < lostBlockCount_) chosen.assign(candidates.begin(), candidates.begin() + lostBlockCount_);
  for (uint16_t exponent : chosen) {
    decodeInputs_.push_back(&slicesByExponent_.at(exponent)->dataSpan());
    coder_.DeclareOutputs(true, exponent, exponent);
  }
  return coder_.BuildMatrix(verbosity_);
}

bool RepairJob::AllocateWorkBuffers() {
  chunkSize_ = ChunkLength(blockSize_, lostBlockCount_, memoryLimit_);
  const uint64_t resultBytes = chunkSize_ * lostBlockCount_;
  resultBuffer_ = AllocateBytes(resultBytes);
  const bool groups =
      readGroups_.Allocate(*pool_, memoryLimit_, resultBytes, lostBlockCount_, chunkSize_, dataBlockCount_);
  return (groups && (lostBlockCount_ == 0 || resultBuffer_)) || ReportNoBufferMemory();
}

// Keeps at most one input file open: the one the current input lies in.
bool RepairJob::SwitchInput(LocalFile*& current, LocalFile* next) {
  if (current == next) return true;
  if (current) current->Close();
  current = next;
  return current->Reopen();
}

// Reading, copying and printing stay on this thread, in input order; the workers combine one
// group of inputs into every lost block's area while the next group is read.
bool RepairJob::RebuildChunk(uint64_t offset, uint32_t length) {
  uint64_t written = 0;
  if (lostBlockCount_ == 0) {
    if (!CopyFoundBlocks(offset, length, written)) return false;
  } else {
    std::memset(resultBuffer_.get(), 0, chunkSize_ * lostBlockCount_);
    if (!CombineInputs(offset, length, written)) return false;
  }
  return WriteRebuiltAreas(decodeOutputs_, resultBuffer_.get(), chunkSize_, offset, length, written, verbosity_);
}

// Every input's bytes offset .. offset + length - 1 are read, copied to its target when the repair
// created that file, and combined into every lost block's area.
bool RepairJob::CombineInputs(uint64_t offset, uint32_t length, uint64_t& written) {
  TaskBatch batch(*pool_);
  LocalFile* current = nullptr;
  uint32_t i = 0;
  for (; i < dataBlockCount_; ++i) {
    if (!ReadInput(current, i, offset, {readGroups_.NextSlot(), length}, written)) break;
    readGroups_.Add(i);
    bytesDone_ = rebuildProgress_->StepRepeatedly(bytesDone_, length, lostBlockCount_);
    if (readGroups_.Full()) DispatchGroup(batch, length);
  }
  if (current) current->Close();
  const bool result = i == dataBlockCount_;
  if (result) DispatchGroup(batch, length);
  batch.Wait();
  return result;
}

// Hands the group read so far to the workers and has the copies written so far put on their way
// to the disk.
void RepairJob::DispatchGroup(TaskBatch& batch, uint32_t length) {
  MultiplyEngine<Gf16>(coder_, *pool_)
      .CombineGroup(batch, readGroups_, length, resultBuffer_.get(), chunkSize_, lostBlockCount_);
  targetFiles_.StartWriteback(*pool_);
}

// With every block found only the files the repair created need filling.
bool RepairJob::CopyFoundBlocks(uint64_t offset, uint32_t length, uint64_t& written) {
  LocalFile* current = nullptr;
  bool result = true;
  for (uint32_t i = 0; i < foundBlockCount_ && result; ++i) {
    if (copyTargets_[i]->file) result = ReadInput(current, i, offset, {readGroups_.NextSlot(), length}, written);
    bytesDone_ += length;
    rebuildProgress_->Step(bytesDone_);
  }
  if (current) current->Close();
  return result;
}

// Fills buffer from position of input i, switching the open input file when the input lies in
// another one, and copies the bytes to the input's target slot if it has a file.
bool RepairJob::ReadInput(LocalFile*& current, uint32_t i, uint64_t position, std::span<uint8_t> buffer,
                          uint64_t& written) {
  const BlockSpan& input = *decodeInputs_[i];
  if (!SwitchInput(current, input.file) || !input.ReadSpan(position, buffer)) return false;
  if (i >= foundBlockCount_ || !copyTargets_[i]->file) return true;
  uint32_t copied = 0;
  if (!copyTargets_[i]->WriteSpan(position, buffer, copied)) return false;
  written += copied;
  return true;
}

// The created files are examined in name order, their blocks found afresh from disk.
bool RepairJob::RecheckRepairedFiles() {
  targetFiles_.OrderCreatedByName();
  pendingVerdicts_.emplace(*pool_, fileLimit_, memoryLimit_, targetFiles_.created().size());
  const bool checked = targetFiles_.RecheckCreated([this](Target& target, LocalFile& file) {
    auto& record = static_cast<RepairSource&>(target);
    for (uint32_t k = 0; k < record.fileBlocks; ++k) {
      record.firstDataSlot[k].file = nullptr;
      record.firstDataSlot[k].offset = 0;
    }
    return CheckDataFile(file, &record);
  });
  pendingVerdicts_.reset();
  TallyResults();
  return checked;
}
