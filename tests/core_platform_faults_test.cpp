#include "core/platform_faults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "core/local_file.h"
#include "core/system_error.h"
#include "tests/support/test_support.h"

namespace {

using platform::FaultCall;

class PlatformFaultsTest : public testing::Test {
 protected:
  // The armed fault outlives the test object, so it is cleared here, even when an ASSERT ends a
  // test early.
  ~PlatformFaultsTest() override { platform::ArmFault(FaultCall::Delete, 0, 0); }
};

TEST_F(PlatformFaultsTest, OnlyTheNthCallOfTheArmedKindFails) {
  platform::ArmFault(FaultCall::Write, 3, ENOSPC);
  // A Read does not use up the count: the third Write fails, and the fourth succeeds again.
  EXPECT_EQ(platform::InjectedFault(FaultCall::Read), 0);
  EXPECT_EQ(platform::InjectedFault(FaultCall::Write), 0);
  EXPECT_EQ(platform::InjectedFault(FaultCall::Write), 0);
  EXPECT_FALSE(platform::FaultFired());
  EXPECT_EQ(platform::InjectedFault(FaultCall::Write), ENOSPC);
  EXPECT_TRUE(platform::FaultFired());
  EXPECT_EQ(platform::InjectedFault(FaultCall::Write), 0);
}

TEST_F(PlatformFaultsTest, ExactlyOneOfManyThreadsMeetsTheFault) {
  // The threads make 8 x 200 = 1600 calls, well past the 500th, so exactly one must see EIO
  // however they interleave.
  platform::ArmFault(FaultCall::Read, 500, EIO);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) failures += platform::InjectedFault(FaultCall::Read) == EIO;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 1);
}

// The fault takes the path of a real failure: the file's own message, with the system's text.
TEST_F(PlatformFaultsTest, AFailingWriteIsReportedLikeARealOne) {
  TempDir dir;
  LocalFile file;
  ASSERT_TRUE(file.Create(dir / "out", 0));
  // The disk is full: ENOSPC, or ERROR_DISK_FULL (112) on Windows, in the words of the system.
  const int diskFull = kWindows ? 112 : ENOSPC;
  const std::string text = kWindows ? SystemErrorText(112) : "No space left on device";
  // Armed after Create, so that the first Write passes and the second fails.
  platform::ArmFault(FaultCall::Write, 2, diskFull);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  EXPECT_TRUE(file.Write(0, bytes));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(file.Write(4, bytes));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Could not write 4 bytes to \"" + dir / "out" + "\" at offset 4: " + text + "\n");
  // The failed write must not count towards the size, which stays at the first 4 bytes.
  EXPECT_EQ(file.size(), 4u);
}

// A new file whose size cannot be set is deleted again; when the delete fails as well, it says so
// rather than leave an empty file under the name unannounced.
TEST_F(PlatformFaultsTest, ANewFileWhoseSizeCannotBeSetIsDeletedOrReported) {
  const int diskFull = kWindows ? 112 : ENOSPC;
  const std::string text = kWindows ? SystemErrorText(112) : "No space left on device";
  for (bool deleteFails : {false, true}) {
    SCOPED_TRACE(deleteFails ? "the delete fails" : "the delete works");
    TempDir dir;
    // Armed from within the failing call, which then fails with the error armed last.
    void (*failDelete)() = [] { platform::ArmFault(FaultCall::Delete, 1, kWindows ? 112 : ENOSPC); };
    platform::ArmFault(FaultCall::Reserve, 1, diskFull, deleteFails ? failDelete : nullptr);
    LocalFile file;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(file.Create(dir / "new.dat", 100));
    std::string expected = "Could not set size of \"" + dir / "new.dat" + "\": " + text + "\n";
    if (deleteFails) expected += "Cannot delete " + dir / "new.dat" + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    EXPECT_EQ(FileExists(dir / "new.dat"), deleteFails);
  }
}

}  // namespace
