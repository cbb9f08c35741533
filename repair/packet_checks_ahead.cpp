#include "repair/packet_checks_ahead.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// The buffer, allocated whole at its first use (only the pages a reading fills take memory). A
// packet longer than this is left to the walk.
constexpr uint64_t kBufferBytes = uint64_t{16} << 20;
// What may be read ahead before any packet was found sound.
constexpr uint64_t kStartCredit = uint64_t{1} << 20;
// Reads ahead are made in pieces of at least this many bytes (less at the reading's limit).
constexpr uint64_t kReadPiece = uint64_t{1} << 20;
// Each task hashes about this many bytes, so that small packets do not mean a hand-off each.
constexpr uint64_t kTaskBytes = uint64_t{256} << 10;

}  // namespace

PacketChecksAhead::PacketChecksAhead(WorkerPool& pool) : batch_(pool), credit_(kStartCredit) {}

void PacketChecksAhead::Start(LocalFile& file) {
  batch_.Wait();
  packets_.clear();
  file_ = &file;
}

bool PacketChecksAhead::HeaderAt(uint64_t offset, PacketHeader& header) {
  if (Find(offset) == nullptr) return false;
  std::memcpy(header.bytes.data(), buffer_.get() + (offset - start_), kPacketHeaderLength);
  return true;
}

bool PacketChecksAhead::Check(uint64_t offset, const PacketHeader& header, bool& sound) {
  const Packet* packet = Find(offset);
  if (packet == nullptr) {
    if (!header.IsWellFormedAt(*file_, offset) || !ReadFrom(offset, header.length())) return false;
    packet = Find(offset);
  }
  sound = packet->sound;
  // A sound packet pays for reading twice its length ahead, so that the reads ahead grow fast
  // through a sound file.
  if (sound) credit_ += 2 * packet->length;
  return true;
}

const PacketChecksAhead::Packet* PacketChecksAhead::Find(uint64_t offset) {
  batch_.Wait();
  while (!packets_.empty() && packets_.front().offset < offset) packets_.pop_front();
  if (packets_.empty() || packets_.front().offset != offset) return nullptr;
  return &packets_.front();
}

bool PacketChecksAhead::ReadFrom(uint64_t offset, uint64_t length) {
  packets_.clear();
  if (!buffer_) buffer_ = AllocateBytes(kBufferBytes);
  if (!buffer_) return false;
  const uint64_t room = std::min(kBufferBytes, file_->size() - offset);
  if (length > room) return false;
  start_ = offset;
  filled_ = 0;
  limit_ = length + std::min(credit_, room - length);
  if (!Fill(length)) return false;

  std::vector<Packet*> task;
  uint64_t taskBytes = 0;
  Take(0, length, task, taskBytes);
  PacketHeader next;
  for (uint64_t end = length; end + kPacketHeaderLength <= limit_ && Fill(end + kPacketHeaderLength);) {
    std::memcpy(next.bytes.data(), buffer_.get() + end, kPacketHeaderLength);
    if (!next.IsWellFormedAt(*file_, start_ + end) || next.length() > limit_ - end) break;
    if (!Fill(end + next.length())) break;
    Take(end, next.length(), task, taskBytes);
    end += next.length();
  }
  HandOver(task, taskBytes);
  credit_ -= filled_ - length;
  return true;
}

bool PacketChecksAhead::Fill(uint64_t end) {
  if (filled_ >= end) return true;
  const uint64_t until = std::min(limit_, std::max(end, filled_ + kReadPiece));
  if (!file_->ReadQuietly(start_ + filled_, {buffer_.get() + filled_, size_t(until - filled_)})) return false;
  filled_ = until;
  return true;
}

void PacketChecksAhead::Take(uint64_t at, uint64_t length, std::vector<Packet*>& task, uint64_t& taskBytes) {
  task.push_back(&packets_.emplace_back(Packet{start_ + at, length, false}));
  taskBytes += length;
  if (taskBytes >= kTaskBytes) HandOver(task, taskBytes);
}

void PacketChecksAhead::HandOver(std::vector<Packet*>& task, uint64_t& taskBytes) {
  if (task.empty()) return;
  batch_.Add([packets = std::move(task), bytes = buffer_.get(), start = start_] {
    for (Packet* packet : packets) {
      packet->sound = PacketHashMatches({bytes + (packet->offset - start), size_t(packet->length)});
    }
  });
  task.clear();
  taskBytes = 0;
}
