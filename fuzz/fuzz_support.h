// What the fuzz targets share: a scratch directory of their own for the files they hand to the
// code under test, and the data files that the seed sets describe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// A directory made once per process under the system's temporary directory; it ends in '/'.
const std::string& ScratchDirectory();

// Writes size bytes to the file called name in the scratch directory and returns its path.
std::string WriteScratchFile(const std::string& name, std::span<const uint8_t> bytes);

// Sends standard output to /dev/null: the code under test prints its progress and results there.
void SilenceStandardOutput();

// The protected files of the seed sets, by name and content seed, for the seed builder and for
// the verify target, which puts them beside every set it is given.
struct SeedFile {
  const char* name;
  size_t size;
  uint32_t seed;
};
inline constexpr SeedFile kSeedFiles[] = {{"a.dat", 3000, 1}, {"b.dat", 1500, 2}};
inline constexpr uint64_t kSeedBlockSize = 512;
