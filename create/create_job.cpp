#include "create/create_job.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "core/bits.h"
#include "core/byte_buffer.h"
#include "core/console.h"
#include "core/file_names.h"
#include "core/format.h"
#include "core/platform.h"
#include "create/volume_plan.h"
#include "packets/packet_image.h"
#include "rs/chunk_length.h"

namespace {

// Two limits that happen to be equal: how many recovery blocks one set may have, and the first
// exponent past those a recovery block may take.
constexpr uint32_t kMostRecoveryBlocks = format::kMaxExponent + 1;
constexpr uint32_t kExponentLimit = format::kMaxExponent + 1;

// The number of blocks of `words` 4-byte words that the files need, each file rounded up.
uint64_t BlocksOfWords(const std::vector<uint64_t>& fileWords, uint64_t words) {
  uint64_t blocks = 0;
  for (uint64_t fileWord : fileWords) blocks += CeilDiv(fileWord, words);
  return blocks;
}

}  // namespace

ExitCode CreateJob::Run(const CommandOptions& options) {
  TakeSettings(options);
  pool_.emplace(options.threadLimit);
  fileLimit_ = options.fileThreadLimit;
  if (!CheckStoredNames() || !Plan()) return ExitBadArguments;
  PrintPlan();
  if (!LoadSources()) return ExitFileError;
  BuildMain();
  BuildCreator();
  MapSourceBlocks();
  ExitCode written = WriteVolumes();
  if (written != ExitOk) return RemoveCreatedVolumes(written);
  if (verbosity_ >= NoiseQuiet) PrintLine("Done");
  return ExitOk;
}

ExitCode CreateJob::WriteVolumes() {
  if (!LayOutVolumes(baseName_)) return ExitFileError;
  if (recoveryBlockCount_ > 0) {
    ExitCode computed = ComputeRecoveryData();
    if (computed != ExitOk) return computed;
  }
  StampVitalPackets();
  if (verbosity_ >= NoiseDefault) PrintLine("Writing verification packets");
  if (!WritePlacements() || !NameVolumes()) return ExitFileError;
  CloseVolumes();
  return ExitOk;
}

// The volumes get their names only once they are whole, so that a run killed before leaves none
// behind to make its rerun fail on names that exist.
bool CreateJob::NameVolumes() {
  for (LocalFile& volume : volumeFiles_) {
    if (!volume.Name()) return false;
  }
  return true;
}

// The files were created new by this run, so they are its own to delete (those not yet named go
// with their handles); a delete that fails has printed its message and the others go on.
ExitCode CreateJob::RemoveCreatedVolumes(ExitCode failure) {
  for (size_t k = 0; k < volumesCreated_; ++k) {
    volumeFiles_[k].Close();
    volumeFiles_[k].Delete();
  }
  volumesCreated_ = 0;
  return failure;
}

void CreateJob::TakeSettings(const CommandOptions& options) {
  verbosity_ = options.verbosity;
  blockSize_ = options.blockSize;
  askedBlockCount_ = options.blockCount;
  recoveryBlockCount_ = options.recoveryBlockCount;
  redundancy_ = options.redundancy;
  recoveryFileCount_ = options.recoveryFileCount;
  firstExponent_ = options.firstRecoveryBlock;
  sizeScheme_ = options.sizeScheme;
  baseName_ = options.recoveryFileName;
  std::string baseFileName;
  SplitPath(baseName_, setDirectory_, baseFileName);
  largestSourceSize_ = options.listedLargestSize;
  memoryLimit_ = options.memoryLimit;
  sourceFiles_ = options.listedFiles;
  sourceFileCount_ = uint32_t(sourceFiles_.size());
}

// Verification looks for every file under the local form of its stored name, so two names that
// differ only in characters that the local form spells out in hex (on a system that reserves ':',
// "a:b" and "a3Ab") collide as surely as two equal names.
bool CreateJob::CheckStoredNames() const {
  std::map<std::string, const std::string*> pathOfTarget;
  for (const ListedFile& file : sourceFiles_) {
    const std::string target = LocalPath(StoredSourceName(file.name, setDirectory_));
    auto [known, added] = pathOfTarget.emplace(platform::ComparableName(target), &file.name);
    if (!added) {
      PrintError("Duplicate source file name " + Quoted(target) + ": " + ShownName(*known->second) + " and " +
                 ShownName(file.name));
      return false;
    }
  }
  return true;
}

