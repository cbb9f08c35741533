/*
 * Sorts protected files into counts by their state, then turns those counts and the recovery need
 * into printed lines and one verdict. Count has to see every protected file before Report runs,
 * since Report only reads the counts. Report asks in turn whether anything is wrong, whether the
 * recovery data suffices and whether a name is blocked, and the first answer that settles the
 * matter ends it.
 */
#include "mend/repair_tally.h"

#include <string>

#include "core/console.h"

void RepairTally::Count(const Target* target) {
  // Counted on top of the state below, so a blocked file also adds to one of the other four
  // counts.
  if (target && target->targetBlocked) ++blockedFileCount;
  if (!target) {
    ++missingFileCount;
  } else if (target->matchedFile) {
    // A complete copy elsewhere makes the file misnamed even when a damaged file holds its name;
    // that damaged file is then not counted.
    ++(target->matchedFile == target->targetFile ? completeFileCount : misnamedFileCount);
  } else {
    ++(target->targetExists ? damagedFileCount : missingFileCount);
  }
}

namespace {

// " recovery blocks" or " recovery files".
std::string Units(const RecoveryNeed& need) { return std::string(" recovery ") + need.unit; }

bool ReportNotPossible(bool quiet, const std::string& reason) {
  if (quiet) {
    PrintLine("Repair is not possible.");
    PrintLine(reason);
  }
  return false;
}

void ReportUse(const RecoveryNeed& need) {
  if (need.available > need.lost) {
    PrintLine("You have an excess of " + std::to_string(need.available - need.lost) + Units(need) + ".");
  }
  // With 10 available and 7 lost, the lines name an excess of 3 and a use of 7; with none lost, an
  // excess of 10 and no use.
  if (need.lost > 0) {
    PrintLine(std::to_string(need.lost) + Units(need) + " will be used to repair.");
  } else if (need.available > 0) {
    PrintLine("None of the" + Units(need) + " will be used for the repair.");
  }
}

}  // namespace

void RepairTally::ReportCounts(const RecoveryNeed& need) const {
  if (misnamedFileCount) PrintLine(std::to_string(misnamedFileCount) + " file(s) have the wrong name.");
  if (missingFileCount) PrintLine(std::to_string(missingFileCount) + " file(s) are missing.");
  if (damagedFileCount) PrintLine(std::to_string(damagedFileCount) + " file(s) exist but are damaged.");
  if (completeFileCount) PrintLine(std::to_string(completeFileCount) + " file(s) are ok.");
  if (!need.showsDataBlocks) return;
  PrintLine("You have " + std::to_string(need.foundDataBlocks) + " out of " + std::to_string(need.dataBlockCount) +
            " data blocks available.");
  if (need.available > 0) PrintLine("You have " + std::to_string(need.available) + Units(need) + " available.");
}

bool RepairTally::Report(const RecoveryNeed& need, Verbosity verbosity) const {
  const bool quiet = verbosity >= NoiseQuiet;
  const bool normal = verbosity >= NoiseDefault;
  if (AllCorrect()) {
    if (quiet) PrintLine("All files are correct, repair is not required.");
    return true;
  }
  if (quiet) PrintLine("Repair is required.");
  if (normal) ReportCounts(need);
  // Equal numbers are enough, and misnamed files alone lose nothing, so they pass without any
  // recovery data. With 12 lost and 9 available, 3 more are asked for.
  if (need.available < need.lost) {
    return ReportNotPossible(quiet, "You need " + std::to_string(need.lost - need.available) + " more" + Units(need) +
                                        " to be able to repair.");
  }
  // A name held by a directory, a dangling link or the like is never replaced, so the file could
  // not be put there, however much recovery data there is.
  if (blockedFileCount > 0) {
    return ReportNotPossible(quiet,
                             std::to_string(blockedFileCount) + " file(s) cannot be created under their own names.");
  }
  if (quiet) PrintLine("Repair is possible.");
  if (normal) ReportUse(need);
  return true;
}
