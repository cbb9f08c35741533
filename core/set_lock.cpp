/*
 * Opens the chosen file at most once, tries its lock without waiting, blocks only if that reports
 * busy, and keeps the handle open until destruction.
 */
#include "core/set_lock.h"

#include "core/console.h"
#include "core/file_names.h"

SetLock::~SetLock() {
  if (handle_ != platform::kNoHandle) platform::Close(handle_);
}

void SetLock::Acquire(const std::string& indexFile, const std::string& namedFile, bool announce) {
  const std::string& name = IsRegularFile(indexFile) ? indexFile : namedFile;
  if (handle_ != platform::kNoHandle || platform::OpenForReading(name, handle_) != 0) return;
  // Success and failures other than busy both return here, so a file system without locks never
  // reaches the waiting call.
  if (!platform::IsBusy(platform::LockExclusive(handle_, false))) return;
  if (announce) PrintLine("Waiting for another repair of " + Quoted(NamePart(name)) + " to finish.");
  platform::LockExclusive(handle_, true);
}
