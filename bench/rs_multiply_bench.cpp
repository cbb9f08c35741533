// Throughput of the region multiply-accumulate (output ^= f * input) in bytes per second, for both
// fields and every loop this CPU runs, at 16 KiB (in the first-level cache), 64 KiB, 1 MiB and 64 MiB, and of
// MultiplyAddMany into four outputs (bytes of all outputs). When the build found them, libgf-complete's w=16 region
// multiplies (polynomial 0x1100B, standard layout) and ISA-L's GF(2^8) gf_vect_mad (its own
// dispatch, and its AVX-512 form) and gf_4vect_mad_avx512 run in the same program as yardsticks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "rs/galois.h"
#include "rs/region_multiplier.h"

#ifdef QUILLMEND_HAVE_GF_COMPLETE
extern "C" {
#include <gf_complete.h>
}
#endif
#ifdef QUILLMEND_HAVE_ISAL
#include <isa-l/erasure_code.h>
#include <isa-l/gf_vect_mul.h>
#endif

namespace {

constexpr int64_t kSizes[] = {16 << 10, 64 << 10, 1 << 20, 64 << 20};

// Two page-aligned buffers of random-looking bytes.
struct Buffers {
  explicit Buffers(size_t size)
      : input(static_cast<uint8_t*>(std::aligned_alloc(4096, size))),
        output(static_cast<uint8_t*>(std::aligned_alloc(4096, size))) {
    uint32_t state = 12345;
    for (size_t i = 0; i < size; ++i) {
      state = state * 1103515245u + 12345u;
      input.get()[i] = uint8_t(state >> 16);
    }
    std::memset(output.get(), 0, size);
  }
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> input;
  std::unique_ptr<uint8_t, Free> output;
};

template <typename Field>
void MultiplyAddLoop(benchmark::State& state, MultiplyPath path, uint32_t factor) {
  RegionMultiplier<Field> multiplier;
  if (!multiplier.SelectPath(path)) {
    state.SkipWithError("this CPU cannot run the path");
    return;
  }
  const uint32_t size = uint32_t(state.range(0));
  Buffers buffers(size);
  for (auto _ : state) {
    multiplier.MultiplyAdd(Field(factor), size, buffers.input.get(), buffers.output.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

// Whether `multiplyAdd` (output ^= factor * input over size bytes) gives our products, so that
// every yardstick below measures the same operation.
template <typename Field, typename MultiplyAdd>
bool SameProducts(uint32_t factor, MultiplyAdd multiplyAdd) {
  constexpr uint32_t kSize = 4096;
  Buffers theirs(kSize);
  Buffers ours(kSize);
  RegionMultiplier<Field> multiplier;
  multiplier.SelectPath(PathReference);
  multiplier.MultiplyAdd(Field(factor), kSize, ours.input.get(), ours.output.get());
  multiplyAdd(kSize, theirs.input.get(), theirs.output.get());
  return std::memcmp(theirs.output.get(), ours.output.get(), kSize) == 0;
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : kSizes) b->Arg(size);
}

void BM_Gf16(benchmark::State& state, MultiplyPath path) { MultiplyAddLoop<Gf16>(state, path, 0x9D3F); }
void BM_Gf8(benchmark::State& state, MultiplyPath path) { MultiplyAddLoop<Gf8>(state, path, 0x9D); }

BENCHMARK_CAPTURE(BM_Gf16, reference, PathReference)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Gf16, ssse3, PathSsse3)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Gf16, avx2, PathAvx2)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Gf16, gfni_avx2, PathGfniAvx2)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Gf16, avx512, PathAvx512)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Gf16, gfni, PathGfni)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Gf8, reference, PathReference)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Gf8, ssse3, PathSsse3)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Gf8, avx2, PathAvx2)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Gf8, gfni_avx2, PathGfniAvx2)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Gf8, avx512, PathAvx512)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Gf8, gfni, PathGfni)->Apply(Sizes);

constexpr uint32_t kManyOutputs = 4;

// One input into four outputs per call; the bytes counted are those of all four outputs.
template <typename Field>
void MultiplyAddManyLoop(benchmark::State& state, MultiplyPath path, const uint32_t (&factors)[kManyOutputs]) {
  RegionMultiplier<Field> multiplier;
  if (!multiplier.SelectPath(path)) {
    state.SkipWithError("this CPU cannot run the path");
    return;
  }
  const uint32_t size = uint32_t(state.range(0));
  Buffers buffers[kManyOutputs] = {Buffers(size), Buffers(size), Buffers(size), Buffers(size)};
  Field fieldFactors[kManyOutputs];
  void* outputs[kManyOutputs];
  for (uint32_t i = 0; i < kManyOutputs; ++i) {
    fieldFactors[i] = Field(factors[i]);
    outputs[i] = buffers[i].output.get();
  }
  for (auto _ : state) {
    multiplier.MultiplyAddMany(fieldFactors, kManyOutputs, size, buffers[0].input.get(), outputs);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size * kManyOutputs);
}

void BM_Gf16Many(benchmark::State& state, MultiplyPath path) {
  MultiplyAddManyLoop<Gf16>(state, path, {0x9D3F, 0x1234, 0xFEDC, 0x0102});
}
void BM_Gf8Many(benchmark::State& state, MultiplyPath path) {
  MultiplyAddManyLoop<Gf8>(state, path, {0x9D, 0x12, 0xFE, 0x03});
}

