// Writes the seed corpora of the fuzz targets, one directory per target under the directory
// named on the command line, from small sets made by the tests' own builders:
//
//   make_seeds <directory>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/e2e_repair_set.h"
#include "tests/support/par1_writer.h"
#include "tests/support/test_support.h"

namespace {

// Files are numbered by list position, so a rerun overwrites the same names; extra files from a
// longer earlier list stay.
void WriteSeeds(const std::filesystem::path& directory, const std::vector<Bytes>& seeds) {
  std::filesystem::create_directories(directory);
  for (size_t i = 0; i < seeds.size(); ++i) WriteFile(directory / ("seed-" + std::to_string(i)), seeds[i]);
}

// Joins with single zero bytes, the reverse of the split in the command-line target: "v" and
// "set.par2" become 10 bytes. No zero follows the last argument, since the target would read it as
// one more, empty argument. The first argument must not be empty, because the separator is skipped
// while joined is empty.
Bytes Arguments(const std::vector<std::string>& args) {
  Bytes joined;
  for (const std::string& arg : args) {
    if (!joined.empty()) joined.push_back(0);
    joined.insert(joined.end(), arg.begin(), arg.end());
  }
  return joined;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds <directory>\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::vector<TestSourceFile> files;
  for (const SeedFile& seedFile : kSeedFiles) {
    // The verify target makes the same RandomBytes call for the files it writes, so these sets
    // describe that data.
    files.push_back({seedFile.name, RandomBytes(seedFile.size, seedFile.seed)});
  }
  // At 512 bytes a block, a.dat spans 6 blocks (3000 / 512 rounded up) and b.dat 3, each ending in
  // a partial block.
  TestRecoverySet set(kSeedBlockSize, files);
  // Changes go to a copy, leaving files as it was. The verify target never writes other.txt, so
  // this set names a file absent there.
  std::vector<TestSourceFile> mixed = files;
  mixed[1].checksums = false;
  mixed.push_back({"other.txt", RandomBytes(100, 3), false});
  TestRecoverySet mixedSet(kSeedBlockSize, mixed);

  WriteSeeds(out / "packets", {set.MainPacket(), set.CreatorPacket(), set.DescriptionPacket(0), set.ChecksumPacket(0),
                               set.RecoveryPacket(0)});
  WriteSeeds(out / "verify", {Concat({set.IndexPackets(), set.VolumePackets(0, 2)}), set.IndexPackets(),
                              Concat({set.VolumePackets(0, 1), set.ChecksumPacket(1), set.DescriptionPacket(0)}),
                              Concat({mixedSet.IndexPackets(), mixedSet.VolumePackets(0, 3)})});

  std::vector<Par1Protected> par1Files = {
      {u"a.dat", RandomBytes(300, 4)}, {u"b.dat", RandomBytes(20000, 5)}, {u"c\\d.dat", RandomBytes(70, 6), false}};
  Par1SetWriter par1(par1Files);
  WriteSeeds(out / "par1", {par1.IndexFile(), par1.Volume(1), par1.Volume(2)});

  // The program name is left out because the target supplies it. The wildcard stays unexpanded for
  // Parse, with a.dat and b.dat there to match.
  WriteSeeds(out / "command_line",
             {Arguments({"c", "-r10", "set.par2", "a.dat"}), Arguments({"v", "set.par2"}),
              Arguments({"r", "-m16", "set.par2", "b.dat"}), Arguments({"c", "-b100", "-n3", "-u", "s", "*.dat"}),
              Arguments({"c", "-s512", "-c5", "-f3", "-l", "set", "a.dat", "b.dat"}), Arguments({"v", "--", "-x.par2"}),
              Arguments({"-q", "-q", "r", "set.par"}), Arguments({"create", "-v", "-v", "a.dat"})});
  return 0;
}
