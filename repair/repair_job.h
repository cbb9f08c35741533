// The PAR 2.0 verify and repair job (`par2 v` and `par2 r` on a PAR 2.0 set). Run loads every packet
// of the set it can find, checks that they form a usable set, finds every data block of the source
// files on disk (also shifted, in damaged files and under other names), reports, and on request
// moves files into place and rebuilds the lost blocks with the Reed-Solomon coder.
//
// The job owns its packets, its source records, its work buffers and its coder; every file it opens
// or creates belongs to openFiles_. Slots, file table entries, index entries and decoder inputs are
// plain references into those. Its phases live in one source file each: loading
// (repair_job_load.cpp), the set and its results (repair_job_check.cpp), scanning
// (repair_job_scan.cpp), reconstruction (repair_job_rebuild.cpp) and the driver (repair_job.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/block_span.h"
#include "core/byte_buffer.h"
#include "core/crc32.h"
#include "core/local_file.h"
#include "core/md5.h"
#include "core/open_file_index.h"
#include "core/progress_meter.h"
#include "core/set_lock.h"
#include "core/worker_pool.h"
#include "job/exit_code.h"
#include "job/options.h"
#include "mend/pending_verdicts.h"
#include "mend/repair_tally.h"
#include "mend/target_files.h"
#include "packets/creator_pkt.h"
#include "packets/main_pkt.h"
#include "packets/packet_image.h"
#include "packets/recv_slic_pkt.h"
#include "repair/block_hash_index.h"
#include "repair/packet_checks_ahead.h"
#include "repair/repair_source.h"
#include "rs/galois.h"
#include "rs/multiply_engine.h"
#include "rs/rs_coder.h"

class ScanCourse;

// The verdict of a block scan on one file.
enum ScanOutcome { MatchNone = 0, MatchPartial = 1, MatchWhole = 2 };

class RepairJob {
 public:
  RepairJob();
  ~RepairJob();
  RepairJob(const RepairJob&) = delete;
  RepairJob& operator=(const RepairJob&) = delete;

  ExitCode Run(const CommandOptions& options, bool repair);

 private:
  // Loading packets (repair_job_load.cpp).
  bool ReadPacketFile(const std::string& name);
  bool ReadSiblingFiles(const std::string& recoveryFileName);
  bool ReadNamedRecoveryFiles(const std::vector<ListedFile>& listedFiles);
  uint32_t WalkPackets(LocalFile& file, uint32_t& slicesTaken);
  bool FindNextMagic(LocalFile& file, std::vector<uint8_t>& work, uint64_t& offset, PacketHeader& header);
  bool TakePacket(LocalFile& file, uint64_t offset, const PacketHeader& header, bool& isSlice);
  bool TakeMain(LocalFile& file, uint64_t offset, const PacketHeader& header);
  bool TakeCreator(LocalFile& file, uint64_t offset, const PacketHeader& header);
  bool TakeRecoverySlice(LocalFile& file, uint64_t offset, const PacketHeader& header);
  bool TakeFileDesc(LocalFile& file, uint64_t offset, const PacketHeader& header);
  bool TakeIfsc(LocalFile& file, uint64_t offset, const PacketHeader& header);

  // The set and the verification results (repair_job_check.cpp).
  bool ValidateSet();
  bool BuildFileTable();
  bool AssignBlockSlots();
  void TallyResults();
  bool ReportResults() const;
  bool SetIsComplete() const;
  uint32_t RecoverableCount() const;

