// The recovery slice packet: one recovery block with its exponent. Its data is as long as a block,
// so it is never held whole: creation places it in a volume file, streams the data in with
// increasing offsets while a running hash follows, and writes the header last; a reader records
// where the data lies and leaves it in the file.
//
// Layout: the header, the exponent (4 bytes) at 64, the recovery data from 68 to the end. The
// record does not own its volume file, which must outlive it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/block_span.h"
#include "core/local_file.h"
#include "core/md5.h"
#include "packets/packet_image.h"

inline constexpr uint32_t kRecvSlicDataOffset = 68;

class RecvSlicPkt {
 public:
  // Prepares a packet of kRecvSlicDataOffset + blockSize bytes at packetOffset of volume.
  void Place(LocalFile& volume, uint64_t packetOffset, uint64_t blockSize, uint32_t exponent, const SetId& setId);
  // Hashes and writes the bytes at `offset` within the data. Calls must cover the data from
  // offset 0 on, in increasing order without gaps or overlaps; bytes past the end of the data are
  // neither hashed nor written. False when the write fails.
  [[nodiscard]] bool WriteSlice(uint64_t offset, std::span<const uint8_t> bytes);
  // The two halves of WriteSlice, for a caller that hashes on another thread than it writes:
  // HashSlice touches only this packet's running hash, WriteSliceData only its file.
  void HashSlice(uint64_t offset, std::span<const uint8_t> bytes);
  [[nodiscard]] bool WriteSliceData(uint64_t offset, std::span<const uint8_t> bytes) const;
  // After the last WriteSlice: finishes the packet hash and writes header and exponent in one write.
  [[nodiscard]] bool Seal();

  // Records the packet behind an accepted header without reading its data. False, without a
  // message, when there is no data, the exponent is above 65535, or the exponent cannot be read.
  [[nodiscard]] bool Load(LocalFile& file, uint64_t packetOffset, const PacketHeader& header);

  LocalFile* volume() const { return volume_; }
  uint64_t packetOffset() const { return packetOffset_; }
  const PacketHeader& header() const { return header_; }
  uint32_t exponent() const { return exponent_; }
  // The recovery data in its file.
  const BlockSpan& dataSpan() const { return dataSpan_; }

 private:
  LocalFile* volume_ = nullptr;
  uint64_t packetOffset_ = 0;
  PacketHeader header_;
  uint32_t exponent_ = 0;
  std::optional<Md5Hasher> runningHash_;  // creation only
  BlockSpan dataSpan_;
};
