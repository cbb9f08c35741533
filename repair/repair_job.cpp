// The driver of the verify and repair job: the phases in their fixed order, the headings between
// them, and the exit code of every way of stopping.
#include "repair/repair_job.h"

#include <algorithm>
#include <string>

#include "core/console.h"
#include "core/file_names.h"
#include "repair/set_file_names.h"

namespace {

void PrintHeading(const std::string& heading) {
  PrintLine("");
  PrintLine(heading);
  PrintLine("");
}

}  // namespace

RepairJob::RepairJob() = default;
RepairJob::~RepairJob() = default;

ExitCode RepairJob::Run(const CommandOptions& options, bool repair) {
  verbosity_ = options.verbosity;
  memoryLimit_ = options.memoryLimit;
  fileLimit_ = options.fileThreadLimit;
  pool_.emplace(options.threadLimit);
  std::string recoveryName;
  SplitPath(options.recoveryFileName, recoveryDir_, recoveryName);
  if (repair) {
    const std::string base = recoveryDir_ + RecoverySetBaseName(recoveryName);
    setLock_.Acquire({base + ".par2", base + ".PAR2"}, options.recoveryFileName, verbosity_ >= NoiseQuiet);
  }
  packetChecks_.emplace(*pool_);
  if (!ReadPacketFile(recoveryDir_ + recoveryName) || !ReadSiblingFiles(options.recoveryFileName) ||
      !ReadNamedRecoveryFiles(options.listedFiles)) {
    return ExitStepFailed;
  }
  packetChecks_.reset();
  if (verbosity_ >= NoiseDefault) PrintLine("");
  if (!ValidateSet()) return ExitNoMainPacket;
  if (!BuildFileTable() || !AssignBlockSlots() || !BuildBlockIndex() || !PrepareWindow()) return ExitStepFailed;
  if (verbosity_ >= NoiseDefault) PrintHeading("Verifying source files:");
  if (!CheckTargetFiles()) return ExitFileError;
  if (!SetIsComplete()) {
    if (verbosity_ >= NoiseDefault) PrintHeading("Scanning extra files:");
    if (!ScanExtraFiles(options.listedFiles) || !ScanAsideCopies()) return ExitStepFailed;
  }
  TallyResults();
  if (verbosity_ >= NoiseQuiet) PrintLine("");
  if (!ReportResults()) return ExitUnrepairable;
  if (SetIsComplete()) return ExitOk;
  if (!repair) return ExitRepairable;
  return Repair();
}

// Moves files into place and, if that does not complete the set, rebuilds what is missing.
ExitCode RepairJob::Repair() {
  if (verbosity_ >= NoiseQuiet) PrintLine("");
  if (!PutFilesInPlace()) {
    targetFiles_.RemoveCreated();
    return ExitFileError;
  }
  if (!SetIsComplete()) {
    ExitCode failure = ExitOk;
    if (!RebuildMissing(failure)) return failure;
  }
  if (!SetIsComplete()) {
    PrintError("Repair Failed.");
    return ExitRepairFailed;
  }
  if (!targetFiles_.SyncTargetDirectories(targets_)) return ExitFileError;
  if (verbosity_ >= NoiseQuiet) {
    PrintLine("");
    PrintLine("Repair complete.");
  }
  return ExitOk;
}

bool RepairJob::AbandonRepair() {
  targetFiles_.RemoveCreated();
  return false;
}

// Creates the missing files, rebuilds their contents chunk by chunk, puts them on the disk and
// checks them again. On any failure the files created so far are deleted, so that no file of
// zeros is left under a protected name; failure tells the exit code.
bool RepairJob::RebuildMissing(ExitCode& failure) {
  failure = ExitFileError;
  if (!CreateMissingTargets()) return AbandonRepair();
  if (!SetUpDecoder()) return AbandonRepair();
  if (verbosity_ >= NoiseQuiet) PrintLine("");
  if (!AllocateWorkBuffers()) {
    failure = ExitNoMemory;
    return AbandonRepair();
  }
  bytesDone_ = 0;
  bytesTotal_ = blockSize_ * dataBlockCount_ * std::max<uint64_t>(lostBlockCount_, 1);
  rebuildProgress_.emplace(lostBlockCount_ > 0 ? "Repairing: " : "Processing: ", bytesTotal_,
                           verbosity_ >= NoiseDefault);
  for (uint64_t offset = 0; offset < blockSize_;) {
    uint32_t length = uint32_t(std::min(chunkSize_, blockSize_ - offset));
    if (!RebuildChunk(offset, length)) return AbandonRepair();
    offset += length;
  }
  if (!targetFiles_.CommitCreated()) return AbandonRepair();
  // The rebuild's buffers go before the recheck, whose scans may hold buffers of their own.
  resultBuffer_.reset();
  readGroups_ = InputGroups();
  if (verbosity_ >= NoiseQuiet) PrintHeading("Verifying repaired files:");
  if (!RecheckRepairedFiles()) return AbandonRepair();
  return true;
}