  // Scanning data files (repair_job_scan.cpp).
  bool BuildBlockIndex();
  bool PrepareWindow();
  bool CheckTargetFiles();
  bool CheckPresentTargets(const std::vector<RepairSource*>& present);
  LocalFile* OpenTarget(RepairSource& record);
  bool CheckTarget(RepairSource& record);
  bool FoundThroughALink(RepairSource& record, LocalFile& file);
  void CheckOtherTarget(RepairSource& record);
  bool ScanExtraFiles(const std::vector<ListedFile>& listedFiles);
  bool ScanAsideCopies();
  void ScanExtraFile(const std::string& name);
  void ScanOpenedFile(std::unique_ptr<LocalFile> file);
  bool CheckDataFile(LocalFile& file, RepairSource* record);
  // anyBlock tells whether a block was found; the scan then gives the file's verdict (perhaps
  // later, see pendingVerdicts_), and otherwise sets the file's digests.
  bool ScanFile(LocalFile& file, RepairSource* given, bool& anyBlock, Md5Digest& wholeDigest, Md5Digest& headDigest);
  // What a block scan of one file has found so far.
  struct ScanState {
    RepairSource* source;  // the record of the first block found (the given record before)
    ScanOutcome outcome = MatchWhole;
    uint32_t blocksFound = 0;
    uint32_t duplicates = 0;
    bool severalFiles = false;
  };
  // Looks at the window at offset and books what it holds; returns how far the window moves on.
  uint64_t ScanWindow(SlidingScanner& scanner, ScanCourse& course, ScanState& state, LocalFile& file, uint64_t offset);
  void NoteBlock(ScanState& state, IndexEntry& found, const IndexEntry* expected, LocalFile& file, uint64_t offset);
  // Leaves the verdict of a file whose blocks all matched to pendingVerdicts_, for the file's
  // digests to decide once they are done; the scanner stays alive with the verdict.
  void DeferVerdict(const std::shared_ptr<SlidingScanner>& scanner, LocalFile& file, const std::string& name,
                    RepairSource* given, ScanState state);
  void GiveVerdict(SlidingScanner& scanner, LocalFile& file, const std::string& name, const RepairSource* given,
                   ScanState& state, Md5Digest& wholeDigest, Md5Digest& headDigest);
  static bool IsSourceFile(const RepairSource& record, uint32_t blocksFound, uint64_t size,
                           const Md5Digest& wholeDigest, const Md5Digest& headDigest);
  void ReportScan(const std::string& name, const RepairSource* given, const ScanState& state);
  bool HashWholeFile(LocalFile& file, Md5Digest& wholeDigest, Md5Digest& headDigest);
  RepairSource* FindWholeMatch(const LocalFile& file, RepairSource* given, const Md5Digest& wholeDigest,
                               const Md5Digest& headDigest);
  void PlaceWholeFile(RepairSource& record, LocalFile& file);

  // Reconstruction (repair_job_rebuild.cpp).
  bool PutFilesInPlace();
  bool CreateMissingTargets();
  bool SetUpDecoder();
  bool AllocateWorkBuffers();
  bool RebuildChunk(uint64_t offset, uint32_t length);
  bool CombineInputs(uint64_t offset, uint32_t length, uint64_t& written);
  void DispatchGroup(TaskBatch& batch, uint32_t length);
  bool CopyFoundBlocks(uint64_t offset, uint32_t length, uint64_t& written);
  bool ReadInput(LocalFile*& current, uint32_t i, uint64_t position, std::span<uint8_t> buffer, uint64_t& written);
  bool SwitchInput(LocalFile*& current, LocalFile* next);
  bool RecheckRepairedFiles();
  ExitCode Repair();
  bool RebuildMissing(ExitCode& failure);
  bool AbandonRepair();

  SetLock setLock_;  // held by a repair for the whole run; released last
  Verbosity verbosity_ = NoiseDefault;
  uint32_t memoryLimit_ = 0;  // -m, in bytes: the block buffers and the verdicts that wait
  uint32_t fileLimit_ = 0;    // -T
  std::string recoveryDir_;
  bool awaitingSetId_ = true;
  SetId setId_;
  std::map<uint32_t, std::unique_ptr<RecvSlicPkt>> slicesByExponent_;
  std::unique_ptr<MainPkt> mainPkt_;
  std::unique_ptr<CreatorPkt> creatorPkt_;
  std::optional<WorkerPool> pool_;                 // before all that give it work, so that it goes after them
  std::optional<PacketChecksAhead> packetChecks_;  // while the packets are loaded
  OpenFileIndex openFiles_;
  std::map<FileId, std::unique_ptr<RepairSource>> sourcesById_;
  std::vector<RepairSource*> fileTable_;
  std::vector<Target*> targets_;  // the records of the recoverable files, in fileTable_ order
  // Puts them on disk below recoveryDir_; the record of what this run created.
  TargetFiles targetFiles_{openFiles_, recoveryDir_};
  uint64_t blockSize_ = 0;
  uint64_t chunkSize_ = 0;
  uint32_t dataBlockCount_ = 0;
  uint32_t foundBlockCount_ = 0;
  uint32_t lostBlockCount_ = 0;
  bool slotsAssigned_ = false;
  std::vector<BlockSpan> dataSlots_;
  std::vector<BlockSpan> targetSlots_;
  std::optional<CrcWindow> crcWindow_;
  bool anyChecksums_ = false;
  BlockHashIndex blockIndex_;
  std::vector<RepairSource*> filesWithoutChecksums_;
  RepairTally tally_;  // of the recoverable files
  std::vector<const BlockSpan*> decodeInputs_;
  std::vector<const BlockSpan*> copyTargets_;
  std::vector<const BlockSpan*> decodeOutputs_;
  RsCoder<Gf16> coder_;
  InputGroups readGroups_;
  ByteBuffer resultBuffer_;
  uint64_t bytesDone_ = 0;
  uint64_t bytesTotal_ = 0;
  std::optional<ProgressMeter> rebuildProgress_;
  // While the targets are checked, and again while the repaired files are: the verdicts that wait
  // for their file's digest. Last, so that it goes before everything its verdicts refer to.
  std::optional<PendingVerdicts> pendingVerdicts_;
};
