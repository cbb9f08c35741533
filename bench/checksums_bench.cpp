// Throughput of the checksums in bytes per second at 64 KiB and 1 MiB: CRC-32 on every path this
// CPU runs, and MD5 as one stream and as two hashers over the same bytes (Md5UpdateBoth; the bytes
// counted are the source bytes, once), at the same offset and at different offsets. When the
// build found them, ISA-L's crc32_gzip_refl and OpenSSL's MD5 run in the same program as
// yardsticks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "core/crc32.h"
#include "core/md5.h"

#ifdef QUILLMEND_HAVE_ISAL
#include <isa-l/crc.h>
#endif
#ifdef QUILLMEND_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

// Random-looking bytes.
struct Data {
  explicit Data(size_t size) : bytes(size) {
    uint32_t state = 12345;
    for (uint8_t& byte : bytes) {
      state = state * 1103515245u + 12345u;
      byte = uint8_t(state >> 16);
    }
  }
  std::vector<uint8_t> bytes;
};

void Sizes(benchmark::internal::Benchmark* b) { b->Arg(64 << 10)->Arg(1 << 20); }

void BM_Crc32(benchmark::State& state, CrcPath path) {
  if (!CpuRunsCrcPath(path)) {
    state.SkipWithError("this CPU cannot run the path");
    return;
  }
  const Data data(size_t(state.range(0)));
  for (auto _ : state) {
    uint32_t reg = CrcFeedOn(path, 0xFFFFFFFFu, data.bytes);
    benchmark::DoNotOptimize(reg);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK_CAPTURE(BM_Crc32, table, CrcPathTable)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Crc32, pclmul, CrcPathPclmul)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Crc32, vpclmul, CrcPathVpclmul)->Apply(Sizes);

void BM_Md5One(benchmark::State& state) {
  const Data data(size_t(state.range(0)));
  for (auto _ : state) {
    Md5Hasher hasher;
    hasher.Update(data.bytes);
    Md5Digest digest;
    hasher.Final(digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Md5One)->Apply(Sizes);

// `secondAhead` bytes fed to the second hasher first put its blocks at another offset.
void BM_Md5Both(benchmark::State& state, uint32_t secondAhead) {
  const Data data(size_t(state.range(0)));
  for (auto _ : state) {
    Md5Hasher first, second;
    second.Update({data.bytes.data(), secondAhead});
    Md5UpdateBoth(first, second, data.bytes);
    Md5Digest digests[2];
    first.Final(digests[0]);
    second.Final(digests[1]);
    benchmark::DoNotOptimize(digests);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK_CAPTURE(BM_Md5Both, same_offset, 0)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Md5Both, other_offset, 20)->Apply(Sizes);

#ifdef QUILLMEND_HAVE_ISAL
void BM_IsalCrc32GzipRefl(benchmark::State& state) {
  const Data data(size_t(state.range(0)));
  const uint32_t size = uint32_t(data.bytes.size());
  if (crc32_gzip_refl(0, data.bytes.data(), size) != Crc32Of({data.bytes.data(), size})) {
    state.SkipWithError("ISA-L gives another CRC");
    return;
  }
  for (auto _ : state) {
    uint32_t crc = crc32_gzip_refl(0, data.bytes.data(), size);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_IsalCrc32GzipRefl)->Apply(Sizes);
#endif

#ifdef QUILLMEND_HAVE_OPENSSL
void BM_OpenSslMd5(benchmark::State& state) {
  const Data data(size_t(state.range(0)));
  const uint32_t size = uint32_t(data.bytes.size());
  Md5Digest ours = Md5Of({data.bytes.data(), size});
  uint8_t theirs[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_md5(), nullptr);
  EVP_DigestUpdate(context, data.bytes.data(), size);
  EVP_DigestFinal_ex(context, theirs, &length);
  if (length != 16 || std::memcmp(theirs, ours.bytes.data(), 16) != 0) {
    state.SkipWithError("OpenSSL gives another digest");
    EVP_MD_CTX_free(context);
    return;
  }
  for (auto _ : state) {
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    EVP_DigestUpdate(context, data.bytes.data(), size);
    EVP_DigestFinal_ex(context, theirs, &length);
    benchmark::DoNotOptimize(theirs);
  }
  EVP_MD_CTX_free(context);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_OpenSslMd5)->Apply(Sizes);
#endif

}  // namespace

BENCHMARK_MAIN();
