#include "par1/v1_repair_job.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string>

#include "core/bits.h"
#include "core/byte_buffer.h"
#include "core/console.h"
#include "core/file_names.h"
#include "core/format.h"
#include "core/md5.h"
#include "core/platform.h"
#include "mend/rebuilt_areas.h"
#include "mend/target.h"
#include "par1/v1_header.h"
#include "par1/v1_names.h"
#include "rs/chunk_length.h"

namespace {

// What is read of a file ahead of the chain that hashes it.
constexpr uint64_t kHashedAhead = 16 << 20;

bool SameData(const V1Source& source, uint64_t size, const Md5Digest& head, const Md5Digest& full,
              bool ignoreHeadDigests) {
  return source.fileSize == size && (ignoreHeadDigests || source.headDigest == head) && source.fullDigest == full;
}

}  // namespace

void V1RepairJob::Say(Verbosity level, const std::string& line) const {
  if (Noisy(level)) PrintLine(line);
}

ExitCode V1RepairJob::Run(const CommandOptions& options, bool repair) {
  verbosity_ = options.verbosity;
  memoryLimit_ = options.memoryLimit;
  fileLimit_ = options.fileThreadLimit;
  pool_.emplace(options.threadLimit);
  std::string name;
  SplitPath(options.recoveryFileName, searchPath_, name);
  if (repair) {
    const std::string base = searchPath_ + name.substr(0, name.find_last_of('.'));
    setLock_.Acquire({base + ".par", base + ".PAR"}, options.recoveryFileName, Noisy(NoiseQuiet));
  }
  set_ = V1RecoverySet(searchPath_);
  pendingVerdicts_.emplace(*pool_, fileLimit_, memoryLimit_, 0);
  const bool loaded = LoadVolumeFile(searchPath_ + name) && FindSiblingVolumes(options.recoveryFileName) &&
                      LoadNamedVolumes(options.listedFiles);
  pendingVerdicts_.reset();
  if (!loaded) return ExitStepFailed;
  // Without a file list nothing was verified: saying all is correct would pass off a set that
  // could not be read as a sound one.
  if (!set_.hasFileList()) {
    PrintError("No PAR 1.0 file list found.");
    return ExitNoMainPacket;
  }
  Say(NoiseDefault, "\nVerifying source files:\n");
  if (!CheckSourceFiles()) return ExitFileError;
  if (tally_.completeFileCount < set_.sources().size()) {
    Say(NoiseDefault, "\nScanning extra files:\n");
    if (!ScanOtherFiles(options.listedFiles) || !ScanAsideCopies()) return ExitStepFailed;
  }
  TallyResults();
  Say(NoiseQuiet, "");
  if (!ReportResults()) return ExitUnrepairable;
  if (tally_.completeFileCount == set_.sources().size()) return ExitOk;
  if (!repair) return ExitRepairable;
  return Repair();
}

bool V1RepairJob::LoadVolumeFile(const std::string& path) {
  if (openFiles_.Find(path) != nullptr || notVolumes_.contains(platform::ComparableName(path))) return true;
  auto opened = std::make_unique<LocalFile>();
  if (!opened->Open(path)) return true;
  Say(NoiseQuiet, "Loading " + Quoted(NamePart(path)) + ".");
  auto chain = NewChain(Md5Hasher());
  V1Reading reading = set_.Read(*opened, *chain);
  opened->Close();
  if (!reading.header.signatureValid) {
    // Only named like a volume (x.p12, x.parquet, a name in x.parts/): data like any other file,
    // which may be a protected file itself or hold one.
    notVolumes_.insert(platform::ComparableName(path));
    Decide(0, [this] { Say(NoiseDefault, "No new recovery volumes found"); });
    return true;
  }
  // Kept even when rejected, so that it is never read again.
  LocalFile& file = *openFiles_.Keep(std::move(opened));
  Decide(chain->OwnedBytes(), [this, &file, chain, reading = std::move(reading)] {
    Md5Digest digest;
    chain->Final(digest);
    std::optional<uint32_t> key = set_.ValidateAndLoad(file, reading, digest);
    Say(NoiseDefault, key ? "Loaded recovery volume " + std::to_string(*key) : "No new recovery volumes found");
  });
  return true;
}

