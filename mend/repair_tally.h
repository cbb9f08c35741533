// RepairTally counts what a verification found, file by file, and reports whether repair is needed
// and possible. Both repairs use it: PAR 2.0 counts its recovery data in blocks, PAR 1.0 in whole
// files, and the report names the unit it is given.
#pragma once

#include <cstdint>

#include "core/verbosity.h"
#include "mend/target.h"

// What the recovery data has to make up for, in units ("blocks" or "files").
struct RecoveryNeed {
  const char* unit;
  uint64_t lost = 0;       // units of data that must be computed
  uint64_t available = 0;  // recovery units at hand
  // PAR 2.0 also says how many of its data blocks were found, and how many recovery blocks there
  // are; a count of whole files does not.
  bool showsDataBlocks = false;
  uint64_t foundDataBlocks = 0;
  uint64_t dataBlockCount = 0;
};

struct RepairTally {
  uint32_t completeFileCount = 0;
  uint32_t misnamedFileCount = 0;
  uint32_t damagedFileCount = 0;
  uint32_t missingFileCount = 0;
  uint32_t blockedFileCount = 0;  // files whose name holds something the repair will not replace

  void Clear() { *this = RepairTally{}; }

  // Counts one protected file by its state; none stands for a file the set lists without details,
  // which counts as missing.
  void Count(const Target* target);

  // True when no file is misnamed, damaged or missing.
  bool AllCorrect() const { return misnamedFileCount == 0 && damagedFileCount == 0 && missingFileCount == 0; }

  // Prints whether repair is needed and possible, with the counts behind it, at the noise levels
  // of each line. False when repair is needed and not possible: too little recovery data, or a
  // file that cannot be put under its own name.
  bool Report(const RecoveryNeed& need, Verbosity verbosity) const;

 private:
  // The counts behind the verdict, shown at the default noise level.
  void ReportCounts(const RecoveryNeed& need) const;
};
