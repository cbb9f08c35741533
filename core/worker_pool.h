// WorkerPool spreads work over the CPUs this process may use; TaskBatch is one set of tasks handed
// to it, waited for as a whole. Threads are for speed alone: whatever the tasks compute must not
// depend on which thread runs them or in what order, and tasks never print. Everything a job
// prints stays on the job's own thread.
//
// The pool owns its threads (Workers() - 1 of them; the thread that waits on a batch works too), and
// joins them when destroyed. With one worker there is no thread at all and TaskBatch::Add runs its
// task at once. A batch refers to its pool and must be waited for before it is destroyed (the
// destructor waits). Several batches may be open at once; their tasks are taken oldest batch first,
// except that the tasks of a batch made to go ahead (the links of a chain that everything else waits
// for) are taken before all others. A worker out of tasks polls for the next for a few tens of
// microseconds before it sleeps, so that tasks queued one after another do not each cost a wake-up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TaskBatch;

class WorkerPool {
 public:
  // limit caps the workers; 0 means one per usable CPU.
  explicit WorkerPool(uint32_t limit = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The threads that compute a batch, the waiting thread included; at least 1.
  uint32_t Workers() const { return workers_; }
  bool Threaded() const { return workers_ > 1; }

  // Runs task(k) for k = 0 .. count - 1 on the workers and returns when all have run.
  void ForEach(uint32_t count, const std::function<void(uint32_t)>& task);

 private:
  friend class TaskBatch;

  // Queues the tasks in order under one lock, and wakes a sleeping worker for each task that no
  // polling worker will take.
  void Enqueue(TaskBatch& batch, std::vector<std::function<void()>> tasks);
  // Runs the batch's own queued tasks on the calling thread, then waits for those taken by others.
  void Finish(TaskBatch& batch);
  void Work();
  // Under the lock: the oldest open batch with a queued task, or null.
  TaskBatch* NextBatch();
  void RunOne(std::unique_lock<std::mutex>& lock, TaskBatch& batch);
  // Called with the lock held and nothing queued; polls for a task for a short while with the lock
  // released, and returns with it held again.
  void SpinForTask(std::unique_lock<std::mutex>& lock);

  uint32_t workers_ = 1;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::deque<TaskBatch*> open_;           // batches with queued tasks, oldest first
  bool stopping_ = false;                 // set by the destructor; the workers then return
  uint32_t spinning_ = 0;                 // workers polling for a task instead of waiting
  std::atomic<uint32_t> queuedCount_{0};  // tasks queued in all batches, for the spinning workers
  std::vector<std::thread> threads_;
};

class TaskBatch {
 public:
  enum Order { InTurn, Ahead };
  explicit TaskBatch(WorkerPool& pool, Order order = InTurn) : pool_(pool), ahead_(order == Ahead) {}
  ~TaskBatch() { Wait(); }
  TaskBatch(const TaskBatch&) = delete;
  TaskBatch& operator=(const TaskBatch&) = delete;

  // Queues task; without worker threads, runs it now.
  void Add(std::function<void()> task);
  // Queues the tasks in order, as Add does one by one, with one hand-off to the pool for all.
  void AddAll(std::vector<std::function<void()>> tasks);
  // Returns once every task added so far has run. The batch may be used again afterwards.
  void Wait();

 private:
  friend class WorkerPool;

  WorkerPool& pool_;
  const bool ahead_;
  std::deque<std::function<void()>> queued_;  // guarded by the pool's mutex
  uint32_t running_ = 0;                      // taken from the queue, not yet done
};
