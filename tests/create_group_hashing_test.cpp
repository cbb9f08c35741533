#include "create/group_hashing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Opened once; a run waiting on it gives up after a while, so that a fault fails the test rather
// than hanging it.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  bool WaitOpen() {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, 10s, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Each source's runs come in the order queued and one at a time, whatever the other sources do.
TEST(GroupHashing, RunsOfASourceComeInTurn) {
  WorkerPool pool(4);
  GroupHashing hashing(pool, 2, 0, nullptr);
  std::vector<int> order[2];
  std::atomic<int> running[2] = {0, 0};
  std::atomic<bool> overlapped = false;
  for (int group = 0; group < 20; ++group) {
    std::vector<GroupHashing::Run> runs;
    for (uint32_t source = 0; source < 2; ++source) {
      runs.push_back({source, [&, source, group] {
                        if (running[source]++ != 0) overlapped = true;
                        std::this_thread::sleep_for(1ms);
                        order[source].push_back(group);
                        --running[source];
                      }});
    }
    hashing.Queue(std::move(runs));
  }
  hashing.Wait();
  EXPECT_FALSE(overlapped);
  for (const auto& runs : order) {
    ASSERT_EQ(runs.size(), 20u);
    for (int group = 0; group < 20; ++group) EXPECT_EQ(runs[group], group);
  }
}

// A source's run in a later group does not wait for another source's run still going in an
// earlier one, unless the file limit allows only one source at a time.
TEST(GroupHashing, SourcesAreHashedSideBySideWithinTheFileLimit) {
  if (!WorkerPool(2).Threaded()) GTEST_SKIP() << "one CPU: no worker threads";
  for (uint32_t fileLimit : {0u, 2u, 1u}) {
    SCOPED_TRACE(fileLimit);
    WorkerPool pool(4);
    GroupHashing hashing(pool, 2, fileLimit, nullptr);
    Gate secondStarted;
    std::atomic<bool> firstSawSecond = false;
    std::atomic<bool> firstDone = false;
    std::atomic<bool> secondAfterFirst = false;
    hashing.Queue({{0, [&] {
                      if (fileLimit == 1) {
                        std::this_thread::sleep_for(20ms);
                      } else {
                        firstSawSecond = secondStarted.WaitOpen();
                      }
                      firstDone = true;
                    }}});
    hashing.Queue({{1, [&] {
                      secondAfterFirst = firstDone.load();
                      secondStarted.Open();
                    }}});
    hashing.Wait();
    EXPECT_EQ(firstSawSecond, fileLimit != 1);
    EXPECT_EQ(secondAfterFirst, fileLimit == 1);
  }
}

// Two groups read into the two halves, the first one's hashing held up by a gate: the reading
// comes back to the first half.
struct TwoGroups {
  explicit TwoGroups(WorkerPool& pool) : batch(pool) {
    EXPECT_TRUE(groups.Allocate(pool, 64 << 20, 0, 1, 4096, 1000));
    EXPECT_TRUE(groups.Overlapped());
  }
  void Read(GroupHashing& hashing, uint32_t source, uint8_t fill, std::function<void(const uint8_t*)> hash) {
    const uint8_t* bytes = groups.NextSlot();
    std::memset(groups.NextSlot(), fill, 4096);
    groups.Add(0);
    hashing.Queue({{source, [bytes, hash] { hash(bytes); }}});
    groups.Queued(batch);
  }
  TaskBatch batch;
  InputGroups groups;
};

// With room under the cap the reading goes on in a lent buffer, and the group's own bytes stay as
// they were until its hashing is done; they then go back to the trail buffers.
TEST(GroupHashing, ReadingGoesOnInALentHalfWhileAGroupIsHashed) {
  if (!WorkerPool(2).Threaded()) GTEST_SKIP() << "one CPU: no worker threads";
  WorkerPool pool(4);
  TrailBuffers trail(1 << 30);
  GroupHashing hashing(pool, 2, 0, &trail);
  TwoGroups two(pool);
  Gate hashMayGo;
  std::atomic<uint8_t> seen = 0;
  std::atomic<bool> done = false;
  const uint8_t* firstHalf = two.groups.NextSlot();
  two.Read(hashing, 0, 0xA1, [&](const uint8_t* bytes) {
    hashMayGo.WaitOpen();
    seen = bytes[4095];
    done = true;
  });
  two.Read(hashing, 1, 0xB2, [](const uint8_t*) {});
  hashing.FreeReadHalf(two.groups);
  EXPECT_FALSE(done);
  std::memset(two.groups.NextSlot(), 0xEE, 4096);
  hashMayGo.Open();
  hashing.Wait();
  EXPECT_EQ(seen, 0xA1);
  EXPECT_EQ(trail.MostLent(), two.groups.HalfBytes());
  // The group's buffer came back, and is lent again.
  EXPECT_EQ(trail.Lend(two.groups.HalfBytes(), [] { return true; }).get(), firstHalf);
}

// Without trail buffers, or with a cap below one half, the reading waits for the group's hashing.
TEST(GroupHashing, WithoutRoomToLendTheReadingWaitsForTheHashing) {
  if (!WorkerPool(2).Threaded()) GTEST_SKIP() << "one CPU: no worker threads";
  for (uint64_t cap : {uint64_t{0}, uint64_t{4096}}) {
    SCOPED_TRACE(cap);
    WorkerPool pool(4);
    TrailBuffers trail(cap);
    GroupHashing hashing(pool, 2, 0, cap == 0 ? nullptr : &trail);
    TwoGroups two(pool);
    std::atomic<bool> done = false;
    two.Read(hashing, 0, 0xA1, [&](const uint8_t*) {
      std::this_thread::sleep_for(50ms);
      done = true;
    });
    two.Read(hashing, 1, 0xB2, [](const uint8_t*) {});
    hashing.FreeReadHalf(two.groups);
    EXPECT_TRUE(done);
    EXPECT_EQ(trail.MostLent(), 0u);
  }
}

}  // namespace
