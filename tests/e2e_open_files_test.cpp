#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace {

// A set with more volumes than the soft open-file limit is created and verified: the program
// raises its own limit, since every volume stays open while it is written or read.
TEST(OpenFileLimit, MoreVolumesThanTheSoftLimitAllows) {
  if (kWindows) GTEST_SKIP() << "Windows has no small limit on open files";
  TempDir dir;
  WriteFile(dir / "a.dat", RandomBytes(40000, 1));
  const std::string par2 = Par2Path();
  RunResult create =
      RunProgram("/bin/sh", {"-c", "ulimit -S -n 32 && exec " + par2 + " c -q -q -u -n60 -c60 set a.dat"}, dir.path());
  ASSERT_EQ(create.exitCode, 0) << create.err;
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 62u);  // the source, the index and 60 volumes
  RunResult verify = RunProgram("/bin/sh", {"-c", "ulimit -S -n 32 && exec " + par2 + " v -q -q set.par2"}, dir.path());
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
}

}  // namespace
