// Reading PAR 1.0 files: names, the header and file list checks, and what each accepted file adds
// to the set.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/little_endian.h"
#include "par1/v1_names.h"
#include "par1/v1_recovery_set.h"
#include "tests/support/par1_writer.h"
#include "tests/support/test_support.h"

namespace {

// Three characters after the dot decide: "par" in either case, or 'p' and two digits. What follows
// them is ignored, so "set.party" and "set.p001" pass, while "set.p1" is too short.
TEST(LooksLikePar1Name, RecognisesTheExtensions) {
  struct Case {
    const char* name;
    bool expected;
  } cases[] = {
      {"set.par", true},  {"set.PAR", true},      {"set.pAr", true},     {"set.p01", true},  {"set.P17", true},
      {"set.p001", true}, {"set.party", true},    {"dir.par/set", true}, {"set.par2", true}, {"set", false},
      {"set.p1", false},  {"set.pa", false},      {"set.q01", false},    {"set.pXr", false}, {"set.p0x", false},
      {".par", true},     {"/a.b/set.p99", true}, {"set.", false},
  };
  // The last '.' of the whole string counts, even inside a directory name ("dir.par/set").
  for (const Case& c : cases) EXPECT_EQ(LooksLikePar1Name(c.name), c.expected) << c.name;
}

Bytes Utf16(const std::u16string& text) {
  Bytes bytes;
  for (char16_t unit : text) {
    // Low byte first whatever the host's byte order: U+20AC is stored as AC 20.
    bytes.push_back(uint8_t(unit));
    bytes.push_back(uint8_t(unit >> 8));
  }
  return bytes;
}

// U+1F600 takes two stored units, D83D and DE00, which must join into one four-byte sequence. A
// zero unit is an ordinary character and does not end the name, hence the expected string built
// with an explicit length.
TEST(NameFromUtf16, UnitsBecomeUtf8) {
  struct Case {
    std::u16string stored;
    std::string expected;
  } cases[] = {
      {u"a.dat", "a.dat"},
      {u"caf\u00e9", "caf\xc3\xa9"},
      {u"\u0080\u00ff", "\xc2\x80\xc3\xbf"},
      {u"\u20ac", "\xe2\x82\xac"},
      {u"\u0100x", "\xc4\x80x"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {std::u16string(1, char16_t(0xD800)) + u"a",
       "\xed\xa0\x80"
       "a"},  // lone surrogate kept
      {std::u16string(1, char16_t(0)), std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    Bytes units = Utf16(c.stored);
    EXPECT_EQ(NameFromUtf16(units), c.expected);
  }
}

// A character that may not stay is replaced by its two hex digits, so '/' (0x2F) turns "../up"
// into the single name "..2Fup". A lone "." or ".." is encoded whole, since it would name a
// directory.
TEST(SafeLocalName, NeverLeavesTheDirectory) {
  struct Case {
    const char* stored;
    const char* expected;
  };
  const std::vector<Case> posix = {
      {"sub\\file.txt", "sub\\file.txt"},  // one name here: a backslash is an ordinary character
      {"../up", "..2Fup"},
      {"..", "2E2E"},
      {".", "2E"},
      {"...", "..."},
      {"a:b?.txt", "a:b?.txt"},
      {"a\tb", "a\tb"},
      {"a/b", "a2Fb"},
  };
  // Windows also forbids ':', '?' and control characters and treats a backslash as a separator.
  // "aux" is a reserved device name there, so its first letter (0x61) is encoded to make it an
  // ordinary one.
  const std::vector<Case> windows = {
      {"sub\\file.txt", "sub5Cfile.txt"},
      {"../up", "..2Fup"},
      {"..", "2E2E"},
      {".", "2E"},
      {"...", "..2E"},  // Windows would drop the last dot
      {"a:b?.txt", "a3Ab3F.txt"},
      {"a\tb", "a09b"},
      {"aux", "61ux"},
  };
  for (const Case& c : kWindows ? windows : posix) EXPECT_EQ(SafeLocalName(c.stored), c.expected) << c.stored;
}

// Reads the file and accepts it at once, as a job does on one CPU.
std::optional<uint32_t> Load(V1RecoverySet& set, LocalFile& file) {
  WorkerPool oneCpu(1);
  Md5Chain chain(oneCpu, Md5Hasher(), 1 << 20);
  // Read gets the chain that computes the digest, and Final must run before ValidateAndLoad, which
  // needs the finished digest to judge the file.
  const V1Reading reading = set.Read(file, chain);
  Md5Digest digest;
  chain.Final(digest);
  return set.ValidateAndLoad(file, reading, digest);
}

class V1RecoverySetTest : public ::testing::Test {
 protected:
  V1RecoverySetTest() : set_(dir_ / "") {}

  // Writes bytes as a file of the set's directory and offers it to the set.
  std::optional<uint32_t> Offer(const std::string& name, const Bytes& bytes) {
    WriteFile(dir_ / name, bytes);
    auto file = std::make_unique<LocalFile>();
    EXPECT_TRUE(file->Open(dir_ / name));
    std::optional<uint32_t> key = Load(set_, *file);
    file->Close();
    // A stored volume points at its LocalFile, so the object must outlive this call even though it
    // is closed. The unique_ptr keeps its address fixed while the vector grows.
    files_.push_back(std::move(file));
    return key;
  }

  bool Accepted(const Bytes& bytes) {
    Offer("probe.par", bytes);
    return set_.hasFileList();
  }

  // Declared before set_ because the constructor builds set_ from this directory's path, and
  // members are initialised in declaration order.
  TempDir dir_;
  V1RecoverySet set_;
  std::vector<std::unique_ptr<LocalFile>> files_;
};

// The contents depend only on fixed seeds, so separate calls describe the same set and their index
// files and volumes can be mixed in a test. The longer file makes the data size 300.
Par1SetWriter TwoFileSet(uint32_t creator = kPar1TestCreator) {
  return Par1SetWriter({{u"a.dat", RandomBytes(300, 1)}, {u"b.dat", RandomBytes(200, 2)}}, creator);
}

TEST_F(V1RecoverySetTest, IndexFileGivesTheFileListButNoVolume) {
  // nullopt means only that no volume was added: an accepted index file and a rejected file both
  // return it. The checks on the file list tell the two apart.
  EXPECT_EQ(Offer("set.par", TwoFileSet().IndexFile()), std::nullopt);
  ASSERT_EQ(set_.sources().size(), 2u);
  EXPECT_EQ(set_.sources()[0].targetName, dir_ / "a.dat");
  EXPECT_EQ(set_.sources()[0].fileSize, 300u);
  EXPECT_EQ(set_.sources()[1].targetName, dir_ / "b.dat");
  // The size of the largest file, not the sum of 500.
  EXPECT_EQ(set_.dataSize(), 300u);
  EXPECT_TRUE(set_.volumes().empty());
  EXPECT_FALSE(set_.ignoreHeadDigests());
}

TEST_F(V1RecoverySetTest, VolumesAreKeyedByVolumeNumberLessOneAndTheFirstCopyWins) {
  Par1SetWriter writer = TwoFileSet();
  EXPECT_EQ(Offer("set.p03", writer.Volume(3)), 2u);
  EXPECT_EQ(Offer("set.p01", writer.Volume(1)), 0u);
  EXPECT_EQ(Offer("copy.p01", writer.Volume(1)), std::nullopt);
  ASSERT_EQ(set_.volumes().size(), 2u);
  const V1Volume& first = set_.volumes().at(0);
  EXPECT_EQ(first.dataArea.file->name(), dir_ / "set.p01");
  // The recovery data follows the 96-byte header and the file list.
  EXPECT_EQ(first.dataArea.offset, 96 + writer.FileList().size());
  EXPECT_EQ(first.dataArea.length, 300u);
}

TEST_F(V1RecoverySetTest, LaterFilesMustCarryTheSameFileList) {
  Offer("set.par", TwoFileSet().IndexFile());
  // Names and sizes equal those of the first set; only the content of a.dat differs, through seed
  // 9 in place of 1. The refusal must therefore come from what the list records about content.
  Par1SetWriter other({{u"a.dat", RandomBytes(300, 9)}, {u"b.dat", RandomBytes(200, 2)}});
  EXPECT_EQ(Offer("other.p01", other.Volume(1)), std::nullopt);
  EXPECT_EQ(Offer("set.p01", TwoFileSet().Volume(1)), 0u);
}

TEST_F(V1RecoverySetTest, VolumeOfAnotherDataSizeStillGivesItsFileList) {
  Bytes volume = TwoFileSet().Volume(1);
  // One byte less than the largest file. Sealing again after the edit keeps the digest valid, so
  // only the size stands against the volume.
  StoreLe64(&volume[par1_field::kDataSize], 299);
  SealPar1(volume);
  EXPECT_EQ(Offer("set.p01", volume), std::nullopt);
  EXPECT_EQ(set_.sources().size(), 2u);
  EXPECT_TRUE(set_.volumes().empty());
}

TEST_F(V1RecoverySetTest, UncoveredEntriesAreKeptApartButSetTheDataSize) {
  Par1SetWriter writer({{u"a.dat", RandomBytes(10, 1)}, {u"big.dat", RandomBytes(500, 2), false}});
  Offer("set.par", writer.IndexFile());
  ASSERT_EQ(set_.sources().size(), 1u);
  ASSERT_EQ(set_.otherEntries().size(), 1u);
  EXPECT_EQ(set_.otherEntries()[0].targetName, dir_ / "big.dat");
  // The covered file has just 10 bytes, so the 500 can only come from the entry kept apart.
  EXPECT_EQ(set_.dataSize(), 500u);
}

TEST_F(V1RecoverySetTest, TheLatestPar1FileDecidesAboutHeadDigests) {
  Offer("set.par", TwoFileSet(kV1CreatorWithoutHeadDigests).IndexFile());
  EXPECT_TRUE(set_.ignoreHeadDigests());
  // Built with the default creator, which clears the flag set by the first file.
  Bytes damaged = TwoFileSet().Volume(1);
  damaged.back() ^= 1;  // rejected by its digest, but it is PAR 1.0
  Offer("set.p01", damaged);
  EXPECT_FALSE(set_.ignoreHeadDigests());
}

TEST_F(V1RecoverySetTest, StoredPathBecomesOneNameInTheDirectory) {
  Par1SetWriter writer({{u"sub\\x.dat", RandomBytes(10, 1)}, {u"../y", RandomBytes(10, 2)}});
  Offer("set.par", writer.IndexFile());
  ASSERT_EQ(set_.sources().size(), 2u);
  EXPECT_EQ(set_.sources()[0].targetName, dir_ / (kWindows ? "sub5Cx.dat" : "sub\\x.dat"));
  EXPECT_EQ(set_.sources()[1].targetName, dir_ / "..2Fy");
}

// Each case changes a sound index file; the set must not take it.
TEST_F(V1RecoverySetTest, RejectsEveryBrokenHeader) {
  using Edit = std::function<void(Bytes&)>;
  // Writes one 8-byte header field and seals the file again, so that the digest check passes and
  // the field's own check has to catch the fault. The lambda captures by value because it runs
  // after this call has returned.
  auto field = [](size_t offset, uint64_t value) {
    return Edit([=](Bytes& file) {
      StoreLe64(&file[offset], value);
      SealPar1(file);
    });
  };
  struct Case {
    const char* what;
    Edit edit;
  } cases[] = {
      {"95 bytes", [](Bytes& file) { file.resize(95); }},
      {"one bit changed", [](Bytes& file) { file[200] ^= 0x10; }},
      {"signature", [](Bytes& file) { file[3] = 1, SealPar1(file); }},
      {"version", [](Bytes& file) { StoreLe32(&file[par1_field::kVersion], 0x00020000), SealPar1(file); }},
      {"volume number 256", field(par1_field::kVolumeNumber, 256)},
      {"no files", field(par1_field::kFileCount, 0)},
      {"list inside header", field(par1_field::kFileListOffset, 95)},
      {"empty list", field(par1_field::kFileListSize, 0)},
      {"list past the end", field(par1_field::kFileListSize, 1000)},
      {"list offset wraps", field(par1_field::kFileListOffset, ~uint64_t{0} - 50)},
      {"more entries than listed", field(par1_field::kFileCount, 3)},
      {"data inside header",
       [](Bytes& file) {
         // Bytes 92 to 95 end exactly where the list begins, so the data overlaps the header and
         // nothing else.
         StoreLe64(&file[par1_field::kDataSize], 4);
         StoreLe64(&file[par1_field::kDataOffset], 92);
         SealPar1(file);
       }},
      {"data over the list",
       [](Bytes& file) {
         // The list starts at 96, so bytes 100 to 103 fall inside its first entry.
         StoreLe64(&file[par1_field::kDataSize], 4);
         StoreLe64(&file[par1_field::kDataOffset], 100);
         SealPar1(file);
       }},
      {"list over the data",
       [](Bytes& file) {
         // The area ends exactly at the end of the file, which leaves the overlap with the list as
         // its only fault.
         StoreLe64(&file[par1_field::kDataSize], file.size() - 96);
         StoreLe64(&file[par1_field::kDataOffset], 96);
         SealPar1(file);
       }},
      {"data past the end",
       [](Bytes& file) {
         // 96 plus 2^64 - 1 wraps round to 95, so a bound check that simply adds offset and size
         // would let this through.
         StoreLe64(&file[par1_field::kDataSize], ~uint64_t{0});
         StoreLe64(&file[par1_field::kDataOffset], 96);
         SealPar1(file);
       }},
      {"entry size 56", [](Bytes& file) { StoreLe64(&file[96], 56), SealPar1(file); }},
      {"entry larger than the list", [](Bytes& file) { StoreLe64(&file[96], 5000), SealPar1(file); }},
      {"entry size above 32 bits", [](Bytes& file) { StoreLe64(&file[96], (uint64_t{1} << 32) + 66), SealPar1(file); }},
  };
  for (const Case& c : cases) {
    // A new set for each case, so that no earlier file can influence the verdict.
    V1RecoverySet fresh(dir_ / "");
    Bytes file = TwoFileSet().IndexFile();
    c.edit(file);
    WriteFile(dir_ / "case.par", file);
    LocalFile local;
    ASSERT_TRUE(local.Open(dir_ / "case.par")) << c.what;
    EXPECT_EQ(Load(fresh, local), std::nullopt) << c.what;
    // Needed beside the key, since a sound index file returns nullopt as well.
    EXPECT_FALSE(fresh.hasFileList()) << c.what;
    EXPECT_TRUE(fresh.sources().empty()) << c.what;
  }
}

TEST_F(V1RecoverySetTest, FileListMayHoldUpTo200000Bytes) {
  // The limit is inclusive: the two lists differ by a single zero byte, and only the shorter is
  // taken.
  for (uint64_t listSize : {uint64_t{200000}, uint64_t{200001}}) {
    V1RecoverySet fresh(dir_ / "");
    Bytes list = Par1Entry({u"a.dat", RandomBytes(10, 1)});
    list.resize(listSize, 0);  // the bytes after the counted entries are not read
    WriteFile(dir_ / "big.par", Par1Assemble(0, 1, list, {}));
    LocalFile local;
    ASSERT_TRUE(local.Open(dir_ / "big.par"));
    Load(fresh, local);
    EXPECT_EQ(fresh.hasFileList(), listSize == 200000) << listSize;
  }
}

TEST_F(V1RecoverySetTest, RejectedListLeavesNothingBehind) {
  // A list whose second entry is cut short names a large first file; a sound list follows.
  Bytes list = Par1Entry({u"huge.dat", RandomBytes(5000, 1)});
  // The second entry consists of its size field alone, which claims 56 bytes where 8 are left. The
  // first entry is sound, so reading fails only after huge.dat has been parsed.
  Bytes broken = list;
  broken.resize(list.size() + 8);
  StoreLe64(&broken[list.size()], 56);
  Offer("bad.par", Par1Assemble(0, 2, broken, {}));
  EXPECT_FALSE(set_.hasFileList());
  Offer("set.par", TwoFileSet().IndexFile());
  // Had huge.dat left its size behind, this would be 5000, and the volume of 300 bytes offered
  // next would be refused for its data size.
  EXPECT_EQ(set_.dataSize(), 300u);
  EXPECT_EQ(Offer("set.p01", TwoFileSet().Volume(1)), 0u);
}

}  // namespace
