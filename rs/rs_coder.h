// RsCoder<Field> turns a description of which blocks exist and which are wanted into a matrix of
// field coefficients, then applies it to block data with MultiplyAccumulate.
//
// Input block i has a base value b(i); a recovery block of exponent e is the sum over all inputs of
// b(i)^e * block(i), so exponent 0 is plain XOR parity. RsCoder<Gf16> serves PAR 2.0 (creation
// and repair; b(i) = 2^j(i), j(i) the (i+1)-th positive integer coprime to 65535, at most 32768
// inputs); RsCoder<Gf8> serves PAR 1.0 repair (b(i) = (i + 1) mod 256, no limit).
//
// Calling order: constructor; one DeclareInputs; any number of DeclareOutputs; BuildMatrix; then
// any number of MultiplyAccumulate. A coder is set up once and not reused. It owns its arrays, its
// matrix and its product tables and frees them when destroyed. Failures print their one message on
// standard error and return false; progress goes to standard output at NoiseDefault and above.
//
// After a successful BuildMatrix:
//   columns: col < PresentCount() is present input PresentInputs()[col]; column PresentCount() + k
//            is the k-th recovery block declared with present = true;
//   rows:    row m < MissingCount() yields missing input MissingInputs()[m]; row MissingCount() + l
//            yields the l-th recovery block declared with present = false.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/verbosity.h"
#include "core/worker_pool.h"
#include "rs/galois.h"
#include "rs/region_multiplier.h"

class ProgressMeter;

// One recovery block known to the coder: present (usable as an input) or wanted (an output).
struct ExponentRow {
  bool present;
  uint16_t exponent;
};

template <typename Field>
class RsCoder {
 public:
  RsCoder() = default;  // the product tables are filled by the multiplier member
  RsCoder(const RsCoder&) = delete;
  RsCoder& operator=(const RsCoder&) = delete;

  // `count` inputs, all present (PAR 2.0 creation). False when the base values run out.
  bool DeclareInputs(uint32_t count) requires std::same_as<Field, Gf16>;

  // One flag per input block in block order, true when the block is present. False when the base
  // values run out (Gf16 only).
  bool DeclareInputs(const std::vector<bool>& presence);

  // Appends one row per exponent first..last inclusive (none when last < first). Always true.
  bool DeclareOutputs(bool present, uint16_t first, uint16_t last);

  // Builds the coefficient matrix and, when inputs are missing, solves for them. Prints
  // "Computing Reed Solomon matrix." and its progress lines at NoiseDefault and above, and both
  // matrices at NoiseVeryVerbose. False on "Not enough recovery blocks.", "No output blocks." or
  // "RS computation error." (no set of rows solves the missing inputs).
  [[nodiscard]] bool BuildMatrix(Verbosity noise);

  // outputBuffer ^= coefficient(outputRow, inputColumn) * inputBuffer over `size` bytes (a
  // multiple of 4 for Gf16, whose elements are little-endian 16-bit words). Only after BuildMatrix
  // succeeded. The caller zeroes the output before the first input is added.
  void MultiplyAccumulate(uint32_t size, uint32_t inputColumn, const void* inputBuffer, uint32_t outputRow,
                          void* outputBuffer) const;

  // outputs[k] ^= sum over j < inputCount of coefficient(firstRow + k, inputColumns[j]) * inputs[j]
  // over `size` bytes, for k < rowCount: as MultiplyAccumulate would input by input and row by
  // row, but with the sums of several inputs held while each output is read and written once.
  void MultiplyAccumulateRows(uint32_t size, uint32_t inputCount, const uint32_t* inputColumns,
                              const void* const* inputs, uint32_t firstRow, uint32_t rowCount,
                              void* const* outputs) const;

  // For repairers, after DeclareInputs(presence): picks which recovery blocks to declare. Walks
  // the candidate exponents in the given order (ascending, as the repairers list them) and keeps
  // each one whose row -- b(i)^e for each missing input i, in MissingInputs() order, with the
  // field's Power -- raises the rank of the rows kept so far, until `needed` are kept.
  //
  // Contract: the result is in candidate order; it is exactly the first `needed` candidates when
  // those rows are independent, so a repair whose first choice solves is unchanged; it has fewer
  // than `needed` entries only when all candidates together cannot solve the missing inputs
  // (always when needed > MissingCount()). When it has needed = MissingCount() entries,
  // declaring them with DeclareOutputs(true, e, e) in that order makes BuildMatrix solve.
  //
  // Both fields: the rank is taken over the same powers BuildMatrix puts into its matrix, so the
  // contract holds whatever the base values are. With the PAR 1.0 bases (i + 1) mod 256, input 255
  // has base 0 (its row entry is 1 at exponent 0 and 0 at every other exponent) and inputs whose
  // numbers differ by 256 share a base; such sets are reported as unsolvable by a short result,
  // which is the truth for them. Gf8 exponents must be at most 257 (PAR 1.0 volume numbers minus
  // one are at most 254), the range in which Power is exact.
  std::vector<uint16_t> ChooseIndependentExponents(const std::vector<uint16_t>& candidates, uint32_t needed) const;

