#include "entry/entry.h"

#include "core/byte_buffer.h"
#include "core/platform.h"
#include "create/create_job.h"
#include "entry/banner.h"
#include "entry/command_line.h"
#include "job/exit_code.h"
#include "job/options.h"
#include "par1/v1_repair_job.h"
#include "repair/repair_job.h"

namespace {

// Each job is constructed here, run once and destroyed before its exit code is returned.
ExitCode RunCreate(const CommandOptions& options) {
  CreateJob job;
  return job.Run(options);
}
ExitCode RunPar2Check(const CommandOptions& options, bool repair) {
  RepairJob job;
  return job.Run(options, repair);
}
ExitCode RunPar1Check(const CommandOptions& options, bool repair) {
  V1RepairJob job;
  return job.Run(options, repair);
}

// Pairs without a job, such as JobCreate with FormatPar1 or JobNone with either format, leave the
// switch and end in ExitBadArguments.
ExitCode RunJob(const CommandOptions& options) {
  const bool repair = options.jobKind == JobRepair;
  switch (options.jobKind) {
    case JobCreate:
      if (options.formatVersion == FormatPar2) return RunCreate(options);
      break;
    case JobVerify:
    case JobRepair:
      if (options.formatVersion == FormatPar2) return RunPar2Check(options, repair);
      if (options.formatVersion == FormatPar1) return RunPar1Check(options, repair);
      break;
    default:
      break;
  }
  return ExitBadArguments;
}

}  // namespace

int RunEntry(int argc, char** argv) {
  platform::RaiseOpenFileLimit();
  CommandOptions options;
  ExitCode failure = ExitOk;
  if (!Parse(argc, argv, options, failure)) {
    if (failure != ExitBadArguments) return failure;
    PrintBanner();
    PrintUsage();
    return ExitBadArguments;
  }
  if (options.verbosity > NoiseSilence) PrintBanner();
  const ExitCode code = RunJob(options);
  // A run that failed after a buffer could not be had (a scan's window, a piece of a file being
  // hashed) failed for want of memory, whatever the code of the step that needed the buffer. A
  // verify that found the set repairable all the same did not fail: with more data seen it could
  // only have found more.
  const bool failed = code != ExitOk && code != ExitRepairable;
  return failed && BufferMemoryRanShort() ? ExitNoMemory : code;
}