// Shared only so that a verdict that waits for the chain can hold it.
std::shared_ptr<Md5Chain> V1RepairJob::NewChain(const Md5Hasher& start) {
  return std::make_shared<Md5Chain>(*pool_, start, kHashedAhead,
                                    pendingVerdicts_ ? pendingVerdicts_->Trail() : nullptr);
}

void V1RepairJob::Decide(uint64_t heldBytes, std::function<void()> verdict) {
  if (pendingVerdicts_) {
    pendingVerdicts_->Defer(heldBytes, std::move(verdict));
  } else {
    verdict();
  }
}

bool V1RepairJob::FindSiblingVolumes(const std::string& parName) {
  std::string directory;
  std::string name;
  SplitPath(parName, directory, name);
  name = name.substr(0, name.find_last_of('.'));
  for (const std::string& found : ListMatchingFiles(directory, name + ".???")) {
    if (LooksLikePar1Name(found)) LoadVolumeFile(found);
  }
  return true;
}

bool V1RepairJob::LoadNamedVolumes(const std::vector<ListedFile>& listedFiles) {
  for (const ListedFile& listed : listedFiles) {
    if (LooksLikePar1Name(listed.name)) LoadVolumeFile(listed.name);
  }
  return true;
}

bool V1RepairJob::CheckSourceFiles() {
  pendingVerdicts_.emplace(*pool_, fileLimit_, memoryLimit_, set_.sources().size());
  const bool result = CheckEachSource();
  pendingVerdicts_.reset();
  FollowLinksToTargetFiles(Targets(), openFiles_, [this](LocalFile& link, LocalFile& file) {
    for (V1Source& source : set_.sources()) {
      if (source.dataSpan.file == &link) source.dataSpan.file = &file;
    }
  });
  TallyResults();
  return result;
}

bool V1RepairJob::CheckEachSource() {
  bool result = true;
  uint32_t number = 0;
  std::set<std::string> targets;  // missing targets too: two of them would be created under one name
  for (V1Source& source : set_.sources()) {
    ++number;
    if (!targets.insert(platform::ComparableName(source.targetName)).second ||
        openFiles_.Find(source.targetName) != nullptr) {
      PrintError("Source file " + std::to_string(number) + " is a duplicate.");
      return false;
    }
    // What is not a plain file (a directory, a FIFO, a link that leads nowhere) is never opened,
    // renamed or replaced, so the repair could not put the file there.
    LocalFile* file = OpenTargetFile(source, searchPath_, openFiles_, Noisy(NoiseQuiet));
    if (!file) continue;
    if (!MatchFileData(*file, &source)) result = false;
    file->Close();
  }
  return result;
}

// A file found here is at best under the wrong name, so no other file can make the set complete:
// each one is looked at.
bool V1RepairJob::ScanOtherFiles(const std::vector<ListedFile>& listedFiles) {
  for (const ListedFile& listed : listedFiles) {
    if (!LooksLikePar1Name(listed.name) || notVolumes_.contains(platform::ComparableName(listed.name))) {
      ScanOtherFile(FullFileName(listed.name));
    }
  }
  return true;
}

// A file that an earlier repair moved aside may be the very data of a protected file (two files
// that had swapped names, when that repair stopped between its two rounds of renames), so it is
// examined like a file named on the command line. Any target's copies may hold any file's data.
bool V1RepairJob::ScanAsideCopies() {
  const std::vector<Target*> targets = Targets();
  ScanCopiesAside(targets, searchPath_, ComparableTargetNames(targets), openFiles_,
                  [this](std::unique_ptr<LocalFile> file) { ScanOpenedFile(std::move(file)); });
  return true;
}

void V1RepairJob::ScanOtherFile(const std::string& name) {
  if (openFiles_.Find(name) != nullptr) return;
  auto opened = std::make_unique<LocalFile>();
  if (opened->Open(name)) ScanOpenedFile(std::move(opened));
}