bool CreateJob::Plan() {
  if (!ChooseBlockSize(sourceFiles_)) return false;
  if (redundancy_ > 0 && !CountRecoveryBlocks(redundancy_)) return false;
  ChoosePassLength(memoryLimit_);
  return CountVolumes();
}

bool CreateJob::ChooseBlockSize(const std::vector<ListedFile>& files) {
  if (blockSize_ > 0) return CountBlocksOfGivenSize(files);
  uint64_t asked = askedBlockCount_;
  if (asked < files.size()) {
    PrintError("Block count is too small.");
    return false;
  }
  if (asked == files.size()) {
    uint64_t largest = 0;
    for (const ListedFile& file : files) largest = std::max(largest, file.size);
    blockSize_ = pad4(largest);
    sourceBlockCount_ = uint32_t(asked);
    return true;
  }
  return SearchBlockSize(files);
}

bool CreateJob::CountBlocksOfGivenSize(const std::vector<ListedFile>& files) {
  uint64_t blocks = 0;
  for (const ListedFile& file : files) blocks += CeilDiv(file.size, blockSize_);
  if (blocks > format::kMaxSourceBlocks) {
    // No blank before "blocks.": host programs know the line as it stands.
    PrintError("Block size is too small. It would require " + std::to_string(blocks) + "blocks.");
    return false;
  }
  sourceBlockCount_ = uint32_t(blocks);
  return true;
}

