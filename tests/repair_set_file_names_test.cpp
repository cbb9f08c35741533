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
      {"data.vol03+04.par2", "data"},
      {"data.par2.bak", "data"},
      {"data.bin", "data"},
      {"archive.tar.gz", "archive"},
      {"data.VOL7.par2", "data"},
      {"data.v.par2", "data"},
      {"data..par2", "data"},
      {"data.vol12+.PAR2", "data"},
      {"data.volume.par2", "data.volume"},
      {"data.vol3+4x.par2", "data.vol3+4x"},
      {"data.x.par2", "data.x"},
      {".par2", ""},
      {"set.PaR2", "set"},
      {"noextension", "noextension"},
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
  // Characters are counted, and cut whole: "\xC3\xA4" is one.
  std::string umlauts;
  for (int k = 0; k < 34; ++k) umlauts += "\xC3\xA4";
  EXPECT_EQ(ShortenedName(umlauts), umlauts);
  const std::string mixed = std::string(27, 'x') + "\xC3\xA9" + std::string(28, 'y') + ".dat";
  EXPECT_EQ(ShortenedName(mixed), std::string(27, 'x') + "\xC3\xA9..." + std::string(24, 'y') + ".dat");
}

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
  EXPECT_EQ(InspectTarget(d, std::string(300, 'n')), TargetState::Unreachable);
  EXPECT_EQ(InspectTarget(d, "folder/" + std::string(300, 'n')), TargetState::Unreachable);
}

}  // namespace
