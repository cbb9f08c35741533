// TargetFiles puts a repair's files under their target names: it renames aside what holds a target
// name without being its file, renames complete copies into place, creates the missing files with
// the directories they need, and flushes, examines again and, when the repair fails, deletes what
// it created. Its record of what the run created, files and directories, is the one undo of a
// failed repair; files renamed aside or into place stay where they are whatever happens later,
// since they lose nothing.
//
// Every target lies below the set's directory, under its localName, and is reached one directory
// at a time without following links (LocalFile's ...Below calls). TargetFiles borrows the job's
// OpenFileIndex, which owns every file renamed or created here, the set's directory and the
// targets, which the job owns; one TargetFiles serves one run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/local_file.h"
#include "core/open_file_index.h"
#include "core/worker_pool.h"
#include "mend/target.h"

class TargetFiles {
 public:
  // directory is the set's directory, ending in the separator (empty for the current one); the job
  // gives it its value before the first call.
  TargetFiles(OpenFileIndex& openFiles, const std::string& directory) : openFiles_(openFiles), directory_(directory) {}
  TargetFiles(const TargetFiles&) = delete;
  TargetFiles& operator=(const TargetFiles&) = delete;

  // Two rounds over targets, in order. First every file that holds a target name without being its
  // complete copy (it is damaged, or holds another file's data) is renamed aside, to the first free
  // name of the target name, a dot and a number that the targets do not need (ComparableTargetNames).
  // Then every complete copy found under another name is renamed to its target name, its missing
  // directories made first, unless nameFree says that something took the name; that target is left
  // missing, which the creation of the missing files then reports. False when a rename or a
  // directory fails; its message is printed.
  bool PutInPlace(const std::vector<Target*>& targets, const std::function<bool(const Target&)>& nameFree);

  // Creates the file of target at its full length, its missing directories first, keeps it open
  // and records it among the created files. False when it cannot be created; its message is
  // printed. Where the system can, the file has no name until CommitCreated, so that a run that
  // dies before leaves no file of zeros under a protected name.
  bool Create(Target& target, uint64_t length);

  // The targets whose files this run created, in the order they were created or last ordered.
  const std::vector<Target*>& created() const { return created_; }
  void OrderCreatedByName();

  // Has a worker of pool ask the system to start writing the created files to the disk, so that
  // the flush at the end waits for less; nothing happens without worker threads, or while the
  // worker is still at it from the last call. The calls that flush, close or delete the files wait
  // for it first. The pool must outlive this.
  void StartWriteback(WorkerPool& pool);

  // Flushes every created file to disk, then gives each its name: a file appears under its name
  // only once it is whole. False at the first that fails (a name taken meanwhile included); its
  // message is printed.
  bool CommitCreated();

  // Flushes the names in the set's directory and in every directory of targets below it, whose
  // parents may hold new directories themselves. False at the first that fails; its message is
  // printed.
  bool SyncTargetDirectories(const std::vector<Target*>& targets) const;

  // Examines every created file again from disk, in the order of created(): closes it, forgets its
  // match, reopens it and has check(target, file) examine it; the file is closed afterwards. False
  // when a file cannot be reopened or check returns false; the others are examined all the same.
  bool RecheckCreated(const std::function<bool(Target&, LocalFile&)>& check);

  // The undo of a failed repair: deletes every created file that still exists and forgets it, then
  // removes the directories this run made, the deepest first; a directory that holds anything (a
  // file renamed into place, a file kept from a failed repair) stays.
  void RemoveCreated();

 private:
  // Makes the directories of localName below the set's directory that do not exist yet, one at a
  // time, and records those it made.
  bool MakeTargetDirectories(const std::string& localName);
  // True when file, named below the set's directory, is a symbolic link and local lies in another
  // directory than the link: moved there, a link by a relative path would lead elsewhere.
  bool LinkWouldLeadElsewhere(const LocalFile& file, const std::string& local) const;

  void SettleWriteback();

  OpenFileIndex& openFiles_;
  const std::string& directory_;
  std::vector<Target*> created_;
  std::vector<std::string> createdDirectories_;  // below directory_, in the order they were made
  // Whether a write-back is under way, and the task a worker runs it in.
  std::atomic<bool> writingBack_ = false;
  std::optional<TaskBatch> writeback_;
};