BENCHMARK_CAPTURE(BM_Gf16Many, avx2, PathAvx2)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Gf16Many, avx512, PathAvx512)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Gf16Many, gfni, PathGfni)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Gf8Many, avx2, PathAvx2)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Gf8Many, avx512, PathAvx512)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Gf8Many, gfni, PathGfni)->Apply(Sizes);

#ifdef QUILLMEND_HAVE_GF_COMPLETE
// One libgf-complete w=16 configuration; multiply_region with add = 1 is the same operation.
void BM_GfComplete16(benchmark::State& state, int multType, int regionType, int arg1, int arg2) {
  gf_t gf;
  if (!gf_init_hard(&gf, 16, multType, regionType, GF_DIVIDE_DEFAULT, 0x1100B, arg1, arg2, nullptr, nullptr)) {
    state.SkipWithError("libgf-complete refused this configuration");
    return;
  }
  if (!SameProducts<Gf16>(0x9D3F, [&](uint32_t size, uint8_t* input, uint8_t* output) {
        gf.multiply_region.w32(&gf, input, output, 0x9D3F, int(size), 1);
      })) {
    state.SkipWithError("libgf-complete gives other products");
    gf_free(&gf, 1);
    return;
  }
  const uint32_t size = uint32_t(state.range(0));
  Buffers buffers(size);
  for (auto _ : state) {
    gf.multiply_region.w32(&gf, buffers.input.get(), buffers.output.get(), 0x9D3F, int(size), 1);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
  gf_free(&gf, 1);
}

BENCHMARK_CAPTURE(BM_GfComplete16, split_16_4_simd, GF_MULT_SPLIT_TABLE, GF_REGION_SIMD, 16, 4)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_GfComplete16, split_16_4_nosimd, GF_MULT_SPLIT_TABLE, GF_REGION_NOSIMD, 16, 4)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_GfComplete16, split_16_8, GF_MULT_SPLIT_TABLE, GF_REGION_DEFAULT, 16, 8)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_GfComplete16, log_table, GF_MULT_LOG_TABLE, GF_REGION_DEFAULT, 0, 0)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_GfComplete16, bytwo_b_simd, GF_MULT_BYTWO_b, GF_REGION_SIMD, 0, 0)->Apply(Sizes);
#endif

#ifdef QUILLMEND_HAVE_ISAL
// ISA-L's multiply-accumulate over GF(2^8) (polynomial 0x11D): length, number of sources, source
// index, tables, input, output. The installed library has AVX-512 forms that its header does not
// declare.
using IsalMad = void (*)(int, int, int, unsigned char*, unsigned char*, unsigned char*);
extern "C" void gf_vect_mad_avx512(int, int, int, unsigned char*, unsigned char*, unsigned char*);
extern "C" void gf_4vect_mad_avx512(int, int, int, unsigned char*, unsigned char*, unsigned char**);

// One output: ISA-L's own dispatch (gf_vect_mad) or one named form.
// `needs` is our path with the same instruction set.
void BM_IsalVectMad(benchmark::State& state, IsalMad mad, MultiplyPath needs) {
  if (!CpuRunsMultiplyPath(needs)) {
    state.SkipWithError("this CPU cannot run this form");
    return;
  }
  unsigned char tables[32];
  gf_vect_mul_init(0x9D, tables);
  if (!SameProducts<Gf8>(
          0x9D, [&](uint32_t size, uint8_t* input, uint8_t* output) { mad(int(size), 1, 0, tables, input, output); })) {
    state.SkipWithError("ISA-L gives other products");
    return;
  }
  const uint32_t size = uint32_t(state.range(0));
  Buffers buffers(size);
  for (auto _ : state) {
    mad(int(size), 1, 0, tables, buffers.input.get(), buffers.output.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

BENCHMARK_CAPTURE(BM_IsalVectMad, dispatched, gf_vect_mad, PathReference)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_IsalVectMad, avx2, gf_vect_mad_avx2, PathAvx2)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_IsalVectMad, avx512, gf_vect_mad_avx512, PathAvx512)->Apply(Sizes);

// Four outputs from one input, as BM_Gf8Many.
void BM_Isal4VectMadAvx512(benchmark::State& state) {
  if (!CpuRunsMultiplyPath(PathAvx512)) {
    state.SkipWithError("this CPU has no AVX-512BW");
    return;
  }
  const uint8_t factors[kManyOutputs] = {0x9D, 0x12, 0xFE, 0x03};
  unsigned char tables[32 * kManyOutputs];
  for (uint32_t i = 0; i < kManyOutputs; ++i) gf_vect_mul_init(factors[i], tables + 32 * i);
  const uint32_t size = uint32_t(state.range(0));
  Buffers buffers[kManyOutputs] = {Buffers(size), Buffers(size), Buffers(size), Buffers(size)};
  unsigned char* outputs[kManyOutputs];
  for (uint32_t i = 0; i < kManyOutputs; ++i) outputs[i] = buffers[i].output.get();
  for (auto _ : state) {
    gf_4vect_mad_avx512(int(size), 1, 0, tables, buffers[0].input.get(), outputs);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size * kManyOutputs);
}

BENCHMARK(BM_Isal4VectMadAvx512)->Apply(Sizes);
#endif

}  // namespace

BENCHMARK_MAIN();
