// One source file of a PAR 2.0 recovery set as the verify and repair job sees it: its description
// and slice checksum packets, where its blocks sit in the job's slot arrays, and (as a Target) which
// files on disk stand for it. The record owns its two packets; the files belong to the job's
// OpenFileIndex and the slots to the job's slot arrays, so every pointer here except the packets is
// a plain reference.
#pragma once

#include <cstdint>
#include <memory>

#include "core/block_span.h"
#include "mend/target.h"

class FileDescPkt;
class IfscPkt;

struct RepairSource : Target {
  RepairSource();
  ~RepairSource();
  RepairSource(const RepairSource&) = delete;
  RepairSource& operator=(const RepairSource&) = delete;

  std::unique_ptr<FileDescPkt> descPkt;  // may be none until the description is read
  std::unique_ptr<IfscPkt> ifscPkt;      // none for a file matched only whole

  uint32_t fileBlocks = 0;               // ceil(fileLength / blockSize); 0 for an empty file
  BlockSpan* firstDataSlot = nullptr;    // slot of block 0; fileBlocks consecutive slots follow
  BlockSpan* firstTargetSlot = nullptr;  // the same position among the target slots
  bool recoverable = false;              // listed among the recoverable files of the main packet
  // Every block was found in one file, whose verdict waits for its digest: until it is given,
  // matchedFile does not tell whether that file is this one.
  bool verdictPending = false;
};