// In 4-byte words, the block count N(w) falls as the width w grows: search between a width that
// gives at least the asked count and one that gives at most it, keeping the closest count. Only a
// strictly closer count replaces the best, so ties go to the width evaluated first.
bool CreateJob::SearchBlockSize(const std::vector<ListedFile>& files) {
  uint64_t asked = askedBlockCount_;
  std::vector<uint64_t> fileWords;
  uint64_t totalWords = 0;
  for (const ListedFile& file : files) {
    fileWords.push_back(CeilDiv(file.size, 4));
    totalWords += fileWords.back();
  }
  if (totalWords < asked) {
    blockSize_ = 4;
    sourceBlockCount_ = uint32_t(totalWords);
    return true;
  }
  uint64_t lo = totalWords / asked;
  uint64_t hi = CeilDiv(totalWords, asked - files.size());
  uint64_t bestDistance = 1000000, bestCount = 0, bestWords = lo;
  auto evaluate = [&](uint64_t words) {
    uint64_t count = BlocksOfWords(fileWords, words);
    uint64_t distance = count > asked ? count - asked : asked - count;
    if (distance < bestDistance) {
      bestDistance = distance;
      bestCount = count;
      bestWords = words;
    }
    return count;
  };
  evaluate(lo);
  evaluate(hi);
  while (lo + 1 < hi) {
    uint64_t mid = (lo + hi) / 2;
    if (evaluate(mid) > asked) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  if (bestCount > format::kMaxSourceBlocks) {
    PrintError("Error calculating block size.");
    return false;
  }
  blockSize_ = 4 * bestWords;
  sourceBlockCount_ = uint32_t(bestCount);
  return true;
}

bool CreateJob::CountRecoveryBlocks(uint32_t redundancy) {
  uint64_t count = (uint64_t{redundancy} * sourceBlockCount_ + 50) / 100;
  if (count == 0) count = 1;
  if (count > kMostRecoveryBlocks) {
    PrintError("Too many recovery blocks requested.");
    return false;
  }
  if (firstExponent_ + count >= kExponentLimit) {
    PrintError("First recovery block number is too high.");
    return false;
  }
  recoveryBlockCount_ = uint32_t(count);
  return true;
}

void CreateJob::ChoosePassLength(uint64_t memoryLimit) {
  hashDuringPass_ = false;
  if (recoveryBlockCount_ == 0) return;
  passLength_ = uint32_t(ChunkLength(blockSize_, recoveryBlockCount_, memoryLimit));
  hashDuringPass_ = WholeBlocksFit(blockSize_, recoveryBlockCount_, memoryLimit);
}

bool CreateJob::CountVolumes() {
  if (recoveryBlockCount_ == 0) {
    recoveryFileCount_ = 0;
    return true;
  }
  if (sizeScheme_ == SchemeLimited) {
    recoveryFileCount_ = LimitedVolumeCount(recoveryBlockCount_, uint32_t(CeilDiv(largestSourceSize_, blockSize_)));
    return true;
  }
  if (recoveryFileCount_ == 0) recoveryFileCount_ = BitLength(recoveryBlockCount_);
  if (recoveryFileCount_ > recoveryBlockCount_) {
    PrintError("Too many recovery files specified.");
    return false;
  }
  return true;
}

void CreateJob::PrintPlan() const {
  if (verbosity_ < NoiseDefault) return;
  PrintLine("Block size: " + std::to_string(blockSize_));
  PrintLine("Source file count: " + std::to_string(sourceFileCount_));
  PrintLine("Source block count: " + std::to_string(sourceBlockCount_));
  if (redundancy_ > 0 || recoveryBlockCount_ == 0) PrintLine("Redundancy: " + std::to_string(redundancy_) + "%");
  PrintLine("Recovery block count: " + std::to_string(recoveryBlockCount_));
  PrintLine("Recovery file count: " + std::to_string(recoveryFileCount_));
  PrintLine("");
}

// Without hashing during the pass each file is read whole here, and its hashing may trail the
// reading of the next ones (at most fileLimit_ files are hashed at once); the digests and file ids
// are complete once all have been read.
bool CreateJob::LoadSources() {
  if (!hashDuringPass_) trail_.emplace(TrailBuffers::CapFor(memoryLimit_, sourceFiles_.size()));
  for (const ListedFile& file : sourceFiles_) {
    if (fileLimit_ > 0 && sources_.size() >= fileLimit_) sources_[sources_.size() - fileLimit_]->SettleHashing();
    auto source = std::make_unique<CreateSource>();
    if (verbosity_ >= NoiseQuiet) PrintLine("Opening: " + ShownName(StoredSourceName(file.name, setDirectory_)));
    if (!source->Open(verbosity_, file, blockSize_, hashDuringPass_, setDirectory_, &*pool_,
                      trail_ ? &*trail_ : nullptr)) {
      return false;
    }
    source->AddVitalPackets(vitalPackets_);
    source->CloseFile();
    sources_.push_back(std::move(source));
  }
  if (hashDuringPass_) return true;
  for (const auto& source : sources_) source->CompleteFileHash();
  trail_.reset();
  return true;
}

// The file ids in ascending order make the set id independent of the order of the command line,
// and that order is also the order of the Reed-Solomon inputs.
void CreateJob::BuildMain() {
  std::sort(sources_.begin(), sources_.end(), [](const auto& a, const auto& b) { return a->fileId() < b->fileId(); });
  std::vector<FileId> fileIds;
  for (const auto& source : sources_) fileIds.push_back(source->fileId());
  vitalPackets_.push_back(&mainImage_.image());
  mainImage_.Build(fileIds, blockSize_);
}

void CreateJob::BuildCreator() { creatorImage_.Build(mainImage_.setId()); }

void CreateJob::MapSourceBlocks() {
  blockSpans_.resize(sourceBlockCount_);
  BlockSpan* next = blockSpans_.data();
  for (const auto& source : sources_) source->MapBlocks(next, blockSize_);
}

bool CreateJob::LayOutVolumes(const std::string& baseName) {
  recoverySlices_ = std::vector<RecvSlicPkt>(recoveryBlockCount_);
  uint32_t largestFileBlocks = uint32_t(CeilDiv(largestSourceSize_, blockSize_));
  std::vector<VolumePlanEntry> plan = PlanVolumes(
      baseName, SpreadRecoveryBlocks(sizeScheme_, recoveryBlockCount_, recoveryFileCount_, largestFileBlocks),
      firstExponent_);
  volumeFiles_ = std::vector<LocalFile>(plan.size());
  for (size_t k = 0; k < plan.size(); ++k) {
    LocalFile& volume = volumeFiles_[k];
    uint64_t offset = 0;
    if (plan[k].blockTotal > 0) {
      PlaceSpreadPackets(volume, plan[k].firstBlock - firstExponent_, plan[k].blockTotal, offset);
    } else {
      PlaceVitalPacketsOnce(volume, offset);
    }
    AddPlacement(volume, &creatorImage_.image(), offset);
    if (!volume.CreateUnnamed(plan[k].volumeName, offset)) return false;
    volumesCreated_ = k + 1;
  }
  return true;
}

// BitLength(blockTotal) copies of the vital packets, spread evenly among the recovery packets:
// after the j-th recovery packet, floor(j * copies * V / blockTotal) vital packets stand in all.
void CreateJob::PlaceSpreadPackets(LocalFile& volume, uint32_t firstSlice, uint32_t blockTotal, uint64_t& offset) {
  uint64_t step = uint64_t{BitLength(blockTotal)} * vitalPackets_.size();
  uint64_t counter = 0;
  size_t cursor = 0;
  for (uint32_t j = 0; j < blockTotal; ++j) {
    uint32_t slice = firstSlice + j;
    recoverySlices_[slice].Place(volume, offset, blockSize_, firstExponent_ + slice, mainImage_.setId());
    offset += blockSize_ + kRecvSlicDataOffset;
    for (counter += step; counter >= blockTotal; counter -= blockTotal) {
      AddPlacement(volume, vitalPackets_[cursor], offset);
      cursor = (cursor + 1) % vitalPackets_.size();
    }
  }
}

void CreateJob::PlaceVitalPacketsOnce(LocalFile& volume, uint64_t& offset) {
  for (PacketImage* image : vitalPackets_) AddPlacement(volume, image, offset);
}

void CreateJob::AddPlacement(LocalFile& volume, PacketImage* image, uint64_t& offset) {
  placements_.push_back({&volume, offset, image});
  offset += image->length();
}

ExitCode CreateJob::ComputeRecoveryData() {
  if (!ReserveBuffers()) return ExitNoMemory;
  if (!PrepareCoder()) return ExitStepFailed;
  bytesDone_ = 0;
  bytesTotal_ = uint64_t{recoveryBlockCount_} * sourceBlockCount_ * blockSize_;
  processing_.emplace("Processing: ", bytesTotal_, verbosity_ >= NoiseDefault);
  for (uint64_t offset = 0; offset < blockSize_; offset += passLength_) {
    if (!ComputePass(offset, uint32_t(std::min<uint64_t>(passLength_, blockSize_ - offset)))) return ExitFileError;
  }
  if (verbosity_ >= NoiseDefault) PrintLine("Writing recovery packets");
  if (!SealRecoverySlices()) return ExitFileError;
  CompleteFileHashes();
  return ExitOk;
}

bool CreateJob::ReserveBuffers() {
  const uint64_t recoveryBytes = uint64_t{recoveryBlockCount_} * passLength_;
  recoveryBuffer_ = AllocateBytes(recoveryBytes);
  // Lending comes out of what the recovery blocks leave of the limit.
  const uint64_t left = memoryLimit_ > recoveryBytes ? memoryLimit_ - recoveryBytes : 0;
  trail_.emplace(hashDuringPass_ ? TrailBuffers::CapFor(left, sources_.size()) : 0);
  const bool groups =
      readGroups_.Allocate(*pool_, memoryLimit_, recoveryBytes, recoveryBlockCount_, passLength_, sourceBlockCount_);
  return (groups && recoveryBuffer_) || ReportNoBufferMemory();
}

bool CreateJob::PrepareCoder() {
  if (!coder_.DeclareInputs(sourceBlockCount_)) return false;
  coder_.DeclareOutputs(false, uint16_t(firstExponent_), uint16_t(firstExponent_ + recoveryBlockCount_ - 1));
  return coder_.BuildMatrix(verbosity_);
}

// Source blocks outside, recovery blocks inside: each piece of source data is read once per pass
// and added into every recovery block while it is in memory. The pieces are read in groups, and
// the workers combine one group while the next is read.
bool CreateJob::ComputePass(uint64_t offset, uint32_t length) {
  std::memset(recoveryBuffer_.get(), 0, size_t{recoveryBlockCount_} * passLength_);
  PassTasks tasks(*pool_, uint32_t(sources_.size()), fileLimit_, &*trail_);
  uint32_t firstBlock = 0;
  for (uint32_t s = 0; s < sources_.size(); ++s) {
    if (!ReadSourceBlocks(s, firstBlock, offset, length, tasks)) return false;
    firstBlock += sources_[s]->blockCount();
  }
  DispatchGroup(tasks, length);
  tasks.products.Wait();
  tasks.hashing.Wait();
  if (verbosity_ >= NoiseDefault) PrintText("Writing recovery packets\r");
  if (!WritePass(offset, length)) return false;
  if (verbosity_ >= NoiseDefault) {
    PrintLine("Wrote " + std::to_string(uint64_t{length} * recoveryBlockCount_) + " bytes to disk");
  }
  return true;
}

// Reading and printing stay on this thread, in block order; the progress of a block is shown once
// it is read, as its products are what remains of its work.
bool CreateJob::ReadSourceBlocks(uint32_t s, uint32_t firstBlock, uint64_t offset, uint32_t length, PassTasks& tasks) {
  CreateSource& source = *sources_[s];
  if (!source.ReopenFile()) return false;
  // Each source in a group is one more whole-file digest under way.
  if (hashDuringPass_ && fileLimit_ > 0 && groupFiles_ >= fileLimit_) DispatchGroup(tasks, length);
  ++groupFiles_;
  for (uint32_t d = 0; d < source.blockCount(); ++d) {
    if (!blockSpans_[firstBlock + d].ReadSpan(offset, {readGroups_.NextSlot(), length})) {
      source.CloseFile();
      return false;
    }
    readGroups_.Add(firstBlock + d);
    if (hashDuringPass_) groupBlocks_.emplace_back(s, d);
    bytesDone_ = processing_->StepRepeatedly(bytesDone_, length, recoveryBlockCount_);
    if (readGroups_.Full()) {
      DispatchGroup(tasks, length);
      groupFiles_ = d + 1 < source.blockCount();
    }
  }
  source.CloseFile();
  return true;
}

// The hashing of a group waits for neither its products nor the hashing of other sources, so that
// the chains never stand still; a half of the read buffers is read into again once its products
// are done and its hashing no longer needs it.
void CreateJob::DispatchGroup(PassTasks& tasks, uint32_t length) {
  groupFiles_ = 0;
  if (readGroups_.inputs().empty()) return;
  if (hashDuringPass_) QueueBlockHashes(tasks.hashing);
  MultiplyEngine<Gf16>(coder_, *pool_)
      .CombineGroup(tasks.products, readGroups_, length, recoveryBuffer_.get(), passLength_, recoveryBlockCount_);
  tasks.hashing.FreeReadHalf(readGroups_);
}

// Every source of the group hashes its blocks in order (each block's digests together with the
// whole-file digest, which is a chain) as one run.
void CreateJob::QueueBlockHashes(GroupHashing& hashing) {
  const std::vector<EngineInput>& inputs = readGroups_.inputs();
  const uint32_t blockSize = uint32_t(blockSize_);
  std::vector<GroupHashing::Run> runs;
  for (size_t first = 0; first < inputs.size();) {
    size_t end = first;
    while (end < inputs.size() && groupBlocks_[end].first == groupBlocks_[first].first) ++end;
    std::vector<std::pair<uint32_t, const uint8_t*>> blocks;
    for (size_t k = first; k < end; ++k) blocks.emplace_back(groupBlocks_[k].second, inputs[k].bytes);
    CreateSource* source = sources_[groupBlocks_[first].first].get();
    runs.push_back({groupBlocks_[first].first, [source, blocks = std::move(blocks), blockSize] {
                      for (const auto& [index, bytes] : blocks) source->HashBlock(index, {bytes, blockSize});
                    }});
    first = end;
  }
  groupBlocks_.clear();
  hashing.Queue(std::move(runs));
}

// The packets' running hashes go on the workers while this thread writes, in packet order.
bool CreateJob::WritePass(uint64_t offset, uint32_t length) {
  std::vector<std::function<void()>> tasks;
  tasks.reserve(recoveryBlockCount_);
  for (uint32_t j = 0; j < recoveryBlockCount_; ++j) {
    RecvSlicPkt& slice = recoverySlices_[j];
    const std::span<const uint8_t> bytes(recoveryBuffer_.get() + size_t{j} * passLength_, length);
    tasks.push_back([&slice, offset, bytes] { slice.HashSlice(offset, bytes); });
  }
  TaskBatch hashing(*pool_);
  hashing.AddAll(std::move(tasks));
  for (uint32_t j = 0; j < recoveryBlockCount_; ++j) {
    if (!recoverySlices_[j].WriteSliceData(offset, {recoveryBuffer_.get() + size_t{j} * passLength_, length})) {
      return false;
    }
  }
  return true;
}

bool CreateJob::SealRecoverySlices() {
  for (RecvSlicPkt& slice : recoverySlices_) {
    if (!slice.Seal()) return false;
  }
  return true;
}

void CreateJob::CompleteFileHashes() {
  if (!hashDuringPass_) return;
  for (const auto& source : sources_) source->CompleteFileHash();
}

// After CompleteFileHashes, so that the packet hashes cover the final digests.
void CreateJob::StampVitalPackets() {
  SetId setId = mainImage_.setId();
  for (PacketImage* image : vitalPackets_) image->StampSetId(setId);
}

bool CreateJob::WritePlacements() {
  for (const Placement& placement : placements_) {
    if (!placement.image->WriteAt(*placement.file, placement.offset)) return false;
  }
  return true;
}

void CreateJob::CloseVolumes() {
  for (LocalFile& volume : volumeFiles_) volume.Close();
}
