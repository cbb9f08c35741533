// PacketChecksAhead checks the packet hashes of a recovery file's packets on the workers, ahead of
// the walk that takes them. The packets of a sound file stand back to back, so with the packet the
// walk asks about, those that follow it without a gap are read into one buffer and hashed side by
// side; as the walk moves on, it finds their verdicts ready. The walk keeps its own order and
// messages: what is not checked here (a packet longer than the buffer, bytes a read ahead could not
// get) it checks itself, and its own read reports a failure, since reads ahead are quiet.
//
// A damaged stretch may make the walk ask about one false header after another. Reading ahead,
// beyond the packet asked about, is paid for by the packets found sound before, so such a stretch
// is not read over and over: what is read beyond the packets asked about comes to at most twice
// the size of the files walked, and a start. The reads do not depend on the number of workers.
// One of these serves every walk of a job's loading, so that its buffer is allocated once.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "core/byte_buffer.h"
#include "core/local_file.h"
#include "core/worker_pool.h"
#include "packets/packet_image.h"

class PacketChecksAhead {
 public:
  // pool must outlive this.
  explicit PacketChecksAhead(WorkerPool& pool);
  PacketChecksAhead(const PacketChecksAhead&) = delete;
  PacketChecksAhead& operator=(const PacketChecksAhead&) = delete;

  // Sets out on the walk of file, which stays open until the walk ends.
  void Start(LocalFile& file);

  // The header of the packet at offset, when it was read ahead; false when none was.
  bool HeaderAt(uint64_t offset, PacketHeader& header);

  // Whether the packet whose header stands at offset could be checked here; if so, sound says
  // whether it is sound, as PacketHeader::Accept decides. Offsets are asked in rising order.
  bool Check(uint64_t offset, const PacketHeader& header, bool& sound);

 private:
  struct Packet {
    uint64_t offset = 0;  // in the file
    uint64_t length = 0;
    bool sound = false;  // set by its task
  };

  // Forgets the packets before offset; the one at offset, or null.
  const Packet* Find(uint64_t offset);
  // Reads the packet at offset, of length bytes, and those behind it, and queues their hashes.
  bool ReadFrom(uint64_t offset, uint64_t length);
  // Reads on until the buffer holds at least end bytes, in pieces up to the reading's limit.
  bool Fill(uint64_t end);
  // Takes the packet at buffer position at into a task; hands the task over once it is big enough.
  void Take(uint64_t at, uint64_t length, std::vector<Packet*>& task, uint64_t& taskBytes);
  void HandOver(std::vector<Packet*>& task, uint64_t& taskBytes);

  LocalFile* file_ = nullptr;
  TaskBatch batch_;
  ByteBuffer buffer_;
  uint64_t start_ = 0;          // the file offset of the buffer's first byte
  uint64_t filled_ = 0;         // bytes read into the buffer
  uint64_t limit_ = 0;          // bytes this reading may fill
  std::deque<Packet> packets_;  // in the buffer, back to back from its start
  uint64_t credit_;             // bytes that may still be read beyond a packet asked about
};
