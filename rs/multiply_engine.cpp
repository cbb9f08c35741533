#include "rs/multiply_engine.h"

#include <algorithm>
#include <memory>

#include "rs/multiply_kernels.h"

namespace {

// The output bytes of one tile, sized for a core's own cache with the inputs' stretches beside
// them; the widest and narrowest stretch of bytes a tile covers; and how many tiles per worker
// keep every worker busy while tiles of unequal cost finish.
constexpr uint64_t kTileBytes = 256 << 10;
constexpr uint32_t kWidestStretch = 32 << 10;
constexpr uint32_t kNarrowestStretch = 4 << 10;
constexpr uint32_t kTilesPerWorker = 4;
constexpr uint32_t kMostTileRows = 64;
// The rows a stretch leaves room for in a tile: more share each input byte read, but narrower
// stretches make more calls of the multiplier's sum form for the same bytes.
constexpr uint32_t kStretchRows = 32;
// The inputs a tile adds in one pass over its outputs.
constexpr uint32_t kTileInputs = kSumInputs;
// The inputs' part of a tile: one stretch of every input of a group.
constexpr uint64_t kMostStretchBytes = 4 << 20;

struct TileShape {
  uint32_t stretch;  // bytes per tile, a multiple of 64 unless it is the whole size
  uint32_t rows;     // rows per tile
};

uint64_t TileCount(uint32_t size, uint32_t rows, const TileShape& shape) {
  return uint64_t((size + shape.stretch - 1) / shape.stretch) * ((rows + shape.rows - 1) / shape.rows);
}

// The bytes a tile covers of outputs rows long of size bytes: few enough that the tile takes up to
// kStretchRows of the rows, since each row of a tile reuses every input byte the tile reads.
uint32_t StretchFor(uint64_t size, uint32_t rows) {
  const uint32_t tileRows = std::clamp<uint32_t>(rows, 1, kStretchRows);
  const uint64_t stretch =
      std::clamp<uint64_t>(kTileBytes / tileRows, kNarrowestStretch, kWidestStretch) & ~uint64_t{63};
  return uint32_t(std::min(size, stretch));
}

TileShape ChooseShape(uint32_t size, uint32_t rows, uint32_t workers) {
  TileShape shape{StretchFor(size, rows), 1};
  shape.rows = uint32_t(
      std::clamp<uint64_t>(kTileBytes / std::max<uint32_t>(shape.stretch, 1), 1, std::min(rows, kMostTileRows)));
  const uint64_t wanted = uint64_t(workers) * kTilesPerWorker;
  if (workers == 1) return shape;
  while (TileCount(size, rows, shape) < wanted && shape.rows > 1) shape.rows = (shape.rows + 1) / 2;
  while (TileCount(size, rows, shape) < wanted && shape.stretch / 2 >= kNarrowestStretch) {
    shape.stretch = shape.stretch / 2 & ~uint32_t{63};
  }
  return shape;
}

}  // namespace

bool InputGroups::Allocate(const WorkerPool& pool, uint64_t memoryLimit, uint64_t outputBytes, uint32_t outputRows,
                           uint64_t slotBytes, uint32_t inputCount) {
  slotStride_ = (slotBytes + 63) & ~uint64_t{63};
  const uint64_t left = memoryLimit > outputBytes ? memoryLimit - outputBytes : 0;
  const uint64_t budget = std::clamp(left, kLeastBytes, kMostBytes);
  halfCount_ = pool.Threaded() && 2 * slotStride_ <= budget ? 2 : 1;
  // Every tile streams its stretch of all inputs of the group, which should stay in cache.
  const uint64_t stretch = StretchFor(slotStride_, outputRows);
  const uint64_t most = std::min(budget / halfCount_ / slotStride_, kMostStretchBytes / stretch);
  groupSize_ = uint32_t(std::clamp<uint64_t>(most, 1, std::max(inputCount, 1u)));
  half_ = 0;
  inputs_.clear();
  inputs_.reserve(groupSize_);
  for (uint32_t h = 0; h < 2; ++h) halves_[h] = h < halfCount_ ? AllocateBytes(HalfBytes()) : nullptr;
  return halves_[0] && (halfCount_ == 1 || halves_[1]);
}

void InputGroups::Queued(TaskBatch& batch) {
  if (halfCount_ == 1) batch.Wait();
  half_ = (half_ + 1) % halfCount_;
  inputs_.clear();
}

ByteBuffer InputGroups::SwapReadHalf(ByteBuffer fresh) {
  std::swap(halves_[half_], fresh);
  return fresh;
}

template <typename Field>
void MultiplyEngine<Field>::Accumulate(TaskBatch& batch, const std::vector<EngineInput>& inputs, uint32_t size,
                                       uint8_t* outputs, uint64_t stride, uint32_t rows) const {
  if (inputs.empty() || rows == 0 || size == 0) return;
  const TileShape shape = ChooseShape(size, rows, pool_.Workers());
  auto group = std::make_shared<const std::vector<EngineInput>>(inputs);
  const RsCoder<Field>& coder = coder_;
  // Stretch by stretch, so that the workers busy at one time share the inputs' stretch in cache.
  std::vector<std::function<void()>> tiles;
  for (uint32_t start = 0; start < size; start += shape.stretch) {
    const uint32_t length = std::min(shape.stretch, size - start);
    for (uint32_t firstRow = 0; firstRow < rows; firstRow += shape.rows) {
      const uint32_t rowCount = std::min(shape.rows, rows - firstRow);
      tiles.push_back([&coder, group, outputs, stride, firstRow, rowCount, start, length] {
        void* tileOutputs[kMostTileRows];
        for (uint32_t r = 0; r < rowCount; ++r) tileOutputs[r] = outputs + (firstRow + r) * stride + start;
        // Several inputs at a time, whose sums the multiplier holds while it reads and writes
        // each output once.
        const void* tileInputs[kTileInputs];
        uint32_t columns[kTileInputs];
        for (size_t first = 0; first < group->size(); first += kTileInputs) {
          const uint32_t inputCount = uint32_t(std::min<size_t>(kTileInputs, group->size() - first));
          for (uint32_t i = 0; i < inputCount; ++i) {
            tileInputs[i] = (*group)[first + i].bytes + start;
            columns[i] = (*group)[first + i].column;
          }
          coder.MultiplyAccumulateRows(length, inputCount, columns, tileInputs, firstRow, rowCount, tileOutputs);
        }
      });
    }
  }
  batch.AddAll(std::move(tiles));
}

template <typename Field>
void MultiplyEngine<Field>::CombineGroup(TaskBatch& batch, InputGroups& groups, uint32_t size, uint8_t* outputs,
                                         uint64_t stride, uint32_t rows) const {
  batch.Wait();
  if (groups.inputs().empty()) return;
  Accumulate(batch, groups.inputs(), size, outputs, stride, rows);
  groups.Queued(batch);
}

template class MultiplyEngine<Gf8>;
template class MultiplyEngine<Gf16>;
