// Throughput of the region multiply-accumulate (output ^= f * input) in bytes per second, for both
// fields and every loop this CPU runs, at 16 KiB (in the first-level cache), 64 KiB, 1 MiB and
// 64 MiB; of MultiplyAddMany into four outputs (bytes of all outputs); and of MultiplyAddSums, a
// coder's job of 10 or 16 inputs into 4, 6 or 8 outputs (bytes of all products), alone and as the
// engine's tiles do it in a creation. When the build
// found them, libgf-complete's w=16 region multiplies (polynomial 0x1100B, standard layout) and
// ISA-L's GF(2^8) gf_vect_mad (its own dispatch, and its AVX-512 form), gf_4vect_mad_avx512 and,
// on the coder's job, ec_encode_data and ec_encode_data_update (their own dispatch) run in the
// same program as yardsticks. Last, the building and solving of a repair's matrix.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/verbosity.h"
#include "core/worker_pool.h"
#include "rs/galois.h"
#include "rs/multiply_engine.h"
#include "rs/region_multiplier.h"
#include "rs/rs_coder.h"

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

// A coder's job: several inputs, each times its factor, added into several outputs, all of one
// size. Counted in bytes of products (inputs x outputs x size) per second.
struct SumsJob {
  SumsJob(uint32_t inputCount, uint32_t outputCount, uint32_t size, uint32_t fieldCount) {
    for (uint32_t k = 0; k < std::max(inputCount, outputCount); ++k) buffers.emplace_back(size);
    for (uint32_t i = 0; i < inputCount; ++i) inputs.push_back(buffers[i].input.get());
    for (uint32_t o = 0; o < outputCount; ++o) outputs.push_back(buffers[o].output.get());
    uint32_t state = 777;
    for (uint32_t k = 0; k < inputCount * outputCount; ++k) {
      state = state * 1103515245u + 12345u;
      factors.push_back(1 + (state >> 8) % (fieldCount - 1));
    }
  }
  std::vector<Buffers> buffers;
  std::vector<uint8_t*> inputs, outputs;
  std::vector<uint32_t> factors;  // output o's at o * inputs.size()
};

// Arguments: inputs, outputs, size.
void SumsShapes(benchmark::internal::Benchmark* b) {
  for (int64_t size : {int64_t{32 << 10}, int64_t{1 << 20}})
    for (int64_t inputs : {10, 16})
      for (int64_t outputs : {4, 6, 8}) b->Args({inputs, outputs, size});
}

template <typename Field>
void SumsLoop(benchmark::State& state, MultiplyPath path) {
  RegionMultiplier<Field> multiplier;
  if (!multiplier.SelectPath(path)) {
    state.SkipWithError("this CPU cannot run the path");
    return;
  }
  const auto inputCount = uint32_t(state.range(0)), outputCount = uint32_t(state.range(1));
  const auto size = uint32_t(state.range(2));
  SumsJob job(inputCount, outputCount, size, Field::Count);
  const std::vector<Field> factors(job.factors.begin(), job.factors.end());
  std::vector<const void*> inputs(job.inputs.begin(), job.inputs.end());
  std::vector<void*> outputs(job.outputs.begin(), job.outputs.end());
  for (auto _ : state) {
    multiplier.MultiplyAddSums(factors.data(), inputCount, outputCount, size, inputs.data(), outputs.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * inputCount * outputCount * size);
}

void BM_Gf8Sums(benchmark::State& state, MultiplyPath path) { SumsLoop<Gf8>(state, path); }
void BM_Gf16Sums(benchmark::State& state, MultiplyPath path) { SumsLoop<Gf16>(state, path); }

BENCHMARK_CAPTURE(BM_Gf8Sums, avx2, PathAvx2)->Apply(SumsShapes);
BENCHMARK_CAPTURE(BM_Gf8Sums, gfni_avx2, PathGfniAvx2)->Apply(SumsShapes);
BENCHMARK_CAPTURE(BM_Gf8Sums, avx512, PathAvx512)->Apply(SumsShapes);
BENCHMARK_CAPTURE(BM_Gf8Sums, gfni, PathGfni)->Apply(SumsShapes);
BENCHMARK_CAPTURE(BM_Gf16Sums, avx2, PathAvx2)->Apply(SumsShapes);
BENCHMARK_CAPTURE(BM_Gf16Sums, gfni_avx2, PathGfniAvx2)->Apply(SumsShapes);
BENCHMARK_CAPTURE(BM_Gf16Sums, avx512, PathAvx512)->Apply(SumsShapes);
BENCHMARK_CAPTURE(BM_Gf16Sums, gfni, PathGfni)->Apply(SumsShapes);

// The engine on one worker, as creation runs it on 1 GiB of 2000 blocks with 10 % redundancy: one
// group of 30 inputs of 536872 bytes into 200 recovery blocks, which lie far out in memory as
// they do in a real run. Bytes of products per second.
void BM_EngineGroup(benchmark::State& state, MultiplyPath path) {
  constexpr uint32_t kInputs = 30, kRows = 200, kSize = 536872;
  RsCoder<Gf16> coder;
  if (!coder.SelectPath(path)) {
    state.SkipWithError("this CPU cannot run the path");
    return;
  }
  if (!coder.DeclareInputs(2000) || !coder.DeclareOutputs(false, 0, kRows - 1) || !coder.BuildMatrix(NoiseSilence)) {
    state.SkipWithError("no coder");
    return;
  }
  std::vector<Buffers> inputs;
  std::vector<EngineInput> group;
  for (uint32_t i = 0; i < kInputs; ++i) {
    inputs.emplace_back(kSize);
    group.push_back({inputs.back().input.get(), i});
  }
  std::vector<uint8_t> outputs(size_t{kRows} * kSize);
  WorkerPool pool(1);
  const MultiplyEngine<Gf16> engine(coder, pool);
  for (auto _ : state) {
    TaskBatch batch(pool);
    engine.Accumulate(batch, group, kSize, outputs.data(), kSize, kRows);
    batch.Wait();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kInputs * kRows * kSize);
}

BENCHMARK_CAPTURE(BM_EngineGroup, avx2, PathAvx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EngineGroup, gfni_avx2, PathGfniAvx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EngineGroup, avx512, PathAvx512)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EngineGroup, gfni, PathGfni)->Unit(benchmark::kMillisecond);

