#include "create/group_hashing.h"

#include <utility>

GroupHashing::GroupHashing(WorkerPool& pool, uint32_t sourceCount, uint32_t fileLimit, TrailBuffers* trail)
    : fileLimit_(fileLimit), trail_(trail), chains_(sourceCount), batch_(pool, TaskBatch::Ahead) {}

uint32_t GroupHashing::IdleSources(const std::vector<Run>& runs) const {
  uint32_t idle = 0;
  for (const Run& run : runs) idle += !chains_[run.source].busy;
  return idle;
}

void GroupHashing::Queue(std::vector<Run> runs) {
  beforeLast_ = std::move(last_);
  last_ = std::make_shared<Group>();
  std::vector<uint32_t> starting;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return fileLimit_ == 0 || busyChains_ + IdleSources(runs) <= fileLimit_; });
    last_->runsLeft = uint32_t(runs.size());
    for (Run& run : runs) {
      Chain& chain = chains_[run.source];
      chain.runs.push_back({std::move(run.hash), last_});
      if (chain.busy) continue;
      chain.busy = true;
      ++busyChains_;
      starting.push_back(run.source);
    }
  }
  // Outside the lock: without worker threads a task runs as it is added.
  for (uint32_t source : starting) batch_.Add([this, source] { Drain(source); });
}

// One task drains a source's chain at a time, and goes on while runs are queued behind it.
void GroupHashing::Drain(uint32_t source) {
  Chain& chain = chains_[source];
  std::unique_lock lock(mutex_);
  while (!chain.runs.empty()) {
    QueuedRun run = std::move(chain.runs.front());
    chain.runs.pop_front();
    lock.unlock();
    run.hash();
    RunDone(*run.group);
    lock.lock();
  }
  chain.busy = false;
  --busyChains_;
  lock.unlock();
  changed_.notify_all();
}

void GroupHashing::RunDone(Group& group) {
  ByteBuffer held;
  {
    std::lock_guard lock(mutex_);
    if (--group.runsLeft == 0) held = std::move(group.held);
  }
  changed_.notify_all();
  if (!trail_) return;
  if (held) trail_->GiveBack(std::move(held), group.heldBytes);
  trail_->Wake();  // a reading thread may wait to lend while this group is hashed
}

bool GroupHashing::Hashed(const Group& group) {
  std::lock_guard lock(mutex_);
  return group.runsLeft == 0;
}

void GroupHashing::FreeReadHalf(InputGroups& groups) {
  // With one half the next group is read where the group just queued lies.
  if (!groups.Overlapped()) return Wait();
  const std::shared_ptr<Group> group = std::move(beforeLast_);
  if (!group || Hashed(*group)) return;
  if (trail_) {
    const uint64_t bytes = groups.HalfBytes();
    ByteBuffer fresh = trail_->Lend(bytes, [&] { return Hashed(*group); });
    if (fresh) {
      ByteBuffer held = groups.SwapReadHalf(std::move(fresh));
      std::unique_lock lock(mutex_);
      if (group->runsLeft > 0) {
        group->held = std::move(held);
        group->heldBytes = bytes;
        return;
      }
      lock.unlock();
      trail_->GiveBack(std::move(held), bytes);
      return;
    }
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return group->runsLeft == 0; });
}

void GroupHashing::Wait() { batch_.Wait(); }
