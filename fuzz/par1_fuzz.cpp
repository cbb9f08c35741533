// The PAR 1.0 header and file-list loader: the input is read as a PAR 1.0 file, and then once more
// as a second file of the same set, which must repeat the first one's file list.
#include <cstddef>
#include <cstdint>

#include "core/local_file.h"
#include "fuzz/fuzz_support.h"
#include "par1/v1_recovery_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = WriteScratchFile("set.par", {data, size});
  V1RecoverySet set(ScratchDirectory());
  for (int pass = 0; pass < 2; ++pass) {
    LocalFile file;
    if (!file.Open(path)) return 0;
    set.ValidateAndLoad(file);
  }
  return 0;
}
