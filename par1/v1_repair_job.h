// V1RepairJob verifies, and on request repairs, the files protected by a PAR 1.0 set. It loads the
// named PAR 1.0 file and its sibling volumes, checks every protected file whole by size and MD5
// (also under other names and among the files named on the command line), reports, and rebuilds
// missing and damaged files from the recovery volumes with the GF(2^8) Reed-Solomon coder.
//
// The job owns everything it uses: every file it opens or creates (through its OpenFileIndex),
// the set's records, the coder and the work buffers. One job serves one run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/block_span.h"
#include "core/byte_buffer.h"
#include "core/local_file.h"
#include "core/md5.h"
#include "core/md5_chain.h"
#include "core/open_file_index.h"
#include "core/progress_meter.h"
#include "core/set_lock.h"
#include "core/worker_pool.h"
#include "job/exit_code.h"
#include "job/options.h"
#include "mend/pending_verdicts.h"
#include "mend/repair_tally.h"
#include "mend/target_files.h"
#include "par1/v1_recovery_set.h"
#include "par1/v1_source.h"
#include "rs/galois.h"
#include "rs/multiply_engine.h"
#include "rs/rs_coder.h"

class V1RepairJob {
 public:
  V1RepairJob() = default;
  V1RepairJob(const V1RepairJob&) = delete;
  V1RepairJob& operator=(const V1RepairJob&) = delete;

  // Verifies the set of options.recoveryFileName and, when repair is true and needed, repairs it.
  ExitCode Run(const CommandOptions& options, bool repair);

 private:
  // Verification. The loading steps never fail; they return bool for the driver's sake.
  bool LoadVolumeFile(const std::string& path);
  bool FindSiblingVolumes(const std::string& parName);
  bool LoadNamedVolumes(const std::vector<ListedFile>& listedFiles);
  bool CheckSourceFiles();
  bool ScanOtherFiles(const std::vector<ListedFile>& listedFiles);
  bool ScanAsideCopies();
  void ScanOtherFile(const std::string& name);
  void ScanOpenedFile(std::unique_ptr<LocalFile> opened);
  bool CheckEachSource();
  // Credits file to the protected file whose data it holds, preferring expected (the source whose
  // target file it is, or none for an extra file); perhaps later, see pendingVerdicts_. False only
  // on a read error or when no buffer can be had.
  bool MatchFileData(LocalFile& file, V1Source* expected);
  // Hands the file from position to its end to chain, read piece by piece, showing the scanning
  // progress.
  bool HashRest(LocalFile& file, uint64_t position, Md5Chain& chain);
  // The verdict, once the file's digests are known.
  void ChooseMatch(LocalFile& file, V1Source* expected, uint64_t size, const Md5Digest& head, const Md5Digest& full);
  void Credit(LocalFile& file, V1Source& chosen, const V1Source* expected);
  // A chain for a file's MD5 from start on; while verdicts may wait, it may read ahead in lent
  // buffers.
  std::shared_ptr<Md5Chain> NewChain(const Md5Hasher& start);
  // Gives verdict now, or has it wait while verdicts may wait (it holds heldBytes until given).
  void Decide(uint64_t heldBytes, std::function<void()> verdict);
  // Says that file holds no protected file's data; true, as this is no failure.
  bool ReportNoData(const LocalFile& file) const;
  void TallyResults();
  // False when the volumes cannot make up for what is damaged or missing.
  bool ReportResults() const;

  // Repair, after a report that found it needed and possible.
  ExitCode Repair();
  // Deletes the files this repair created and returns code.
  ExitCode Abandon(ExitCode code);
  // Creates the missing and damaged files anew, rebuilds them range by range, puts them on the
  // disk and checks them again: ExitOk, or the code of the failure, the files created deleted.
  ExitCode RebuildMissingFiles();
  // The sources, in the order of the file list.
  std::vector<Target*> Targets();
  bool FixFileNames();
  bool CreateMissingFiles();
  bool PrepareCoder();
  bool DeclareVolumes(uint32_t needed);
  bool ReserveBuffers();
  bool RebuildRange(uint64_t offset, uint32_t length);
  void DispatchGroup(TaskBatch& batch, uint32_t length);
  bool CheckRebuiltFiles();

  bool Noisy(Verbosity level) const { return verbosity_ >= level; }
  void Say(Verbosity level, const std::string& line) const;

  SetLock setLock_;  // held by a repair for the whole run; released last
  Verbosity verbosity_ = NoiseDefault;
  uint32_t memoryLimit_ = 0;  // -m, in bytes: the block buffers and the verdicts that wait
  uint32_t fileLimit_ = 0;    // -T
  std::string searchPath_;
  std::optional<WorkerPool> pool_;  // before all that give it work, so that it goes after them
  OpenFileIndex openFiles_;
  std::set<std::string> notVolumes_;  // named like volumes but no PAR 1.0 files, as ComparableName gives them
  V1RecoverySet set_{""};
  TargetFiles targetFiles_{openFiles_, searchPath_};  // puts the sources on disk; the record of what this run rebuilds
  RepairTally tally_;
  std::vector<const BlockSpan*> inputSpans_;
  std::vector<const BlockSpan*> outputSpans_;
  RsCoder<Gf8> coder_;
  uint64_t chunkSize_ = 0;
  InputGroups inputGroups_;
  uint32_t outputStride_ = 0;
  ByteBuffer outputBuffer_;
  uint64_t progress_ = 0;
  uint64_t totalWork_ = 0;
  std::optional<ProgressMeter> repairing_;
  // While the sources are checked, and again while the rebuilt files are: the verdicts that wait
  // for their file's digest. Last, so that it goes before everything its verdicts refer to.
  std::optional<PendingVerdicts> pendingVerdicts_;
};
