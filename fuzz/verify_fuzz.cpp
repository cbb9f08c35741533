// The whole verification of a PAR 2.0 set: the input is the set's recovery file, which lies in a
// directory beside the protected files of the seed sets, so that a set close to a seed is checked
// against real data: loading, the checks of the set, the block index, the scan and the report.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "job/options.h"
#include "repair/repair_job.h"
#include "tests/support/test_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceStandardOutput();
  for (const SeedFile& seedFile : kSeedFiles) {
    Bytes content = RandomBytes(seedFile.size, seedFile.seed);
    WriteScratchFile(seedFile.name, content);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CommandOptions options;
  options.jobKind = JobVerify;
  options.formatVersion = FormatPar2;
  options.verbosity = NoiseVerbose;
  options.recoveryFileName = WriteScratchFile("set.par2", {data, size});
  options.memoryLimit = 16 << 20;
  RepairJob job;
  job.Run(options, false);
  return 0;
}
