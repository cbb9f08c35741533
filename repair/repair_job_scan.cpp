// Scanning data files: every source file is examined under its target name, and when the set is
// not complete so are the extra files of the command line. A block-sized window slides over each
// file and the block index says which data block it holds; files of the set without slice
// checksums are recognised whole by length and MD5. While the targets (or the repaired files) are
// examined, a file whose blocks all matched leaves its verdict to PendingVerdicts, and the next file
// is scanned while its whole-file MD5 is finished.
#include <algorithm>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/file_names.h"
#include "core/format.h"
#include "core/platform.h"
#include "core/progress_meter.h"
#include "core/sliding_scanner.h"
#include "mend/target.h"
#include "packets/file_desc_pkt.h"
#include "packets/ifsc_pkt.h"
#include "repair/repair_job.h"
#include "repair/scan_course.h"
#include "repair/set_file_names.h"

namespace {

constexpr uint64_t kHashPiece = 1048576;

// True when a file of this size and these digests is the file the description describes.
bool IsDescribedFile(const FileDescPkt& desc, uint64_t size, const Md5Digest& whole, const Md5Digest& head) {
  return size == desc.fileLength() && whole == desc.fullHash() && head == desc.hash16k();
}

}  // namespace

bool RepairJob::BuildBlockIndex() {
  blockIndex_.SizeFor(dataBlockCount_);
  blockIndex_.WhenVerdictPending([this] { pendingVerdicts_->GiveAll(); });
  anyChecksums_ = false;
  const uint32_t recoverable = RecoverableCount();
  for (uint32_t i = 0; i < recoverable; ++i) {
    RepairSource* record = fileTable_[i];
    if (!record) continue;
    if (record->ifscPkt) {
      blockIndex_.AddFile(*record);
      anyChecksums_ = true;
    } else {
      filesWithoutChecksums_.push_back(record);
    }
  }
  return true;
}

// The window of the scan is one block long; a block size that the scanner cannot hold (and that
// no chunk of the repair could be read into) refuses the set.
bool RepairJob::PrepareWindow() {
  if (!SlidingScanner::Fits(blockSize_)) {
    PrintError("The block size " + std::to_string(blockSize_) + " of this recovery set is too large to be processed.");
    return false;
  }
  if (anyChecksums_) crcWindow_.emplace(blockSize_);
  return true;
}

bool RepairJob::CheckTargetFiles() {
  bool result = true;
  const uint32_t recoverable = RecoverableCount();
  std::vector<RepairSource*> present;
  for (uint32_t i = 0; i < fileTable_.size(); ++i) {
    if (fileTable_[i]) {
      present.push_back(fileTable_[i]);
    } else if (i < recoverable) {
      PrintError("No details available for recoverable file number " + std::to_string(i + 1) + ".");
      PrintError("Recovery will not be possible.");
      result = false;
    } else {
      PrintError("No details available for non-recoverable file number " + std::to_string(i - recoverable + 1));
    }
  }
  std::sort(present.begin(), present.end(), TargetNameBefore);
  pendingVerdicts_.emplace(*pool_, fileLimit_, memoryLimit_, present.size());
  if (!CheckPresentTargets(present)) result = false;
  pendingVerdicts_.reset();
  FollowLinksToTargetFiles(targets_, openFiles_, [this](LocalFile& link, LocalFile& file) {
    for (BlockSpan& slot : dataSlots_) {
      if (slot.file == &link) slot.file = &file;
    }
  });
  TallyResults();
  return result;
}

// Stops at the first name that two records share.
bool RepairJob::CheckPresentTargets(const std::vector<RepairSource*>& present) {
  bool result = true;
  for (size_t n = 0; n < present.size(); ++n) {
    RepairSource& record = *present[n];
    bool sameAsPrevious =
        n > 0 && platform::ComparableName(present[n - 1]->targetName) == platform::ComparableName(record.targetName);
    if (sameAsPrevious || openFiles_.Find(record.targetName)) {
      PrintError("Source file " + std::to_string(n + 1) + " is a duplicate.");
      return false;
    }
    if (record.recoverable) {
      if (!CheckTarget(record)) result = false;
    } else {
      CheckOtherTarget(record);
    }
  }
  return result;
}

// A name taken by a directory or anything else that is not a plain file is never opened, renamed
// or replaced; the source file then counts as missing, and the line saying so is printed here.
LocalFile* RepairJob::OpenTarget(RepairSource& record) {
  return OpenTargetFile(record, recoveryDir_, openFiles_, verbosity_ >= NoiseQuiet);
}

