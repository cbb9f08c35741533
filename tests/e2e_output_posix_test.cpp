// What the program's output goes to on POSIX systems: a reader that stops reading does not stop
// the job.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/e2e_repair_set.h"
#include "tests/support/test_support.h"

namespace {

// A host that closes the pipe of the output once it has seen what it waits for (grep -q, head, a
// cancelled window): the repair goes on to its end, as with output to a full device.
TEST(Output, AReaderThatHasGoneDoesNotStopARepair) {
  TempDir dir;
  TestRecoverySet set(512, {{"a.dat", RandomBytes(5000, 51)}, {"b.dat", RandomBytes(900, 52)}});
  set.WriteAll(dir, "set", {3});
  Bytes damaged = set.file(0).data;
  damaged[1000] ^= 1;
  WriteFile(dir / "a.dat", damaged);
  // The reader of the output ends before the program starts.
  const std::string command = "cd '" + dir.path() +
                              "' && bash -c 'exec > >(exit 0); sleep 0.2; exec \"$0\" r set.par2' '" +
                              std::string(PAR2_BINARY) + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(dir / "a.dat"), set.file(0).data);
  EXPECT_EQ(RunPar2({"v", "set.par2"}, dir.path()).exitCode, 0);
}

}  // namespace
