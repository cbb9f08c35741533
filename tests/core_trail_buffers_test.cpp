#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/trail_buffers.h"

namespace {

const auto kNever = [] { return false; };

TEST(TrailBuffers, LendsUpToTheCapAndReusesWhatComesBack) {
  TrailBuffers trail(3000);
  ByteBuffer first = trail.Lend(1000, kNever);
  ByteBuffer second = trail.Lend(1000, kNever);
  ByteBuffer third = trail.Lend(1000, kNever);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(trail.MostLent(), 3000u);
  // Full: a fourth is given up at once.
  EXPECT_FALSE(trail.Lend(1000, [] { return true; }));
  uint8_t* back = second.get();
  trail.GiveBack(std::move(second), 1000);
  ByteBuffer again = trail.Lend(1000, kNever);
  EXPECT_EQ(again.get(), back);
  EXPECT_EQ(trail.MostLent(), 3000u);
}

TEST(TrailBuffers, ACapBelowOneBufferLendsNone) {
  TrailBuffers trail(999);
  EXPECT_FALSE(trail.Lend(1000, kNever));
  EXPECT_EQ(trail.MostLent(), 0u);
}

// Buffers kept for reuse count against the cap: one of another size makes room for itself by
// dropping them.
TEST(TrailBuffers, KeptBuffersOfAnotherSizeGiveWay) {
  TrailBuffers trail(2000);
  ByteBuffer small = trail.Lend(1000, kNever);
  ByteBuffer other = trail.Lend(1000, kNever);
  trail.GiveBack(std::move(small), 1000);
  trail.GiveBack(std::move(other), 1000);
  EXPECT_TRUE(trail.Lend(2000, kNever));
}

// A Lend that waits for room goes on when a buffer comes back, and gives up when woken with its
// reason to stop.
TEST(TrailBuffers, AWaitingLendEndsOnAGiveBackOrAWake) {
  TrailBuffers trail(1000);
  ByteBuffer held = trail.Lend(1000, kNever);
  std::thread giver([&] { trail.GiveBack(std::move(held), 1000); });
  EXPECT_TRUE(trail.Lend(1000, kNever));
  giver.join();

  std::atomic<bool> stop = false;
  std::thread waker([&] {
    stop = true;
    trail.Wake();
  });
  EXPECT_FALSE(trail.Lend(1000, [&] { return stop.load(); }));
  waker.join();
}

}  // namespace
