/*
 * Checks the string rules that turn a recovery file's name into its set's base name, search
 * patterns for its siblings and a short form for display. The inputs are literal names and the
 * results are compared as strings, so no file needs to exist.
 */
#include "repair/set_file_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RecoverySetBaseName, CutsExtensionsUpToPar2AndAVolumeTag) {
  struct Case {
    const char* fileName;
    const char* base;
  };
  // Without a par2 extension every extension goes, as in "archive.tar.gz". With one, the part
  // before it goes too only if it is empty or reads as a volume tag, even a partial one: "v" goes,
  // but "x" and "vol3+4x" stay.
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
  // An empty base must not leave a leading dot in the pattern, as "*.par2" matches any base.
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
  // 57 characters is one over the limit, so 28 stay on each side and only the X is lost.
  const std::string name57 = std::string(28, 'b') + "X" + std::string(28, 'c');
  EXPECT_EQ(DisplayName("/d/" + name57), std::string(28, 'b') + "..." + std::string(28, 'c'));
  // Characters are counted, and cut whole: "\xC3\xA4" is one.
  std::string umlauts;
  // 34 characters in 68 bytes: a limit counted in bytes would shorten this.
  for (int k = 0; k < 34; ++k) umlauts += "\xC3\xA4";
  EXPECT_EQ(ShortenedName(umlauts), umlauts);
  const std::string mixed = std::string(27, 'x') + "\xC3\xA9" + std::string(28, 'y') + ".dat";
  EXPECT_EQ(ShortenedName(mixed), std::string(27, 'x') + "\xC3\xA9..." + std::string(24, 'y') + ".dat");
}

}  // namespace
