// Directory trees on every platform: sets whose stored names hold paths, created from a directory
// named on the command line, verified and repaired from the set's directory and from elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/platform.h"
#include "tests/e2e_repair_set.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

// A path written with '/' in the system's own spelling.
std::string Local(std::string path) {
  std::replace(path.begin(), path.end(), '/', platform::kSeparator);
  return path;
}

// Every entry below root, sorted, in the '/' spelling, directories with a trailing '/'.
Names TreeIn(const std::string& root) {
  Names names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).generic_string();
    if (entry.is_directory()) name += "/";
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Canonical(const TempDir& dir) { return fs::canonical(dir.path()).string(); }

// The same tree, two levels deep, for every round trip.
void WriteTree(const std::string& top) {
  fs::create_directories(Local(top + "/sub/deep"));
  WriteFile(Local(top + "/a.dat"), RandomBytes(3000, 1));
  WriteFile(Local(top + "/sub/b.dat"), RandomBytes(2000, 2));
  WriteFile(Local(top + "/sub/deep/c.dat"), RandomBytes(1000, 3));
}

// Creation, verification and repair of a tree, once run from the set's directory with relative
// names and once from another directory with full paths: both store, find and mend the same paths.
TEST(DirectoryTree, CreateVerifyDamageRepairFromTheSetsDirectoryAndFromElsewhere) {
  for (bool fromElsewhere : {false, true}) {
    SCOPED_TRACE(fromElsewhere ? "from elsewhere" : "from the set's directory");
    TempDir dir;
    TempDir elsewhere;
    const std::string root = Canonical(dir);
    WriteTree(root + "/top");
    const std::string cwd = fromElsewhere ? elsewhere.path() : dir.path();
    const std::string at = fromElsewhere ? root + platform::kSeparator : "";
    RunResult create = RunPar2({"c", "-s500", "-c8", at + "set.par2", at + "top"}, cwd);
    ASSERT_EQ(create.exitCode, 0) << create.out << create.err;
    EXPECT_TRUE(Has(create.out, "Opening: top/a.dat\nOpening: top/sub/b.dat\nOpening: top/sub/deep/c.dat\n"))
        << create.out;
    RunResult verify = RunPar2({"v", at + "set.par2"}, cwd);
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
    EXPECT_TRUE(Has(verify.out, "Target: \"" + Local("top/sub/deep/c.dat") + "\" - found.\n")) << verify.out;

    const Bytes c = ReadFile(Local(root + "/top/sub/deep/c.dat"));
    const Bytes a = ReadFile(Local(root + "/top/a.dat"));
    Bytes damaged = a;
    damaged[1200] ^= 1;
    WriteFile(Local(root + "/top/a.dat"), damaged);
    fs::remove_all(Local(root + "/top/sub/deep"));
    RunResult repair = RunPar2({"r", at + "set.par2"}, cwd);
    EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
    EXPECT_TRUE(Has(repair.out, "Target: \"" + Local("top/a.dat") + "\" - damaged. Found 5 of 6 data blocks.\n"))
        << repair.out;
    EXPECT_TRUE(Has(repair.out, "Target: \"" + Local("top/sub/deep/c.dat") + "\" - missing.\n"));
    EXPECT_TRUE(Has(repair.out, "\nRepair complete.\n"));
    EXPECT_EQ(ReadFile(Local(root + "/top/a.dat")), a);
    EXPECT_EQ(ReadFile(Local(root + "/top/a.dat.1")), damaged);
    EXPECT_EQ(ReadFile(Local(root + "/top/sub/deep/c.dat")), c);
    EXPECT_EQ(TreeIn(Local(root + "/top")),
              (Names{"a.dat", "a.dat.1", "sub/", "sub/b.dat", "sub/deep/", "sub/deep/c.dat"}));
    EXPECT_EQ(RunPar2({"v", "-q", at + "set.par2"}, cwd).exitCode, 0);
  }
}

// A stored name may separate its directories with '\\' too where the system does, and only there.
TEST(DirectoryTree, BackslashSeparatesDirectoriesWhereTheSystemDoes) {
  TempDir dir;
  TestRecoverySet set(512, {{"p\\q/r.dat", RandomBytes(900, 5)}});
  WriteFile(dir / "set.par2", Concat({set.IndexPackets(), set.VolumePackets(0, 2)}));
  RunResult repair = RunPar2({"r", "set.par2"}, dir.path());
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_TRUE(Has(repair.out, "Target: \"" + Local(kWindows ? "p/q/r.dat" : "p\\q/r.dat") + "\" - missing.\n"))
      << repair.out;
  EXPECT_EQ(TreeIn(dir.path()),
            kWindows ? (Names{"p/", "p/q/", "p/q/r.dat", "set.par2"}) : (Names{"p\\q/", "p\\q/r.dat", "set.par2"}));
}

}  // namespace
