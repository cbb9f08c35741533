#include <gtest/gtest.h>

#include "core/digests_ahead.h"
#include "core/md5.h"
#include "core/worker_pool.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint32_t kWindow = 70000;

Md5Digest DigestOfWindow(const Bytes& data, uint64_t k) { return Md5Of({data.data() + k * kWindow, kWindow}); }

// Every window is taken in order, whether a worker or the taker computes it, with workers and
// without (where queuing computes at once).
TEST(DigestsAhead, TakesEveryQueuedWindowInOrder) {
  Bytes data = RandomBytes(40 * kWindow, 1);
  for (uint32_t workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    WorkerPool pool(workers);
    DigestsAhead ahead(pool);
    ahead.Queue(1000, data.data(), kWindow, 20);
    ahead.Queue(1000 + 20 * kWindow, data.data() + 20 * kWindow, kWindow, 20);
    for (uint64_t k = 0; k < 40; ++k) {
      Md5Digest digest;
      ASSERT_TRUE(ahead.Take(1000 + k * kWindow, digest));
      EXPECT_EQ(digest, DigestOfWindow(data, k));
    }
    Md5Digest digest;
    EXPECT_FALSE(ahead.Take(1000 + 40 * kWindow, digest));
  }
}

// An offset off the queued windows is not one of them; the windows before it are given up, those
// after it are still there, until they are dropped or settled.
TEST(DigestsAhead, PassedDroppedAndSettledWindowsAreGone) {
  Bytes data = RandomBytes(10 * kWindow, 2);
  WorkerPool pool(4);
  DigestsAhead ahead(pool);
  ahead.Queue(0, data.data(), kWindow, 10);
  Md5Digest digest;
  EXPECT_FALSE(ahead.Take(2 * kWindow + 5, digest));
  EXPECT_FALSE(ahead.Take(2 * kWindow, digest));
  ASSERT_TRUE(ahead.Take(3 * kWindow, digest));
  EXPECT_EQ(digest, DigestOfWindow(data, 3));
  ahead.Drop();
  EXPECT_FALSE(ahead.Take(4 * kWindow, digest));
  ahead.Settle();
  ahead.Queue(0, data.data(), kWindow, 2);
  ASSERT_TRUE(ahead.Take(kWindow, digest));
  EXPECT_EQ(digest, DigestOfWindow(data, 1));
}

}  // namespace