bool RepairJob::CheckTarget(RepairSource& record) {
  LocalFile* file = OpenTarget(record);
  if (!file) return true;
  bool result = FoundThroughALink(record, *file) || CheckDataFile(*file, &record);
  file->Close();
  return result;
}

// A target found whole before through another target's name, a link to it, is found in place:
// scanned again, its blocks would all be taken for copies of those found through the link.
bool RepairJob::FoundThroughALink(RepairSource& record, LocalFile& file) {
  LocalFile* link = TargetMetThroughALink(openFiles_, file);
  if (!link) return false;
  if (record.verdictPending) pendingVerdicts_->GiveAll();
  if (record.matchedFile != link) return false;
  record.matchedFile = &file;
  if (slotsAssigned_) PlaceWholeFile(record, file);
  if (verbosity_ >= NoiseQuiet) PrintLine("Target: " + Quoted(ShortenedName(record.localName)) + " - found.");
  return true;
}

// A file of the set outside the recovery data is only compared whole; its verdict is shown but
// does not count, and nothing of the repair touches it.
void RepairJob::CheckOtherTarget(RepairSource& record) {
  LocalFile* file = OpenTarget(record);
  if (!file) return;
  Md5Digest whole, head;
  bool read = HashWholeFile(*file, whole, head);
  file->Close();
  bool intact = read && IsDescribedFile(*record.descPkt, file->size(), whole, head);
  if (intact) record.matchedFile = file;
  if (verbosity_ >= NoiseQuiet) {
    PrintLine("Target: " + Quoted(record.localName) + (intact ? " - found." : " - damaged."));
  }
}

// A file found here is at best under the wrong name, so no extra file can make the set complete:
// each one is looked at.
bool RepairJob::ScanExtraFiles(const std::vector<ListedFile>& listedFiles) {
  for (const ListedFile& listed : listedFiles) {
    if (!NamesRecoveryFile(listed.name)) ScanExtraFile(FullFileName(listed.name));
  }
  return true;
}

// What earlier repairs moved aside holds what those repairs found under the target names: blocks
// of a damaged file, or the whole of another file when two files had swapped names. It is scanned
// like the extra files, so that a repair that failed or was stopped never leaves the set less
// repairable than it found it. Any target's copies may hold any file's data.
bool RepairJob::ScanAsideCopies() {
  std::vector<Target*> recoverable;
  for (uint32_t i = 0; i < RecoverableCount(); ++i) {
    if (fileTable_[i]) recoverable.push_back(fileTable_[i]);
  }
  ScanCopiesAside(recoverable, recoveryDir_, ComparableTargetNames(targets_), openFiles_,
                  [this](std::unique_ptr<LocalFile> file) { ScanOpenedFile(std::move(file)); });
  return true;
}

void RepairJob::ScanExtraFile(const std::string& name) {
  if (openFiles_.Find(name)) return;
  auto file = std::make_unique<LocalFile>();
  if (file->Open(name)) ScanOpenedFile(std::move(file));
}

// A second name of a file already met (a link to a target, a path through a linked directory)
// is not scanned again: its blocks would be read back through a name the repair moves aside.
void RepairJob::ScanOpenedFile(std::unique_ptr<LocalFile> file) {
  if (openFiles_.HoldsSameFile(*file)) return;
  LocalFile& opened = *openFiles_.Keep(std::move(file));
  CheckDataFile(opened, nullptr);
  opened.Close();
}

bool RepairJob::CheckDataFile(LocalFile& file, RepairSource* record) {
  Md5Digest whole, head;
  if (anyChecksums_) {
    bool anyBlock = false;
    if (!ScanFile(file, record, anyBlock, whole, head)) return false;
    if (anyBlock) return true;
  }
  if (filesWithoutChecksums_.empty()) return true;
  if (!anyChecksums_ && !HashWholeFile(file, whole, head)) return false;
  RepairSource* match = FindWholeMatch(file, record, whole, head);
  if (!match) return true;
  if (verbosity_ >= NoiseQuiet) {
    PrintLine(ShownName(file.name()) + " is a perfect match for " + ShownName(match->descPkt->Name()));
  }
  match->matchedFile = &file;
  if (slotsAssigned_) PlaceWholeFile(*match, file);
  return true;
}

