// The command-line parser: the input is split at its zero bytes into the arguments that follow
// the program's name. It runs in the scratch directory, where the seed files lie, so that file
// arguments and wildcards find something.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "entry/command_line.h"
#include "fuzz/fuzz_support.h"
#include "job/options.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceStandardOutput();
  const uint8_t content[] = "data";
  for (const SeedFile& seedFile : kSeedFiles) WriteScratchFile(seedFile.name, content);
  if (chdir(ScratchDirectory().c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = {"par2"};
  args.emplace_back();
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += char(data[i]);
    }
  }
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  CommandOptions options;
  Parse(int(argv.size() - 1), argv.data(), options);
  return 0;
}
