// The lock that lets one repair of a recovery set run at a time: an advisory lock on the set's
// main recovery file, taken before the run reads anything and held until the job ends, so that a
// second repair of the set waits and then verifies afresh what the first one left. The main file
// is the set's index file when it exists, so that repairs started from different files of one set
// still exclude each other, else the file named on the command line. Verification takes no lock.
// The object owns the handle that holds the lock.
#pragma once

#include <string>
#include <vector>

#include "core/platform.h"

class SetLock {
 public:
  SetLock() = default;
  ~SetLock();
  SetLock(const SetLock&) = delete;
  SetLock& operator=(const SetLock&) = delete;

  // Takes the lock on the first of indexFiles (the spellings the set's index file may have) that
  // is a plain file, or on namedFile when none is, waiting while another run holds it; when it must
  // wait and announce is true, says so once on standard output. A file that cannot be opened or
  // locked (a missing file, a file system without locks) leaves the run unlocked, as it would be
  // anyway.
  void Acquire(const std::vector<std::string>& indexFiles, const std::string& namedFile, bool announce);

 private:
  platform::FileHandle handle_ = platform::kNoHandle;
};