// A second name of a file already met (a link to a target) is not examined again: its data would
// be read back through a name the repair moves aside.
void V1RepairJob::ScanOpenedFile(std::unique_ptr<LocalFile> opened) {
  if (openFiles_.HoldsSameFile(*opened)) return;
  LocalFile* file = openFiles_.Keep(std::move(opened));
  MatchFileData(*file, nullptr);
  file->Close();
}

// The head digest is taken here; the file's whole MD5 goes on from it in a chain, and when only that
// digest is left to decide, the verdict may wait for it while the next files are read.
bool V1RepairJob::MatchFileData(LocalFile& file, V1Source* expected) {
  const uint64_t size = file.size();
  std::vector<V1Source>& sources = set_.sources();
  const bool ignoreHeads = set_.ignoreHeadDigests();
  auto candidate = std::find_if(sources.begin(), sources.end(), [&](const V1Source& s) { return s.fileSize == size; });
  // An empty file says nothing of itself unless the set protects an empty file, which it may be.
  if (size == 0 && candidate == sources.end()) return true;
  if (candidate == sources.end()) return ReportNoData(file);

  std::vector<uint8_t> headBytes(std::min<uint64_t>(size, format::kHeadLength));
  if (!file.Read(0, headBytes)) return false;
  Md5Hasher hasher;
  hasher.Update(headBytes);
  Md5Digest head;
  Md5Hasher(hasher).Final(head);
  if (!ignoreHeads && std::none_of(candidate, sources.end(),
                                   [&](const V1Source& s) { return s.fileSize == size && s.headDigest == head; })) {
    return ReportNoData(file);
  }
  auto chain = NewChain(hasher);
  if (!HashRest(file, headBytes.size(), *chain)) return false;
  Decide(chain->OwnedBytes(), [this, chain, &file, expected, size, head] {
    Md5Digest full;
    chain->Final(full);
    ChooseMatch(file, expected, size, head, full);
  });
  return true;
}

bool V1RepairJob::HashRest(LocalFile& file, uint64_t position, Md5Chain& chain) {
  ProgressMeter scanning("Scanning: " + Quoted(NamePart(file.name())) + ": ", file.size(), Noisy(NoiseDefault));
  return ReadIntoChain(file, position, kV1ReadPieceLimit, chain, &scanning);
}

void V1RepairJob::ChooseMatch(LocalFile& file, V1Source* expected, uint64_t size, const Md5Digest& head,
                              const Md5Digest& full) {
  std::vector<V1Source>& sources = set_.sources();
  const bool ignoreHeads = set_.ignoreHeadDigests();
  auto matches = [&](const V1Source& s) { return SameData(s, size, head, full, ignoreHeads); };
  auto candidate = std::find_if(sources.begin(), sources.end(), matches);
  if (candidate == sources.end()) {
    ReportNoData(file);
    return;
  }
  V1Source* chosen = expected;
  if (expected == nullptr || !matches(*expected)) {
    auto free = std::find_if(candidate, sources.end(),
                             [&](const V1Source& s) { return matches(s) && s.matchedFile == nullptr; });
    if (free == sources.end()) {
      ReportNoData(file);
      return;
    }
    chosen = &*free;
  }
  Credit(file, *chosen, expected);
}

void V1RepairJob::Credit(LocalFile& file, V1Source& chosen, const V1Source* expected) {
  chosen.matchedFile = &file;
  chosen.dataSpan = BlockSpan{&file, 0, file.size()};
  const std::string shortName = Quoted(NamePart(file.name()));
  if (&chosen == expected) {
    Say(NoiseQuiet, "Target: " + shortName + " - found.");
  } else if (expected != nullptr) {
    Say(NoiseQuiet, "Target: " + shortName + " - is a match for " + Quoted(NamePart(chosen.targetName)) + ".");
  }
}