  uint32_t InputCount() const { return inputCount_; }
  uint32_t PresentCount() const { return presentCount_; }
  uint32_t MissingCount() const { return missingCount_; }
  const std::vector<uint32_t>& PresentInputs() const { return presentInputs_; }
  const std::vector<uint32_t>& MissingInputs() const { return missingInputs_; }
  Field InputBase(uint32_t input) const { return inputBase_[input]; }
  const std::vector<ExponentRow>& Rows() const { return rows_; }
  // Entry (row, column) of the matrix; BuildMatrix must have succeeded.
  Field Coefficient(uint32_t row, uint32_t column) const { return coefficients_[size_t(row) * ColumnCount() + column]; }

  // Lets BuildMatrix spread the row operations of its solve over the workers of pool, which must
  // outlive the coder. The matrix is the same either way.
  void UseWorkers(WorkerPool& pool) { pool_ = &pool; }

  // The multiply loop in use; tests and benchmarks pick one, everyone else keeps the fastest.
  bool SelectPath(MultiplyPath path) { return multiplier_.SelectPath(path); }

 private:
  uint32_t ColumnCount() const { return presentCount_ + missingCount_; }
  bool AssignBaseValues();
  void FillRow(uint32_t row, uint16_t exponent, std::vector<Field>& solution, uint32_t height);
  bool SolveMatrix(Verbosity noise, std::vector<Field>& solution, uint32_t height);
  // The pivot rows first .. end - 1 of the solve, taken one after another; of those taken so far,
  // each row as it stood at its step.
  struct PivotBlock {
    uint32_t first = 0;
    uint32_t end = 0;
    uint32_t taken = 0;
    std::vector<Field> coefficients;  // taken rows of ColumnCount()
    std::vector<Field> unknowns;      // taken rows of height
    void Reset(uint32_t firstPivot, uint32_t endPivot, uint32_t width, uint32_t height);
  };
  bool FindPivot(std::vector<Field>& solution, uint32_t height, uint32_t pivotRow);
  void EliminateInBlock(PivotBlock& block, std::vector<Field>& solution, uint32_t height, uint32_t pivotRow);
  void FinishBlock(const PivotBlock& block, std::vector<Field>& solution, uint32_t height, ProgressMeter& progress);
  void ShareRows(uint32_t first, uint32_t end, uint64_t work,
                 const std::function<void(uint32_t, uint32_t)>& rows) const;
  void BringThroughBlock(const PivotBlock& block, std::vector<Field>& solution, uint32_t height, uint32_t row);
  void EliminateRow(std::vector<Field>& solution, uint32_t height, uint32_t row, uint32_t pivotRow,
                    const Field* pivotCoefficients, const Field* pivotUnknowns);
  void DumpMatrices(const std::vector<Field>& solution, uint32_t height) const;
  void SubtractMultiple(Field* row, const Field* source, Field factor, uint32_t first, uint32_t count) const;
  void SubtractMultiples(Field* row, const Field* sources, const Field* factors, uint32_t count) const;

  uint32_t inputCount_ = 0;
  uint32_t presentCount_ = 0;
  uint32_t missingCount_ = 0;
  std::vector<uint32_t> presentInputs_;
  std::vector<uint32_t> missingInputs_;
  std::vector<Field> inputBase_;
  uint32_t outputCount_ = 0;
  uint32_t availableOutputs_ = 0;
  uint32_t wantedOutputs_ = 0;
  std::vector<ExponentRow> rows_;
  std::vector<Field> coefficients_;  // (missing + wanted) rows by (present + missing) columns
  RegionMultiplier<Field> multiplier_;
  WorkerPool* pool_ = nullptr;
};

extern template class RsCoder<Gf8>;
extern template class RsCoder<Gf16>;
