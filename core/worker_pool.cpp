#include "core/worker_pool.h"

#include <algorithm>
#include <utility>

#include "core/platform.h"

WorkerPool::WorkerPool(uint32_t limit) {
  workers_ = platform::UsableCpuCount();
  if (limit > 0) workers_ = std::min(workers_, limit);
  for (uint32_t k = 1; k < workers_; ++k) {
    threads_.emplace_back([this](const std::stop_token& stop) { Work(stop); });
  }
}

// Each jthread asks its thread to stop and joins it; a thread waiting for work wakes at the request.
WorkerPool::~WorkerPool() { threads_.clear(); }

void WorkerPool::ForEach(uint32_t count, const std::function<void(uint32_t)>& task) {
  TaskBatch batch(*this);
  for (uint32_t k = 0; k < count; ++k) batch.Add([&task, k] { task(k); });
  batch.Wait();
}

void WorkerPool::Enqueue(TaskBatch& batch, std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (batch.queued_.empty() && std::find(open_.begin(), open_.end(), &batch) == open_.end()) {
      if (batch.ahead_) {
        open_.push_front(&batch);
      } else {
        open_.push_back(&batch);
      }
    }
    batch.queued_.push_back(std::move(task));
  }
  queued_.notify_one();
}

TaskBatch* WorkerPool::NextBatch() {
  while (!open_.empty() && open_.front()->queued_.empty()) open_.pop_front();
  return open_.empty() ? nullptr : open_.front();
}

void WorkerPool::RunOne(std::unique_lock<std::mutex>& lock, TaskBatch& batch) {
  std::function<void()> task = std::move(batch.queued_.front());
  batch.queued_.pop_front();
  ++batch.running_;
  lock.unlock();
  task();
  lock.lock();
  if (--batch.running_ == 0 && batch.queued_.empty()) finished_.notify_all();
}

void WorkerPool::Work(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  while (true) {
    queued_.wait(lock, stop, [this] { return NextBatch() != nullptr; });
    TaskBatch* batch = NextBatch();
    if (batch == nullptr) return;  // asked to stop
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
  if (!pool_.Threaded()) {
    task();
    return;
  }
  pool_.Enqueue(*this, std::move(task));
}

void TaskBatch::Wait() {
  if (pool_.Threaded()) pool_.Finish(*this);
}