// An empty file that is no copy of an empty protected file says nothing of itself, whatever else
// the set protects.
bool V1RepairJob::ReportNoData(const LocalFile& file) const {
  if (file.size() == 0) return true;
  Say(NoiseQuiet, "File: " + Quoted(NamePart(file.name())) + " - no data found.");
  return true;
}

void V1RepairJob::TallyResults() {
  tally_.Clear();
  for (const V1Source& source : set_.sources()) tally_.Count(&source);
}

// The recovery data is counted in whole files: misnamed files need none.
bool V1RepairJob::ReportResults() const {
  const RecoveryNeed need{.unit = "files",
                          .lost = uint64_t{tally_.missingFileCount} + tally_.damagedFileCount,
                          .available = set_.volumes().size()};
  return tally_.Report(need, verbosity_);
}

ExitCode V1RepairJob::Repair() {
  Say(NoiseQuiet, "");
  if (!FixFileNames()) return ExitFileError;
  const uint64_t sourceCount = set_.sources().size();
  if (tally_.completeFileCount < sourceCount) {
    if (const ExitCode failure = RebuildMissingFiles(); failure != ExitOk) return failure;
  }
  if (tally_.completeFileCount == sourceCount) {
    if (!targetFiles_.SyncTargetDirectories(Targets())) return ExitFileError;
    Say(NoiseQuiet, "\nRepair complete.");
    return ExitOk;
  }
  PrintError("Repair Failed.");
  return ExitRepairFailed;
}

ExitCode V1RepairJob::RebuildMissingFiles() {
  if (!CreateMissingFiles()) return Abandon(ExitFileError);
  if (!PrepareCoder()) return Abandon(ExitFileError);
  if (!ReserveBuffers()) return Abandon(ExitNoMemory);
  Say(NoiseQuiet, "");
  progress_ = 0;
  const uint64_t work = set_.sources().size() * targetFiles_.created().size();  // both are bounded by the file list
  totalWork_ = set_.dataSize() > std::numeric_limits<uint64_t>::max() / work ? std::numeric_limits<uint64_t>::max()
                                                                             : work * set_.dataSize();
  repairing_.emplace("Repairing: ", totalWork_, Noisy(NoiseDefault));
  for (uint64_t offset = 0; offset < set_.dataSize();) {
    auto length = uint32_t(std::min(chunkSize_, set_.dataSize() - offset));
    if (!RebuildRange(offset, length)) return Abandon(ExitFileError);
    offset += length;
  }
  if (!targetFiles_.CommitCreated()) return Abandon(ExitFileError);
  // The rebuild's buffers go before the recheck, which holds buffers of its own.
  outputBuffer_.reset();
  inputGroups_ = InputGroups();
  Say(NoiseQuiet, "\nVerifying repaired files:\n");
  if (!CheckRebuiltFiles()) return Abandon(ExitFileError);
  return ExitOk;
}

ExitCode V1RepairJob::Abandon(ExitCode code) {
  targetFiles_.RemoveCreated();
  return code;
}

std::vector<Target*> V1RepairJob::Targets() {
  std::vector<Target*> targets;
  for (V1Source& source : set_.sources()) targets.push_back(&source);
  return targets;
}

// A name is free by the same verdict as when the targets were first opened: nothing holds it.
bool V1RepairJob::FixFileNames() {
  const bool placed = targetFiles_.PutInPlace(Targets(), [this](const Target& target) {
    return InspectTarget(searchPath_, target.localName) == TargetState::Free;
  });
  TallyResults();
  return placed;
}

bool V1RepairJob::CreateMissingFiles() {
  for (V1Source& source : set_.sources()) {
    if (source.targetExists) continue;
    if (!targetFiles_.Create(source, source.fileSize)) return false;
    source.targetSpan = BlockSpan{source.targetFile, 0, source.fileSize};
  }
  return true;
}

