#include "core/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/platform.h"

// A thread the system will not start (no memory for its stack, a limit on threads) only leaves
// the pool smaller: what the tasks compute does not depend on how many run them.
WorkerPool::WorkerPool(uint32_t limit) {
  uint32_t wanted = platform::UsableCpuCount();
  if (limit > 0) wanted = std::min(wanted, limit);
  try {
    while (threads_.size() + 1 < wanted) threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
  }
  workers_ = uint32_t(threads_.size()) + 1;
}

// The flag is set under the lock, so a worker either sees it before it waits or is woken from
// the wait. A plain condition variable, not a stop token: with MinGW's libstdc++ the stop token's
// wake-up could be lost, and a worker then held the lock forever while the pool was destroyed.
WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::ForEach(uint32_t count, const std::function<void(uint32_t)>& task) {
  TaskBatch batch(*this);
  std::vector<std::function<void()>> tasks;
  tasks.reserve(count);
  for (uint32_t k = 0; k < count; ++k) tasks.push_back([&task, k] { task(k); });
  batch.AddAll(std::move(tasks));  // one hand-off wakes every worker at once
  batch.Wait();
}

void WorkerPool::Enqueue(TaskBatch& batch, std::vector<std::function<void()>> tasks) {
  if (tasks.empty()) return;
  size_t wake = 0;
  {
    std::lock_guard lock(mutex_);
    if (batch.queued_.empty() && std::find(open_.begin(), open_.end(), &batch) == open_.end()) {
      if (batch.ahead_) {
        open_.push_front(&batch);
      } else {
        open_.push_back(&batch);
      }
    }
    for (std::function<void()>& task : tasks) batch.queued_.push_back(std::move(task));
    const uint32_t queued =
        queuedCount_.fetch_add(uint32_t(tasks.size()), std::memory_order_relaxed) + uint32_t(tasks.size());
    // A spinning worker takes one queued task, whichever Enqueue queued it; waking a sleeping one
    // for it would cost more than many a task.
    wake = queued > spinning_ ? std::min<size_t>(queued - spinning_, tasks.size()) : 0;
  }
  if (wake >= threads_.size()) {
    queued_.notify_all();
  } else {
    for (size_t k = 0; k < wake; ++k) queued_.notify_one();
  }
}

TaskBatch* WorkerPool::NextBatch() {
  while (!open_.empty() && open_.front()->queued_.empty()) open_.pop_front();
  return open_.empty() ? nullptr : open_.front();
}

void WorkerPool::RunOne(std::unique_lock<std::mutex>& lock, TaskBatch& batch) {
  std::function<void()> task = std::move(batch.queued_.front());
  batch.queued_.pop_front();
  queuedCount_.fetch_sub(1, std::memory_order_relaxed);
  ++batch.running_;
  lock.unlock();
  task();
  lock.lock();
  if (--batch.running_ == 0 && batch.queued_.empty()) finished_.notify_all();
}

// A worker that has just run out of tasks looks for the next one a little longer before it
// sleeps: a job that queues small tasks one after another then keeps it, where a sleeping worker
// costs the queuing thread a wake-up for each.
void WorkerPool::SpinForTask(std::unique_lock<std::mutex>& lock) {
  ++spinning_;
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  while (queuedCount_.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < until) {
  }
  lock.lock();
  --spinning_;
}

void WorkerPool::Work() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!stopping_ && NextBatch() == nullptr) SpinForTask(lock);
    queued_.wait(lock, [this] { return stopping_ || NextBatch() != nullptr; });
    TaskBatch* batch = NextBatch();
    if (batch == nullptr) return;  // stopping, and nothing is left to take
    RunOne(lock, *batch);
  }
}

void WorkerPool::Finish(TaskBatch& batch) {
  std::unique_lock lock(mutex_);
  while (!batch.queued_.empty()) RunOne(lock, batch);
  finished_.wait(lock, [&batch] { return batch.running_ == 0; });
  std::erase(open_, &batch);
}

void TaskBatch::Add(std::function<void()> task) {
  std::vector<std::function<void()>> one;
  one.push_back(std::move(task));
  AddAll(std::move(one));
}

void TaskBatch::AddAll(std::vector<std::function<void()>> tasks) {
  if (!pool_.Threaded()) {
    for (std::function<void()>& task : tasks) task();
    return;
  }
  pool_.Enqueue(*this, std::move(tasks));
}

void TaskBatch::Wait() {
  if (pool_.Threaded()) pool_.Finish(*this);
}
