#include "create/create_source.h"

#include <algorithm>
#include <vector>

#include "core/bits.h"
#include "core/crc32.h"
#include "core/file_names.h"
#include "core/format.h"
#include "core/platform.h"
#include "core/progress_meter.h"

namespace {

constexpr uint64_t kReadPieceLength = 1048576;
constexpr uint64_t kZeroRunLength = uint64_t{1} << 30;
// With worker threads, pieces read while a worker hashes the pieces read before.
constexpr uint32_t kPiecesPerWindow = 8;

// The MD5 and CRC-32 of one block after another, each block cut from consecutive pieces of the file.
class BlockChecksummer {
 public:
  BlockChecksummer(IfscPkt& packet, uint64_t blockSize, uint32_t blockCount)
      : packet_(packet), blockSize_(blockSize), blockCount_(blockCount), missing_(blockSize) {}

  // The file's digests take the same bytes along with the block digests.
  void Feed(std::span<const uint8_t> bytes, HeadAndWholeMd5& fileDigests) {
    while (!bytes.empty()) {
      const std::span<const uint8_t> part = bytes.first(size_t(std::min<uint64_t>(bytes.size(), missing_)));
      fileDigests.Update(part, &hasher_);
      crc_ = CrcFeed(crc_, part);
      missing_ -= part.size();
      bytes = bytes.subspan(part.size());
      if (missing_ == 0) StoreBlock();
    }
  }

  // A short last block counts as filled up with zero bytes. A block of more than 4 GiB can lack
  // more zeros than one call takes.
  void Finish() {
    if (missing_ == 0) return;
    while (missing_ > 0) {
      uint32_t part = uint32_t(std::min<uint64_t>(missing_, kZeroRunLength));
      hasher_.UpdateZeros(part);
      crc_ = CrcFeedZeros(crc_, part);
      missing_ -= part;
    }
    StoreBlock();
  }

 private:
  void StoreBlock() {
    Md5Digest digest;
    hasher_.Final(digest);
    packet_.SetEntry(index_, digest, ~crc_);
    if (++index_ < blockCount_) {
      hasher_.Reset();
      crc_ = 0xFFFFFFFFu;
      missing_ = blockSize_;
    }
  }

  IfscPkt& packet_;
  uint64_t blockSize_;
  uint32_t blockCount_;
  uint64_t missing_;
  uint32_t index_ = 0;
  Md5Hasher hasher_;
  uint32_t crc_ = 0xFFFFFFFFu;
};

}  // namespace

std::string StoredSourceName(const std::string& path, const std::string& setDirectory) {
  const bool inTree = !setDirectory.empty() && path.size() > setDirectory.size() &&
                      path.compare(0, setDirectory.size(), setDirectory) == 0;
  if (!inTree) return NamePart(path);
  std::string stored = path.substr(setDirectory.size());
  std::replace(stored.begin(), stored.end(), platform::kSeparator, '/');
  return stored;
}

bool CreateSource::Open(Verbosity noise, const ListedFile& listed, uint64_t blockSize, bool hashDuringPass,
                        const std::string& setDirectory, WorkerPool* pool) {
  path_ = listed.name;
  size_ = listed.size;
  blockCount_ = uint32_t(CeilDiv(size_, blockSize));
  storedName_ = StoredSourceName(path_, setDirectory);
  descImage_.Build(storedName_, size_);
  checksumImage_.Build(blockCount_);
  if (!file_.Open(path_, size_)) return false;
  if (hashDuringPass) return HashFirst16k();
  if (pool) return HashWholeFile(noise, blockSize, *pool);
  WorkerPool callerOnly(1);
  return HashWholeFile(noise, blockSize, callerOnly);
}

bool CreateSource::HashFirst16k() {
  std::vector<uint8_t> buffer(std::min<uint64_t>(size_, format::kHeadLength));
  if (!file_.Read(0, buffer)) {
    file_.Close();
    return false;
  }
  descImage_.SetHash16k(Md5Of(buffer));
  StoreFileId();
  wholeFileHasher_.emplace();
  return true;
}

// The file is read piece by piece on this thread, which also prints the progress. With worker
// threads it is read into windows of several pieces, and one worker hashes a window (the block and
// file digests together, a chain fed in order) while the next window is read.
bool CreateSource::HashWholeFile(Verbosity noise, uint64_t blockSize, WorkerPool& pool) {
  const uint64_t piece = std::min({kReadPieceLength, blockSize, size_});
  const uint32_t windowPieces = pool.Threaded() ? kPiecesPerWindow : 1;
  const uint32_t halves = pool.Threaded() ? 2 : 1;
  std::vector<uint8_t> buffer(uint64_t{halves} * windowPieces * piece);
  HeadAndWholeMd5 fileDigests(format::kHeadLength);
  BlockChecksummer blocks(checksumImage_, blockSize, blockCount_);
  ProgressMeter progress("", size_, noise >= NoiseDefault);
  TaskBatch hashing(pool, TaskBatch::Ahead);
  uint32_t half = 0;
  uint64_t windowStart = 0;
  for (uint64_t done = 0; done < size_;) {
    uint8_t* window = buffer.data() + uint64_t{half} * windowPieces * piece;
    uint32_t count = uint32_t(std::min<uint64_t>(piece, size_ - done));
    if (!file_.Read(done, {window + (done - windowStart), count})) {
      file_.Close();
      return false;
    }
    done += count;
    progress.Step(done);
    if (done - windowStart < windowPieces * piece && done < size_) continue;
    // The window before has been hashed once the batch is done, which frees its half.
    hashing.Wait();
    const uint32_t length = uint32_t(done - windowStart);
    hashing.Add([&blocks, &fileDigests, window, length] { blocks.Feed({window, length}, fileDigests); });
    windowStart = done;
    half = (half + 1) % halves;
  }
  hashing.Wait();
  blocks.Finish();
  Md5Digest fullHash, hash16k;
  fileDigests.Final(fullHash, hash16k);
  descImage_.SetFullHash(fullHash);
  descImage_.SetHash16k(hash16k);
  StoreFileId();
  return true;
}

void CreateSource::StoreFileId() {
  descImage_.ComputeFileId();
  checksumImage_.SetFileId(descImage_.fileId());
}

void CreateSource::AddVitalPackets(std::vector<PacketImage*>& vitalPackets) {
  vitalPackets.push_back(&descImage_.image());
  vitalPackets.push_back(&checksumImage_.image());
}

void CreateSource::HashBlock(uint32_t index, std::span<const uint8_t> block) {
  // The file's bytes of the block go to the block digest and the file digest together.
  const uint64_t blockSize = block.size();
  const size_t inFile = size_t(std::min<uint64_t>(blockSize, size_ - index * blockSize));
  Md5Hasher blockHasher;
  Md5UpdateBoth(blockHasher, *wholeFileHasher_, block.first(inFile));
  blockHasher.Update(block.subspan(inFile));
  Md5Digest digest;
  blockHasher.Final(digest);
  checksumImage_.SetEntry(index, digest, Crc32Of(block));
}

void CreateSource::CompleteFileHash() {
  Md5Digest fullHash;
  wholeFileHasher_->Final(fullHash);
  descImage_.SetFullHash(fullHash);
}

void CreateSource::MapBlocks(BlockSpan*& next, uint64_t blockSize) {
  MapFileBlocks(&file_, size_, blockSize, next, blockCount_);
  next += blockCount_;
}