bool V1RepairJob::PrepareCoder() {
  std::vector<bool> presence;
  for (V1Source& source : set_.sources()) {
    bool present = source.matchedFile != nullptr;
    presence.push_back(present);
    if (present) {
      if (!source.dataSpan.EnsureOpen()) return false;
      inputSpans_.push_back(&source.dataSpan);
    } else {
      outputSpans_.push_back(&source.targetSpan);
    }
  }
  coder_.UseWorkers(*pool_);
  if (!coder_.DeclareInputs(presence)) return false;
  if (!DeclareVolumes(uint32_t(outputSpans_.size()))) return false;
  return targetFiles_.created().empty() || coder_.BuildMatrix(verbosity_);
}

bool V1RepairJob::DeclareVolumes(uint32_t needed) {
  // Volumes are taken in ascending key order, unless that choice cannot be solved; then each
  // volume that adds to what the earlier ones tell is taken instead. When even all of them fall
  // short, the first ones are declared and the coder reports that the data cannot be solved.
  std::vector<uint16_t> keys;
  for (const auto& [key, volume] : set_.volumes()) keys.push_back(uint16_t(key));
  std::vector<uint16_t> chosen = coder_.ChooseIndependentExponents(keys, needed);
  if (chosen.size() < needed) {
    chosen.assign(keys.begin(), keys.begin() + std::ptrdiff_t(std::min<size_t>(needed, keys.size())));
  }
  for (uint16_t key : chosen) {
    const BlockSpan& area = set_.volumes().at(key).dataArea;
    if (!area.EnsureOpen()) return false;
    inputSpans_.push_back(&area);
    coder_.DeclareOutputs(true, key, key);
  }
  return true;
}

// Files that are all empty leave nothing to compute, and no buffer to size.
bool V1RepairJob::ReserveBuffers() {
  if (set_.dataSize() == 0) return true;
  const uint64_t rows = targetFiles_.created().size();
  chunkSize_ = ChunkLength(set_.dataSize(), rows, memoryLimit_);
  outputStride_ = uint32_t(pad4(chunkSize_));
  outputBuffer_ = AllocateBytes(rows * outputStride_);
  const bool groups = inputGroups_.Allocate(*pool_, memoryLimit_, rows * outputStride_, uint32_t(rows), chunkSize_,
                                            uint32_t(inputSpans_.size()));
  return (groups && outputBuffer_) || ReportNoBufferMemory();
}

bool V1RepairJob::RebuildRange(uint64_t offset, uint32_t length) {
  const auto rows = uint32_t(outputSpans_.size());
  std::fill_n(outputBuffer_.get(), uint64_t(rows) * outputStride_, uint8_t{0});
  // Reading and printing stay on this thread, in column order; the workers combine one group of
  // columns while the next is read.
  TaskBatch batch(*pool_);
  for (uint32_t column = 0; column < inputSpans_.size(); ++column) {
    if (!inputSpans_[column]->ReadSpan(offset, {inputGroups_.NextSlot(), length})) return false;
    inputGroups_.Add(column);
    progress_ = repairing_->StepRepeatedly(progress_, length, rows);
    if (inputGroups_.Full()) DispatchGroup(batch, length);
  }
  DispatchGroup(batch, length);
  batch.Wait();
  uint64_t written = 0;
  if (!WriteRebuiltAreas(outputSpans_, outputBuffer_.get(), outputStride_, offset, length, written, verbosity_)) {
    return false;
  }
  targetFiles_.StartWriteback(*pool_);
  return true;
}

void V1RepairJob::DispatchGroup(TaskBatch& batch, uint32_t length) {
  MultiplyEngine<Gf8>(coder_, *pool_)
      .CombineGroup(batch, inputGroups_, length, outputBuffer_.get(), outputStride_, uint32_t(outputSpans_.size()));
}

bool V1RepairJob::CheckRebuiltFiles() {
  pendingVerdicts_.emplace(*pool_, fileLimit_, memoryLimit_, targetFiles_.created().size());
  const bool checked = targetFiles_.RecheckCreated([this](Target& target, LocalFile& file) {
    auto& source = static_cast<V1Source&>(target);
    source.dataSpan = BlockSpan{};
    return MatchFileData(file, &source);
  });
  pendingVerdicts_.reset();
  TallyResults();
  return checked;
}
