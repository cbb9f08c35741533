// A PAR 2.0 recovery set built byte by byte for the verify and repair tests, so that the tests can
// make any set another program might write: packets in any order and file, files without slice
// checksums, files outside the recovery data, unknown packet types, damaged packets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/md5.h"
#include "tests/support/test_support.h"

struct TestSourceFile {
  std::string name;  // as stored in the description packet
  Bytes data;
  bool recoverable = true;  // listed among the recovery data's inputs
  bool checksums = true;    // has a slice checksum packet
};

class TestRecoverySet {
 public:
  TestRecoverySet(uint64_t blockSize, std::vector<TestSourceFile> files);

  Bytes MainPacket() const;
  Bytes CreatorPacket() const;
  Bytes DescriptionPacket(size_t file) const;  // index in the order given to the constructor
  Bytes ChecksumPacket(size_t file) const;
  Bytes RecoveryPacket(uint32_t exponent) const;
  // A packet of this set with any 8-byte type name and body.
  Bytes Packet(const std::string& typeName, const Bytes& body) const;

  // Main, creator and both packets of every file.
  Bytes IndexPackets() const;
  // The recovery packets of exponents first .. first + count - 1, then the main packet.
  Bytes VolumePackets(uint32_t first, uint32_t count) const;

  // Writes base.par2 and, for each count in volumeCounts, a volume base.volF+C.par2 holding the
  // next count exponents from 0; then every source file under its name.
  void WriteAll(const TempDir& dir, const std::string& base, const std::vector<uint32_t>& volumeCounts) const;

  const SetId& setId() const { return setId_; }
  const TestSourceFile& file(size_t i) const { return files_[i]; }
  // The input number of block k of file i in the recovery data (file id order).
  uint32_t InputNumber(size_t file, uint32_t block) const;
  uint64_t blockSize() const { return blockSize_; }

  // The base value of recovery input i.
  static uint16_t InputBase(uint32_t input);

 private:
  Bytes Block(size_t file, uint32_t block) const;
  uint32_t BlockCount(size_t file) const;

  uint64_t blockSize_;
  std::vector<TestSourceFile> files_;
  std::vector<FileId> fileIds_;
  std::vector<size_t> mainOrder_;  // file indexes in main-packet order
  SetId setId_;
};

Bytes Concat(const std::vector<Bytes>& parts);

// The names of the entries of dir, sorted.
std::vector<std::string> NamesIn(const TempDir& dir);

// How often text occurs in output.
size_t Occurrences(const std::string& output, const std::string& text);