// One pass over the file from its start gives its MD5 and that of its first 16 KiB.
bool RepairJob::HashWholeFile(LocalFile& file, Md5Digest& wholeDigest, Md5Digest& headDigest) {
  const uint64_t size = file.size();
  const uint64_t piece = std::max<uint64_t>(1, std::min(kHashPiece, size));
  std::vector<uint8_t> buffer(piece);
  HeadAndWholeMd5 digests(format::kHeadLength);
  for (uint64_t done = 0; done < size;) {
    const auto bytes = std::span(buffer).first(size_t(std::min(piece, size - done)));
    if (!file.Read(done, bytes)) return false;
    digests.Update(bytes);
    done += bytes.size();
  }
  digests.Final(wholeDigest, headDigest);
  return true;
}

// The file's own record comes first: files alike (empty ones, above all) would otherwise each be
// taken for the first of them, and an intact set would be found under the wrong names.
RepairSource* RepairJob::FindWholeMatch(const LocalFile& file, RepairSource* given, const Md5Digest& wholeDigest,
                                        const Md5Digest& headDigest) {
  auto fits = [&](const RepairSource* record) {
    return !record->matchedFile && IsDescribedFile(*record->descPkt, file.size(), wholeDigest, headDigest);
  };
  const std::vector<RepairSource*>& candidates = filesWithoutChecksums_;
  if (given && std::find(candidates.begin(), candidates.end(), given) != candidates.end() && fits(given)) return given;
  // An emptied target holds nothing worth moving: taken for another empty file, it would push that
  // file aside, intact under its own name, or stand in for one made anew just as well.
  if (given && file.size() == 0) return nullptr;
  auto first = std::find_if(candidates.begin(), candidates.end(), fits);
  return first == candidates.end() ? nullptr : *first;
}

void RepairJob::PlaceWholeFile(RepairSource& record, LocalFile& file) {
  MapFileBlocks(&file, file.size(), blockSize_, record.firstDataSlot, record.fileBlocks);
}

bool RepairJob::ScanFile(LocalFile& file, RepairSource* given, bool& anyBlock, Md5Digest& wholeDigest,
                         Md5Digest& headDigest) {
  anyBlock = false;
  const uint64_t size = file.size();
  if (size == 0) {
    wholeDigest = headDigest = Md5Of({});
    return true;
  }
  const std::string display = given ? ShortenedName(given->localName) : DisplayName(file.name());
  // Shared only so that a verdict that waits for the scanner's digests can hold it.
  auto owned = std::make_shared<SlidingScanner>(file, blockSize_, *crcWindow_, &*pool_,
                                                pendingVerdicts_ ? pendingVerdicts_->Trail() : nullptr);
  SlidingScanner& scanner = *owned;
  if (!scanner.LoadFirstWindow()) return false;
  ScanState state{given};
  ScanCourse course(blockSize_, given ? blockIndex_.FirstEntry(*given) : nullptr);
  ProgressMeter progress("Scanning: " + Quoted(display) + ": ", size, verbosity_ >= NoiseDefault);
  while (scanner.offset() < size) {
    const uint64_t offset = scanner.offset();
    progress.Step(offset);
    const uint64_t distance = ScanWindow(scanner, course, state, file, offset);
    // Byte by byte, only a window some block may be in needs a look before the next mark of the
    // course or the next progress line.
    const bool moved = distance == 1 ? scanner.SlideToCandidate(std::min(course.NextMark(offset), progress.nextShown()),
                                                                blockIndex_.crcBitmap())
                                     : scanner.Advance(distance);
    if (!moved) return false;
  }
  anyBlock = state.blocksFound > 0;
  if (pendingVerdicts_ && anyBlock && state.outcome == MatchWhole && scanner.WantsFileDigests()) {
    DeferVerdict(owned, file, display, given, state);
    return true;
  }
  GiveVerdict(scanner, file, display, given, state, wholeDigest, headDigest);
  return true;
}

uint64_t RepairJob::ScanWindow(SlidingScanner& scanner, ScanCourse& course, ScanState& state, LocalFile& file,
                               uint64_t offset) {
  bool duplicate = false;
  IndexEntry* expected = course.ExpectedAt(offset);
  IndexEntry* found = blockIndex_.Lookup(expected, state.source, scanner, duplicate);
  uint64_t distance;
  if (found && course.Takes(*found, offset)) {
    NoteBlock(state, *found, expected, file, offset);
    distance = course.Took(*found, offset);
  } else {
    // No block taken here; one that the course does not take is passed over like a duplicate.
    state.outcome = MatchPartial;
    state.duplicates += duplicate;
    distance = course.Missed(duplicate || found, offset);
  }
  // Once a block is found and the file is not whole, its digests can no longer matter.
  if (state.outcome == MatchPartial && state.blocksFound > 0 && scanner.WantsFileDigests()) {
    scanner.SkipFileDigests();
  }
  return distance;
}

