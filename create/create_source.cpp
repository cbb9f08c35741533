#include "create/create_source.h"

#include <algorithm>
#include <vector>

#include "core/bits.h"
#include "core/console.h"
#include "core/crc32.h"
#include "core/file_names.h"
#include "core/format.h"
#include "core/piece_chain.h"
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

struct CreateSource::WholeFileHashing {
  WholeFileHashing(IfscPkt& packet, uint64_t blockSize, uint32_t blockCount, WorkerPool& pool, uint64_t limit,
                   TrailBuffers* trail, uint64_t window)
      : blocks(packet, blockSize, blockCount),
        chain(
            pool, limit, trail, [this](std::span<const uint8_t> bytes) { blocks.Feed(bytes, fileDigests); }, window) {}

  HeadAndWholeMd5 fileDigests{format::kHeadLength};
  BlockChecksummer blocks;
  PieceChain chain;  // last, so that it settles before the digests go
};

CreateSource::CreateSource() = default;
CreateSource::~CreateSource() = default;

std::string StoredSourceName(const std::string& path, const std::string& setDirectory) {
  const bool inTree = !setDirectory.empty() && path.size() > setDirectory.size() &&
                      path.compare(0, setDirectory.size(), setDirectory) == 0;
  if (!inTree) return NamePart(path);
  std::string stored = path.substr(setDirectory.size());
  std::replace(stored.begin(), stored.end(), platform::kSeparator, '/');
  return stored;
}

bool CreateSource::Open(Verbosity noise, const ListedFile& listed, uint64_t blockSize, bool hashDuringPass,
                        const std::string& setDirectory, WorkerPool* pool, TrailBuffers* trail) {
  path_ = listed.name;
  size_ = listed.size;
  blockCount_ = uint32_t(CeilDiv(size_, blockSize));
  storedName_ = StoredSourceName(path_, setDirectory);
  descImage_.Build(storedName_, size_);
  checksumImage_.Build(blockCount_);
  if (!file_.Open(path_, size_)) return ReportIfVanished();
  stamp_ = StampOfFile();
  if (hashDuringPass) return HashFirst16k();
  if (pool) return HashWholeFile(noise, blockSize, *pool, trail);
  // Without workers the chain hashes each piece as it is handed back, and keeps no pool.
  WorkerPool callerOnly(1);
  return HashWholeFile(noise, blockSize, callerOnly, nullptr);
}

// LocalFile leaves a missing file to its caller; every other failure to open has had its message.
bool CreateSource::ReportIfVanished() const {
  if (platform::Inspect(path_) == platform::EntryKind::Missing) {
    PrintError("The source file does not exist: " + ShownName(path_));
  }
  return false;
}

std::optional<CreateSource::Stamp> CreateSource::StampOfFile() const {
  Stamp stamp;
  if (!file_.Identify(stamp.id) || !file_.WriteTime(stamp.written)) return std::nullopt;
  return stamp;
}

bool CreateSource::ReopenFile() {
  if (!file_.Reopen()) return ReportIfVanished();
  if (file_.size() == size_ && (!stamp_ || StampOfFile() == stamp_)) return true;
  file_.Close();
  PrintError("The source file has changed: " + ShownName(path_));
  return false;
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
// threads it is read into windows of several pieces, and a chain hashes each window (the block and
// file digests together, in order) while the next is read: in two windows of its own, or, given
// trail buffers with room for two, in windows lent by them, so that the hashing may trail into the
// reading of the next files.
bool CreateSource::HashWholeFile(Verbosity noise, uint64_t blockSize, WorkerPool& pool, TrailBuffers* trail) {
  const uint64_t fullPiece = std::min(kReadPieceLength, blockSize);
  const uint64_t window = pool.Threaded() ? kPiecesPerWindow * fullPiece : fullPiece;
  const bool lendAll = pool.Threaded() && trail && trail->Cap() >= 2 * window;
  wholeFile_ = std::make_unique<WholeFileHashing>(checksumImage_, blockSize, blockCount_, pool,
                                                  lendAll ? 0 : 2 * window, trail, lendAll ? window : 0);
  const uint64_t piece = std::min(fullPiece, size_);
  ProgressMeter progress("", size_, noise >= NoiseDefault);
  for (uint64_t done = 0; done < size_;) {
    const uint64_t length = std::min(window, size_ - done);
    const std::span<uint8_t> bytes = wholeFile_->chain.NextPiece(length);
    if (bytes.empty()) return ReportNoBufferMemory();
    for (uint64_t at = 0; at < length;) {
      const uint64_t count = std::min(piece, length - at);
      if (!file_.Read(done + at, bytes.subspan(at, count))) {
        file_.Close();
        return false;
      }
      at += count;
      progress.Step(done + at);
    }
    wholeFile_->chain.HandBack();
    done += length;
  }
  // Windows of its own are not kept for the hashing to trail in.
  if (!lendAll) FinishWholeFile();
  return true;
}

void CreateSource::SettleHashing() {
  if (wholeFile_) wholeFile_->chain.Settle();
}

void CreateSource::CompleteFileHash() {
  if (wholeFile_) return FinishWholeFile();
  if (!wholeFileHasher_) return;
  Md5Digest fullHash;
  wholeFileHasher_->Final(fullHash);
  descImage_.SetFullHash(fullHash);
}

void CreateSource::FinishWholeFile() {
  wholeFile_->chain.Settle();
  wholeFile_->blocks.Finish();
  Md5Digest fullHash, hash16k;
  wholeFile_->fileDigests.Final(fullHash, hash16k);
  wholeFile_.reset();
  descImage_.SetFullHash(fullHash);
  descImage_.SetHash16k(hash16k);
  StoreFileId();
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

void CreateSource::MapBlocks(BlockSpan*& next, uint64_t blockSize) {
  MapFileBlocks(&file_, size_, blockSize, next, blockCount_);
  next += blockCount_;
}
