#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "core/platform.h"
#include "core/worker_pool.h"

namespace {

TEST(WorkerPool, WorkersAreTheUsableCpusUnlessCapped) {
  const uint32_t cpus = platform::UsableCpuCount();
  EXPECT_GE(cpus, 1u);
  EXPECT_EQ(WorkerPool().Workers(), cpus);
  EXPECT_EQ(WorkerPool(1).Workers(), 1u);
  EXPECT_FALSE(WorkerPool(1).Threaded());
  EXPECT_EQ(WorkerPool(cpus + 5).Workers(), cpus);
}

TEST(WorkerPool, OneWorkerRunsEveryTaskAtOnceOnTheCallingThread) {
  WorkerPool pool(1);
  TaskBatch batch(pool);
  std::vector<int> order;
  const std::thread::id caller = std::this_thread::get_id();
  for (int k = 0; k < 3; ++k) {
    batch.Add([&order, k, caller] {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      order.push_back(k);
    });
    EXPECT_EQ(order.size(), size_t(k + 1));
  }
  batch.Wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(WorkerPool, EveryTaskOfEveryOpenBatchRunsOnceBeforeItsWaitReturns) {
  for (uint32_t limit : {1u, 2u, 4u, 0u}) {
    WorkerPool pool(limit);
    std::vector<std::atomic<int>> runs(2000);
    TaskBatch first(pool), second(pool);
    // The first batch's tasks one by one; the second's handed over in runs of every length.
    std::vector<std::function<void()>> run;
    for (uint32_t k = 0; k < 1000; ++k) {
      first.Add([&runs, k] { ++runs[k]; });
      run.push_back([&runs, k] { ++runs[1000 + k]; });
      if (run.size() == k % 37) {
        second.AddAll(std::move(run));
        run.clear();
      }
    }
    second.AddAll(std::move(run));
    second.Wait();
    for (uint32_t k = 1000; k < 2000; ++k) ASSERT_EQ(runs[k].load(), 1) << k;
    first.Wait();
    for (uint32_t k = 0; k < 1000; ++k) ASSERT_EQ(runs[k].load(), 1) << k;
    // A batch serves again after a wait.
    first.Add([&runs] { ++runs[0]; });
    first.Wait();
    EXPECT_EQ(runs[0].load(), 2);
    std::atomic<uint64_t> sum = 0;
    pool.ForEach(100, [&sum](uint32_t k) { sum += k; });
    EXPECT_EQ(sum.load(), 4950u);
  }
}

// Each pool is destroyed either at once, while its workers may still be starting, or after a
// batch, with every worker idle. A worker that misses the wake-up to stop hangs the destructor.
TEST(WorkerPool, EveryPoolComesDownWhetherItsWorkersAreStartingOrIdle) {
  for (int round = 0; round < 200; ++round) {
    WorkerPool pool;
    if (round % 2 == 1) continue;
    std::atomic<uint64_t> sum = 0;
    pool.ForEach(64, [&sum](uint32_t k) { sum += k; });
    ASSERT_EQ(sum.load(), 2016u) << round;
  }
}

}  // namespace
