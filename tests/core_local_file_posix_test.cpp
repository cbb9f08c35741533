#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "core/local_file.h"
#include "tests/support/test_support.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(LocalFileLimits, CreateThatCannotFitFailsAndRemovesTheFile) {
  TempDir dir;
  // A file size limit stands in for a full disk: reserving past it fails like a full disk does.
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 1 << 20;
  setrlimit(RLIMIT_FSIZE, &small);
  LocalFile file;
  CaptureStderr();
  bool created = file.Create(dir / "huge", 8 << 20);
  std::string err = GetCapturedStderr();
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(created);
  EXPECT_EQ(err, "Could not set size of \"" + (dir / "huge") + "\": File too large\n");
  EXPECT_FALSE(FileExists(dir / "huge"));
  EXPECT_FALSE(file.isOpen());
}

}  // namespace
