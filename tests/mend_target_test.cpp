/*
 * Checks how InspectTarget sorts a name below a directory into a TargetState. The one test builds
 * a small tree of files, folders and symbolic links, runs a table of names against it, and ends
 * with two names too long to look up.
 */
#include "mend/target.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace {

TEST(InspectTarget, TellsFreeNamesPlainFilesAndEverythingElse) {
  if (kWindows) GTEST_SKIP() << "symbolic links are POSIX-only";
  TempDir dir;
  TempDir outside;
  WriteFile(dir / "plain", "x");
  WriteFile(outside / "far", "x");
  std::filesystem::create_directory(dir / "folder");
  WriteFile(dir / "folder/inner", "x");
  std::filesystem::create_symlink(dir / "plain", dir / "link");
  std::filesystem::create_symlink(dir / "folder", dir / "folder-link");
  // The other directory does hold "far", so "away/far" is Unusable because of the link on the way,
  // not because the file is absent.
  std::filesystem::create_symlink(outside.path(), dir / "away");
  std::filesystem::create_symlink(dir / "absent", dir / "dangling");
  const std::string d = dir.path() + "/";
  struct Case {
    const char* relative;
    TargetState state;
  } cases[] = {
      {"absent", TargetState::Free},
      {"plain", TargetState::RegularFile},
      {"folder", TargetState::Unusable},
      {"link", TargetState::RegularFile},
      {"folder-link", TargetState::Unusable},
      {"dangling", TargetState::Unusable},
      {"..", TargetState::Unusable},
      {".", TargetState::Unusable},
      {"", TargetState::Unusable},
      {"folder/inner", TargetState::RegularFile},
      {"folder/absent", TargetState::Free},
      {"missing/absent", TargetState::Free},
      {"folder-link/inner", TargetState::Unusable},
      {"away/far", TargetState::Unusable},
      {"plain/inner", TargetState::Unusable},
      {"long/../x", TargetState::Free},
  };
  for (const Case& c : cases) EXPECT_EQ(InspectTarget(d, c.relative), c.state) << c.relative;
  // 300 bytes exceed the 255 that common file systems allow for one name, so the lookup itself
  // fails and must not be taken for Free.
  EXPECT_EQ(InspectTarget(d, std::string(300, 'n')), TargetState::Unreachable);
  EXPECT_EQ(InspectTarget(d, "folder/" + std::string(300, 'n')), TargetState::Unreachable);
}

}  // namespace