// Only the file's digests are left to decide the verdict; the next files need not wait for them.
void RepairJob::DeferVerdict(const std::shared_ptr<SlidingScanner>& scanner, LocalFile& file, const std::string& name,
                             RepairSource* given, ScanState state) {
  state.source->verdictPending = true;
  const uint64_t held = scanner->BufferSize();
  pendingVerdicts_->Defer(held, [this, scanner, &file, name, given, state]() mutable {
    state.source->verdictPending = false;
    Md5Digest whole, head;
    GiveVerdict(*scanner, file, name, given, state, whole, head);
  });
}

// Only a match that every block kept whole needs the file's digests to be decided; the file of a
// whole match is the one its record finds.
void RepairJob::GiveVerdict(SlidingScanner& scanner, LocalFile& file, const std::string& name,
                            const RepairSource* given, ScanState& state, Md5Digest& wholeDigest,
                            Md5Digest& headDigest) {
  if (scanner.WantsFileDigests()) scanner.FileDigests(wholeDigest, headDigest);
  if (state.blocksFound == 0) {
    state.outcome = MatchNone;
  } else if (state.outcome != MatchWhole ||
             !IsSourceFile(*state.source, state.blocksFound, scanner.fileSize(), wholeDigest, headDigest)) {
    state.outcome = MatchPartial;
  }
  ReportScan(name, given, state);
  if (state.outcome == MatchWhole) state.source->matchedFile = &file;
}

// The first block found settles which source file the scan is about; a match stays whole only
// while every block is the one expected next, from block 0 at offset 0 on.
void RepairJob::NoteBlock(ScanState& state, IndexEntry& found, const IndexEntry* expected, LocalFile& file,
                          uint64_t offset) {
  if (state.blocksFound == 0) {
    state.source = found.source;
    if (!(found.isFirstBlock && offset == 0)) state.outcome = MatchPartial;
  } else {
    if (&found != expected) state.outcome = MatchPartial;
    if (found.source != state.source) state.severalFiles = true;
  }
  // The last block of a file may be taken again where it is expected; it still counts once.
  const bool again = slotsAssigned_ && found.slot->file == &file;
  if (slotsAssigned_) {
    found.slot->file = &file;
    found.slot->offset = offset;
  }
  if (!again) ++state.blocksFound;
}

bool RepairJob::IsSourceFile(const RepairSource& record, uint32_t blocksFound, uint64_t size,
                             const Md5Digest& wholeDigest, const Md5Digest& headDigest) {
  return blocksFound == record.ifscPkt->entryCount() && IsDescribedFile(*record.descPkt, size, wholeDigest, headDigest);
}

void RepairJob::ReportScan(const std::string& name, const RepairSource* given, const ScanState& state) {
  if (verbosity_ < NoiseQuiet) return;
  const RepairSource* source = state.source;
  const std::string kind = given ? "Target: " : "File: ";
  const std::string head = kind + Quoted(name) + " - ";
  if (state.outcome == MatchNone && given && state.duplicates > 0) {
    // Every block here belongs to another file and was found there: this target is damaged, none
    // of its own blocks is here. Host programs take "duplicate data blocks" for a spare copy and
    // delete it, which here would be the file the repair rebuilds.
    PrintLine(head + "damaged. Found 0 of " + std::to_string(given->fileBlocks) + " data blocks.");
    return;
  }
  if (state.outcome == MatchNone) {
    PrintLine("File: " + Quoted(name) + " - " +
              (state.duplicates > 0 ? "found " + std::to_string(state.duplicates) + " duplicate data blocks."
                                    : "no data found."));
    return;
  }
  const std::string other = Quoted(source->localName);
  const std::string found = std::to_string(state.blocksFound);
  const std::string total = std::to_string(source->ifscPkt->entryCount());
  if (state.outcome == MatchWhole) {
    PrintLine(source == given ? head + "found." : head + "is a match for " + other + ".");
  } else if (state.severalFiles) {
    PrintLine(head + (given ? "damaged, found " : "found ") + found + " data blocks from several target files.");
  } else if (source == given) {
    PrintLine(head + "damaged. Found " + found + " of " + total + " data blocks.");
  } else if (given) {
    PrintLine(head + "damaged. Found " + found + " of " + total + " data blocks from " + other + ".");
  } else {
    PrintLine(head + "found " + found + " of " + total + " data blocks from " + other + ".");
  }
}
