// One source file of a recovery set being created: its file description and slice checksum
// packets, the file itself, and the hashing of its content. The creation job owns every
// CreateSource (by pointer, so that the block spans into `file` stay valid while the job sorts its
// sources); a CreateSource owns its two packets, its LocalFile and its whole-file hasher.
//
// Two hashing paths fill the same packets, and both end in CompleteFileHash. Without hashing during
// the recovery pass, Open reads the whole file, and its hashing may go on after Open returns,
// beside the reading of the next files; the digests and the file id are known after
// CompleteFileHash. With it, Open reads only the first 16 KiB (for the file id) and the recovery
// pass hands every block to HashBlock, in block order, before CompleteFileHash.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/block_span.h"
#include "core/local_file.h"
#include "core/md5.h"
#include "core/trail_buffers.h"
#include "core/worker_pool.h"
#include "job/options.h"
#include "packets/file_desc_pkt.h"
#include "packets/ifsc_pkt.h"

// The name a source file is stored under: its path below setDirectory (a full path ending in the
// separator) with '/' between the components when the file lies in that directory's tree, so that
// the set finds it where it is; otherwise its name alone.
std::string StoredSourceName(const std::string& path, const std::string& setDirectory);

class CreateSource {
 public:
  CreateSource();
  ~CreateSource();
  CreateSource(const CreateSource&) = delete;
  CreateSource& operator=(const CreateSource&) = delete;

  // Builds both packets and opens the file; reads all of it, or only its first 16 KiB when the
  // recovery pass is to hash it. False when the file cannot be opened or read (reported by LocalFile,
  // or as a source file that does not exist).
  // The stored name is StoredSourceName with setDirectory; without one, the file's name alone. The
  // hashing runs on the workers of pool, when one is given, beside the reading; given trail
  // buffers, the reading of the whole file goes on in buffers lent by them (the pool and the trail
  // buffers must then outlive the hashing: until CompleteFileHash, or the source's end).
  bool Open(Verbosity noise, const ListedFile& listed, uint64_t blockSize, bool hashDuringPass,
            const std::string& setDirectory = "", WorkerPool* pool = nullptr, TrailBuffers* trail = nullptr);
  // Appends the file description packet, then the slice checksum packet.
  void AddVitalPackets(std::vector<PacketImage*>& vitalPackets);
  void CloseFile() { file_.Close(); }
  // Opens the file again by name for a pass. It must still be the file Open read, at its size and
  // unchanged: one removed, replaced (a repair puts a rebuilt file under its name) or written to
  // meanwhile would give recovery data of other bytes than the checksums describe. Either fails
  // with a message.
  bool ReopenFile();

  // Block `index` as the recovery pass read it, a whole block zero-filled past the end of the file.
  // The whole-file digest is a chain: the blocks of one source must come in order, one at a time.
  void HashBlock(uint32_t index, std::span<const uint8_t> block);
  // Returns once the hashing of the whole file by Open is done; nothing with hashing during the pass.
  void SettleHashing();
  // Once the file's bytes have all been read: stores its digests (and, after Open's reading of the
  // whole file, its file id). Nothing more is left to do when Open did it already.
  void CompleteFileHash();

  // Writes this source's blockCount spans from `next` on and advances it.
  void MapBlocks(BlockSpan*& next, uint64_t blockSize);

  FileId fileId() const { return descImage_.fileId(); }
  const std::string& storedName() const { return storedName_; }
  uint32_t blockCount() const { return blockCount_; }
  const FileDescPkt& descImage() const { return descImage_; }
  const IfscPkt& checksumImage() const { return checksumImage_; }

 private:
  // The digests of the whole file read by Open, taken in order on the workers.
  struct WholeFileHashing;
  // What tells the file Open read from one put under its name or written to since: a new file may
  // take the number of the one removed, but not its write time. Only the content counts: a change
  // of its permissions, times read or links leaves the stamp as it was.
  struct Stamp {
    platform::FileId id;
    uint64_t written = 0;
    bool operator==(const Stamp&) const = default;
  };

  // The open file's stamp, when the system gives it.
  std::optional<Stamp> StampOfFile() const;
  bool ReportIfVanished() const;
  bool HashFirst16k();
  bool HashWholeFile(Verbosity noise, uint64_t blockSize, WorkerPool& pool, TrailBuffers* trail);
  void FinishWholeFile();
  void StoreFileId();

  FileDescPkt descImage_;
  IfscPkt checksumImage_;
  LocalFile file_;
  std::optional<Stamp> stamp_;  // of the file Open read
  uint64_t size_ = 0;
  std::string path_;
  std::string storedName_;
  uint32_t blockCount_ = 0;
  std::optional<Md5Hasher> wholeFileHasher_;     // hashing during the pass
  std::unique_ptr<WholeFileHashing> wholeFile_;  // hashing in Open, until CompleteFileHash
};