// The matrix of a repair of 800 lost blocks out of 8192, built and solved on one worker
// (argument 0) or on every CPU (1): the share of a large repair that comes before the rebuild.
void BM_BuildAndSolveMatrix(benchmark::State& state) {
  constexpr uint32_t kBlocks = 8192, kLost = 800;
  std::vector<bool> presence(kBlocks, true);
  for (uint32_t k = 0; k < kLost; ++k) presence[k * (kBlocks / kLost)] = false;
  WorkerPool pool(state.range(0) == 0 ? 1 : 0);
  for (auto _ : state) {
    RsCoder<Gf16> coder;
    coder.UseWorkers(pool);
    if (!coder.DeclareInputs(presence) || !coder.DeclareOutputs(true, 0, kLost - 1) ||
        !coder.BuildMatrix(NoiseSilence)) {
      state.SkipWithError("no matrix");
      return;
    }
    benchmark::DoNotOptimize(coder.Coefficient(kLost - 1, kBlocks - 1));
  }
}

BENCHMARK(BM_BuildAndSolveMatrix)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// The job of SumsLoop in ISA-L: `encode` is ec_encode_data (its dispatch), which writes the sums,
// or ec_encode_data_update, which adds one input at a time (its mad forms) as SumsLoop adds.
using IsalEncode = void (*)(int len, int k, int rows, unsigned char* gftbls, unsigned char** data,
                            unsigned char** coding);
void IsalUpdate(int len, int k, int rows, unsigned char* gftbls, unsigned char** data, unsigned char** coding) {
  for (int i = 0; i < k; ++i) ec_encode_data_update(len, k, rows, i, gftbls, data[i], coding);
}

void BM_IsalSums(benchmark::State& state, IsalEncode encode) {
  const auto inputCount = uint32_t(state.range(0)), outputCount = uint32_t(state.range(1));
  const auto size = uint32_t(state.range(2));
  SumsJob job(inputCount, outputCount, size, Gf8::Count);
  std::vector<unsigned char> matrix(job.factors.begin(), job.factors.end());
  std::vector<unsigned char> tables(32 * matrix.size());
  ec_init_tables(int(inputCount), int(outputCount), matrix.data(), tables.data());
  // Ours from zero outputs must equal theirs.
  SumsJob ours(inputCount, outputCount, size, Gf8::Count);
  RegionMultiplier<Gf8> multiplier;
  const std::vector<Gf8> factors(job.factors.begin(), job.factors.end());
  std::vector<const void*> inputs(job.inputs.begin(), job.inputs.end());
  std::vector<void*> outputs(ours.outputs.begin(), ours.outputs.end());
  multiplier.MultiplyAddSums(factors.data(), inputCount, outputCount, size, inputs.data(), outputs.data());
  encode(int(size), int(inputCount), int(outputCount), tables.data(), job.inputs.data(), job.outputs.data());
  for (uint32_t o = 0; o < outputCount; ++o) {
    if (std::memcmp(job.outputs[o], ours.outputs[o], size) != 0) {
      state.SkipWithError("ISA-L gives other sums");
      return;
    }
  }
  for (auto _ : state) {
    encode(int(size), int(inputCount), int(outputCount), tables.data(), job.inputs.data(), job.outputs.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * inputCount * outputCount * size);
}

BENCHMARK_CAPTURE(BM_IsalSums, encode_data, ec_encode_data)->Apply(SumsShapes);
BENCHMARK_CAPTURE(BM_IsalSums, encode_data_update, IsalUpdate)->Apply(SumsShapes);
#endif

}  // namespace

BENCHMARK_MAIN();
