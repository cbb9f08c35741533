// MultiplyEngine<Field> is the one bulk computation of creation and repair: it adds a group of
// input buffers, each times its coefficient, into a set of output buffers,
//   output[r] ^= sum over g of coefficient(r, column[g]) * input[g],   r = 0 .. rows - 1,
// with the coefficients of an RsCoder whose matrix is built. The outputs are cut into tiles (a few
// rows by a stretch of bytes) that stay in the processor's cache while every input of the group
// streams through them, and the tiles are spread over the workers of a pool, so that no two
// workers ever write the same bytes. Each output byte receives the same terms as on one thread,
// and XOR does not care about their order, so the results do not depend on the worker count.
//
// The engine borrows the coder and the pool; the caller owns every buffer, keeps them untouched
// until the batch it passed has been waited for, and zeroes the outputs before their first group.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/byte_buffer.h"
#include "core/worker_pool.h"
#include "rs/galois.h"
#include "rs/rs_coder.h"

// One input of a group: its bytes and its column of the coefficient matrix.
struct EngineInput {
  const uint8_t* bytes;
  uint32_t column;
};

// The inputs of the engine, read in groups. With worker threads and room for two groups, the
// groups take turns in two halves, each a buffer of its own: while the workers combine the group
// in one half, the caller reads the next group into the other. Otherwise there is one half, and
// the next group is read once the last is combined. Owns the buffers of its halves.
class InputGroups {
 public:
  // The memory for the groups: what the outputs leave of the limit, but never less than
  // kLeastBytes (so that groups are large enough to spare the cache) nor more than kMostBytes.
  static constexpr uint64_t kLeastBytes = 16 << 20;
  static constexpr uint64_t kMostBytes = 32 << 20;

  // Sizes the groups for inputCount inputs of slotBytes each when outputRows outputs take
  // outputBytes of memoryLimit; a group holds at least one input. False when the memory cannot be
  // had (nothing is printed).
  bool Allocate(const WorkerPool& pool, uint64_t memoryLimit, uint64_t outputBytes, uint32_t outputRows,
                uint64_t slotBytes, uint32_t inputCount);

  // Where the next input of the group being read goes; Add records it.
  uint8_t* NextSlot() { return halves_[half_].get() + inputs_.size() * slotStride_; }
  void Add(uint32_t column) { inputs_.push_back({NextSlot(), column}); }
  bool Full() const { return inputs_.size() == groupSize_; }
  const std::vector<EngineInput>& inputs() const { return inputs_; }
  uint32_t groupSize() const { return groupSize_; }
  // Two halves: a group is read while the one before is combined.
  bool Overlapped() const { return halfCount_ == 2; }
  // The group read so far has been queued on batch: reading goes on in the other half, or, with
  // one half, once the batch is done.
  void Queued(TaskBatch& batch);
  // The bytes of one half.
  uint64_t HalfBytes() const { return uint64_t{groupSize_} * slotStride_; }
  // Before anything is read into the half that the next group takes, which still holds the group
  // before last: that half goes on in `fresh`, of HalfBytes(), and its buffer is returned.
  ByteBuffer SwapReadHalf(ByteBuffer fresh);

 private:
  std::array<ByteBuffer, 2> halves_;
  uint32_t groupSize_ = 0;
  uint32_t halfCount_ = 1;
  uint64_t slotStride_ = 0;
  uint32_t half_ = 0;
  std::vector<EngineInput> inputs_;
};

template <typename Field>
class MultiplyEngine {
 public:
  MultiplyEngine(const RsCoder<Field>& coder, WorkerPool& pool) : coder_(coder), pool_(pool) {}

  // Queues on batch the tasks that add every input of the group (size bytes each; a multiple of 4
  // for Gf16) into rows outputs, output r at outputs + r * stride. The inputs vector is copied.
  void Accumulate(TaskBatch& batch, const std::vector<EngineInput>& inputs, uint32_t size, uint8_t* outputs,
                  uint64_t stride, uint32_t rows) const;

  // The step of a caller that reads its inputs into groups: waits until the group before is
  // combined (which frees its half of the buffer and keeps every output byte written by one task
  // at a time), then queues the tasks of the group read so far and lets reading go on. Nothing
  // happens for an empty group.
  void CombineGroup(TaskBatch& batch, InputGroups& groups, uint32_t size, uint8_t* outputs, uint64_t stride,
                    uint32_t rows) const;

 private:
  const RsCoder<Field>& coder_;
  WorkerPool& pool_;
};

extern template class MultiplyEngine<Gf8>;
extern template class MultiplyEngine<Gf16>;
