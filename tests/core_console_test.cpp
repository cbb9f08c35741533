#include "core/console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What is printed while output is held is written by the hold alone, each stream's text in the
// order printed, and printing writes at once again when the hold is lifted.
TEST(HeldOutput, KeepsBothStreamsUntilWritten) {
  HeldOutput hold;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  HoldOutput(&hold);
  PrintLine("first");
  PrintError("failed");
  PrintProgress("Scanning: ", 125);
  PrintText("last");
  HoldOutput(nullptr);
  PrintLine("after");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "after\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  hold.Write();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "first\nScanning: 12.5%\rlast");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed\n");
}

}  // namespace
