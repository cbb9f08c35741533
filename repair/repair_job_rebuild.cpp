// Reconstruction: files that occupy a target name without being its source file are renamed
// aside, complete copies are renamed into place, missing files are created at full size, the found
// blocks are copied into them and the lost blocks are computed chunk by chunk from the found blocks
// and the recovery slices. The created files are then examined again from disk.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "packets/file_desc_pkt.h"
#include "repair/repair_job.h"
#include "repair/set_file_names.h"

namespace {

// The bytes of all lost blocks' areas that are combined together, sized to stay in cache, and the
// smallest tile worth a pass over the inputs.
constexpr uint64_t kResultTileBytes = 8 << 20;
constexpr uint64_t kMinimumTile = 4096;

}  // namespace

// A file is taken out of the index around each rename because its key is its name; it stays in
// the index under its old name when the rename fails, so that no slot ever points at a freed file.
bool RepairJob::PutFilesInPlace() {
  for (RepairSource* record : fileTable) {
    if (!record || !record->recoverable || !record->targetExists || record->matchedFile == record->targetFile) {
      continue;
    }
    std::unique_ptr<LocalFile> file = openFiles.Remove(*record->targetFile);
    bool renamed = file->RenameAside();
    openFiles.Add(file);
    if (!renamed) return false;
    record->targetExists = false;
    record->targetFile = nullptr;
  }
  for (RepairSource* record : fileTable) {
    if (!record || !record->recoverable || record->targetFile || !record->matchedFile) continue;
    // Something that is not a file may sit under the name; it is left alone and the file counts
    // as missing, which the creation of the missing files then reports.
    if (InspectTarget(record->targetName) != TargetState::Free) continue;
    LocalFile* matched = record->matchedFile;
    std::unique_ptr<LocalFile> file = openFiles.Remove(*matched);
    bool renamed = file->Rename(record->targetName);
    openFiles.Add(file);
    if (!renamed) return false;
    record->targetExists = true;
    record->targetFile = matched;
    ++completeFileCount;
  }
  return true;
}

bool RepairJob::CreateMissingTargets() {
  for (RepairSource* record : fileTable) {
    if (!record || !record->recoverable || record->targetExists) continue;
    const uint64_t length = record->descPkt->fileLength();
    auto file = std::make_unique<LocalFile>();
    if (!file->Create(record->targetName, length)) return false;
    LocalFile* created = file.get();
    openFiles.Add(file);
    record->targetExists = true;
    record->targetFile = created;
    MapFileBlocks(created, length, blockSize, record->firstTargetSlot, record->fileBlocks);
    createdTargets.push_back(record);
  }
  return true;
}

// The recovery slices are taken in ascending exponent. When those first ones leave the system
// singular, the coder picks, still in ascending exponent, the slices that each raise its rank; if
// even all of them cannot, the first choice is declared and the solve reports the failure.
bool RepairJob::SetUpDecoder() {
  std::vector<bool> presence(dataBlockCount);
  for (uint32_t b = 0; b < dataBlockCount; ++b) {
    presence[b] = dataSlots[b].file != nullptr;
    if (presence[b]) {
      decodeInputs.push_back(&dataSlots[b]);
      copyTargets.push_back(&targetSlots[b]);
    } else {
      decodeOutputs.push_back(&targetSlots[b]);
    }
  }
  if (!coder.DeclareInputs(presence)) return false;
  if (lostBlockCount == 0) return true;
  std::vector<uint16_t> candidates;
  for (const auto& [exponent, slice] : slicesByExponent) candidates.push_back(uint16_t(exponent));
  std::vector<uint16_t> chosen = coder.ChooseIndependentExponents(candidates, lostBlockCount);
  if (chosen.size() < lostBlockCount) chosen.assign(candidates.begin(), candidates.begin() + lostBlockCount);
  for (uint16_t exponent : chosen) {
    decodeInputs.push_back(&slicesByExponent.at(exponent)->dataSpan());
    coder.DeclareOutputs(true, exponent, exponent);
  }
  return coder.BuildMatrix(verbosity);
}

bool RepairJob::AllocateWorkBuffers(uint32_t memoryLimit) {
  chunkSize = blockSize;
  if (uint64_t(lostBlockCount) * blockSize > memoryLimit) {
    chunkSize = std::max<uint64_t>(4, memoryLimit / lostBlockCount / 4 * 4);
  }
  readBuffer = AllocateBytes(chunkSize);
  resultBuffer = AllocateBytes(chunkSize * lostBlockCount);
  return (readBuffer && (lostBlockCount == 0 || resultBuffer)) || ReportNoBufferMemory();
}

// Keeps at most one input file open: the one the current input lies in.
bool RepairJob::SwitchInput(LocalFile*& current, LocalFile* next) {
  if (current == next) return true;
  if (current) current->Close();
  current = next;
  return current->Reopen();
}

