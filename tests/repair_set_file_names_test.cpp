#include "repair/set_file_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

TEST(RecoverySetBaseName, CutsExtensionsUpToPar2AndAVolumeTag) {
  struct Case {
    const char* fileName;
    const char* base;
  };
  const Case cases[] = {
      {"data.vol03+04.par2", "data"}, {"data.par2.bak", "data"},        {"data.bin", "data"},
      {"archive.tar.gz", "archive"},  {"data.VOL7.par2", "data"},       {"data.v.par2", "data"},
      {"data..par2", "data"},         {"data.vol12+.PAR2", "data"},     {"data.volume.par2", "data.volume"},
      {"data.vol3+4x.par2", "data.vol3+4x"}, {"data.x.par2", "data.x"}, {".par2", ""},
      {"set.PaR2", "set"},            {"noextension", "noextension"},
  };
  for (const Case& c : cases) EXPECT_EQ(RecoverySetBaseName(c.fileName), c.base) << c.fileName;
}

TEST(SiblingPatterns, UseTheBaseNameOrEveryRecoveryFile) {
  EXPECT_EQ(SiblingPatterns("set.vol00+01.par2"), (std::vector<std::string>{"set.*.par2", "set.*.PAR2"}));
  EXPECT_EQ(SiblingPatterns(".par2"), (std::vector<std::string>{"*.par2", "*.PAR2"}));
}

TEST(NamesRecoveryFile, LooksForEitherCaseExactly) {
  EXPECT_TRUE(NamesRecoveryFile("/x/a.par2"));
  EXPECT_TRUE(NamesRecoveryFile("/x/a.PAR2.bak"));
  EXPECT_FALSE(NamesRecoveryFile("/x/a.Par2"));
  EXPECT_FALSE(NamesRecoveryFile("/x/par2"));
}

TEST(DisplayName, ShortensLongNamesAroundTheMiddle) {
  const std::string name56(56, 'a');
  EXPECT_EQ(DisplayName("/some/dir/" + name56), name56);
  const std::string name57 = std::string(28, 'b') + "X" + std::string(28, 'c');
  EXPECT_EQ(DisplayName("/d/" + name57), std::string(28, 'b') + "..." + std::string(28, 'c'));
}

TEST(InspectTarget, TellsFreeNamesPlainFilesAndEverythingElse) {
  if (kWindows) GTEST_SKIP() << "symbolic links are POSIX-only";
  TempDir dir;
  WriteFile(dir / "plain", "x");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "plain", dir / "link");
  std::filesystem::create_symlink(dir / "folder", dir / "folder-link");
  std::filesystem::create_symlink(dir / "absent", dir / "dangling");
  EXPECT_EQ(InspectTarget(dir / "absent"), TargetState::Free);
  EXPECT_EQ(InspectTarget(dir / "plain"), TargetState::RegularFile);
  EXPECT_EQ(InspectTarget(dir / "folder"), TargetState::Unusable);
  EXPECT_EQ(InspectTarget(dir / "link"), TargetState::RegularFile);
  EXPECT_EQ(InspectTarget(dir / "folder-link"), TargetState::Unusable);
  EXPECT_EQ(InspectTarget(dir / "dangling"), TargetState::Unusable);
  EXPECT_EQ(InspectTarget(dir / ".."), TargetState::Unusable);
  EXPECT_EQ(InspectTarget(dir / "."), TargetState::Unusable);
  EXPECT_EQ(InspectTarget(dir.path() + "/"), TargetState::Unusable);
  EXPECT_EQ(InspectTarget(dir / std::string(300, 'n')), TargetState::Unreachable);
}

}  // namespace
