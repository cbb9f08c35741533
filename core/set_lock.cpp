#include "core/set_lock.h"

#include <algorithm>

#include "core/console.h"
#include "core/file_names.h"

SetLock::~SetLock() {
  if (handle_ != platform::kNoHandle) platform::Close(handle_);
}

void SetLock::Acquire(const std::vector<std::string>& indexFiles, const std::string& namedFile, bool announce) {
  auto index = std::find_if(indexFiles.begin(), indexFiles.end(), IsRegularFile);
  // Where letter case does not count, the first spelling tried may name the file; FullFileName
  // gives it as it is on disk.
  const std::string name = index != indexFiles.end() ? FullFileName(*index) : namedFile;
  if (handle_ != platform::kNoHandle || platform::OpenForReading(name, handle_) != 0) return;
  if (!platform::IsBusy(platform::LockExclusive(handle_, false))) return;
  if (announce) PrintLine("Waiting for another repair of " + Quoted(NamePart(name)) + " to finish.");
  platform::LockExclusive(handle_, true);
}
