// The PAR 1.0 header and file-list loader: the input is read as a PAR 1.0 file, and then once more
// as a second file of the same set, which must repeat the first one's file list.
#include <cstddef>
#include <cstdint>

#include "core/local_file.h"
#include "core/md5_chain.h"
#include "core/worker_pool.h"
#include "fuzz/fuzz_support.h"
#include "par1/v1_recovery_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = WriteScratchFile("set.par", {data, size});
  V1RecoverySet set(ScratchDirectory());
  WorkerPool oneCpu(1);
  for (int pass = 0; pass < 2; ++pass) {
    LocalFile file;
    if (!file.Open(path)) return 0;
    Md5Chain chain(oneCpu, Md5Hasher(), 1 << 20);
    const V1Reading reading = set.Read(file, chain);
    Md5Digest digest;
    chain.Final(digest);
    set.ValidateAndLoad(file, reading, digest);
  }
  return 0;
}
