// One source file of a PAR 2.0 recovery set as the verify and repair job sees it: its description
// and slice checksum packets, where its blocks sit in the job's slot arrays, and which files on disk
// stand for it. The record owns its two packets; the files belong to the job's OpenFileIndex and the
// slots to the job's slot arrays, so every pointer here except the packets is a plain reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/block_span.h"
#include "core/local_file.h"

class FileDescPkt;
class IfscPkt;

struct RepairSource {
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

  bool targetExists = false;         // a file exists (or was created) under targetName
  bool targetBlocked = false;        // something that is not a usable file holds targetName
  LocalFile* targetFile = nullptr;   // that file
  LocalFile* matchedFile = nullptr;  // a complete, correct copy; targetFile when intact in place
  std::string localName;             // the stored name's local form, below the set's directory
  std::string targetName;            // where the file belongs on disk: the set's directory + localName
};

// The order in which records are examined: by target name as the file system compares names
// (platform::ComparableName), byte by byte as unsigned bytes, so that the names of one file come
// together.
bool TargetNameBefore(const RepairSource* a, const RepairSource* b);