// Every lost block takes a share of each input, so with many lost blocks their areas of a chunk
// outgrow the processor's cache long before the memory limit; the chunk is then combined in
// tiles whose areas fit it together, each input read tile by tile. The bytes read, combined and
// written are those of the whole chunk.
bool RepairJob::RebuildChunk(uint64_t offset, uint32_t length) {
  uint64_t written = 0;
  if (lostBlockCount == 0) {
    if (!CopyFoundBlocks(offset, length, written)) return false;
  } else {
    std::memset(resultBuffer.get(), 0, chunkSize * lostBlockCount);
    const uint32_t tile = uint32_t(std::min<uint64_t>(
        length, std::max<uint64_t>(kMinimumTile, kResultTileBytes / lostBlockCount / kMinimumTile * kMinimumTile)));
    for (uint32_t start = 0; start < length; start += tile) {
      if (!CombineInputs(offset, start, std::min(tile, length - start), written)) return false;
    }
  }
  if (!WriteResults(offset, length, written)) return false;
  if (verbosity >= NoiseDefault) PrintLine("Wrote " + std::to_string(written) + " bytes to disk");
  return true;
}

// Bytes start .. start + count - 1 of the chunk at offset: every input is read, copied to its
// target when the repair created that file, and combined into every lost block's area.
bool RepairJob::CombineInputs(uint64_t offset, uint32_t start, uint32_t count, uint64_t& written) {
  LocalFile* current = nullptr;
  bool result = true;
  for (uint32_t i = 0; i < dataBlockCount && result; ++i) {
    result = ReadInput(current, i, offset + start, count, written);
    for (uint32_t j = 0; j < lostBlockCount && result; ++j) {
      coder.MultiplyAccumulate(count, i, readBuffer.get(), j, resultBuffer.get() + j * chunkSize + start);
      bytesDone += count;
      rebuildProgress->Step(bytesDone);
    }
  }
  if (current) current->Close();
  return result;
}

// With every block found only the files the repair created need filling.
bool RepairJob::CopyFoundBlocks(uint64_t offset, uint32_t length, uint64_t& written) {
  LocalFile* current = nullptr;
  bool result = true;
  for (uint32_t i = 0; i < foundBlockCount && result; ++i) {
    if (copyTargets[i]->file) result = ReadInput(current, i, offset, length, written);
    bytesDone += length;
    rebuildProgress->Step(bytesDone);
  }
  if (current) current->Close();
  return result;
}

// Reads count bytes at position of input i into the read buffer, switching the open input file
// when the input lies in another one, and copies them to the input's target slot if it has a file.
bool RepairJob::ReadInput(LocalFile*& current, uint32_t i, uint64_t position, uint32_t count, uint64_t& written) {
  const BlockSpan& input = *decodeInputs[i];
  if (!SwitchInput(current, input.file) || !input.ReadSpan(position, count, readBuffer.get())) return false;
  if (i >= foundBlockCount || !copyTargets[i]->file) return true;
  uint32_t copied = 0;
  if (!copyTargets[i]->WriteSpan(position, count, readBuffer.get(), copied)) return false;
  written += copied;
  return true;
}

bool RepairJob::WriteResults(uint64_t offset, uint32_t length, uint64_t& written) {
  if (verbosity >= NoiseDefault) PrintText("Writing recovered data\r");
  for (uint32_t j = 0; j < lostBlockCount; ++j) {
    uint32_t count = 0;
    if (!decodeOutputs[j]->WriteSpan(offset, length, resultBuffer.get() + j * chunkSize, count)) return false;
    written += count;
  }
  return true;
}

bool RepairJob::RecheckRepairedFiles() {
  std::sort(createdTargets.begin(), createdTargets.end(), TargetNameBefore);
  bool result = true;
  for (RepairSource* record : createdTargets) {
    LocalFile& file = *record->targetFile;
    file.Close();
    for (uint32_t k = 0; k < record->fileBlocks; ++k) {
      record->firstDataSlot[k].file = nullptr;
      record->firstDataSlot[k].offset = 0;
    }
    record->matchedFile = nullptr;
    if (!file.Reopen()) {
      result = false;
      continue;
    }
    if (!CheckDataFile(file, record)) result = false;
    file.Close();
    TallyResults();
  }
  return result;
}

bool RepairJob::RemoveCreatedTargets() {
  for (RepairSource* record : createdTargets) {
    if (!record->targetExists) continue;
    LocalFile& file = *record->targetFile;
    file.Close();
    file.Delete();
    openFiles.Remove(file);
    record->targetExists = false;
    record->targetFile = nullptr;
    record->matchedFile = nullptr;
  }
  return true;
}
