#include "rs/rs_coder.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <functional>
#include <numeric>
#include <string>
#include <type_traits>

#include "core/console.h"
#include "core/progress_meter.h"

namespace {

uint32_t Gcd(uint32_t a, uint32_t b) {
  while (b != 0) {
    const uint32_t remainder = a % b;
    a = b;
    b = remainder;
  }
  return a;
}

// Index of the first row at or after `from` whose present flag is `present`.
size_t NextRow(const std::vector<ExponentRow>& rows, size_t from, bool present) {
  while (rows[from].present != present) ++from;
  return from;
}

template <typename Field>
void AppendHex(std::string& line, Field value) {
  char text[8];
  std::snprintf(text, sizeof text, " %0*x", int(2 * sizeof(typename Field::ValueType)), unsigned(value.Value()));
  line += text;
}

// row[col] /= divisor for the non-zero entries in [first, count).
template <typename Field>
void DivideRow(Field* row, Field divisor, uint32_t first, uint32_t count) {
  for (uint32_t col = first; col < count; ++col)
    if (row[col] != Field(0)) row[col] /= divisor;
}

// Filling rows or taking a solve step on them is spread over the workers only when it has this
// much work, counted in elements a solve step changes (below, waiting for the workers costs more
// than it saves), in this many stripes of rows per worker. An element filled, a power found
// through the tables, weighs as much as kFillWeight elements changed by the multiplier.
constexpr uint64_t kLeastSharedWork = 1 << 22;
constexpr uint64_t kFillWeight = 64;
constexpr uint32_t kStripesPerWorker = 4;
// The pivots of one block of the solve. A row is brought through all of them in one pass, so more
// of them mean fewer passes over the matrix and fewer hand-offs to the workers; the kept rows of
// so many still fit the processor's shared cache for rows of tens of thousands of columns.
constexpr uint32_t kPivotsPerBlock = 32;

// The matrices' rows are buffers as the region multiplier takes them: bytes for Gf8,
// little-endian words for Gf16.
template <typename Field>
constexpr bool kRowsAreBuffers = sizeof(Field) == sizeof(typename Field::ValueType) &&
                                 (sizeof(Field) == 1 || std::endian::native == std::endian::little);

}  // namespace

template <typename Field>
bool RsCoder<Field>::DeclareInputs(uint32_t count) requires std::same_as<Field, Gf16> {
  inputCount_ = count;
  presentCount_ = count;
  presentInputs_.resize(count);
  std::iota(presentInputs_.begin(), presentInputs_.end(), 0u);
  return AssignBaseValues();
}

template <typename Field>
bool RsCoder<Field>::DeclareInputs(const std::vector<bool>& presence) {
  inputCount_ = uint32_t(presence.size());
  for (uint32_t i = 0; i < inputCount_; ++i) {
    if (presence[i]) {
      presentInputs_.push_back(i);
      ++presentCount_;
    } else {
      missingInputs_.push_back(i);
      ++missingCount_;
    }
  }
  return AssignBaseValues();
}

template <typename Field>
bool RsCoder<Field>::AssignBaseValues() {
  inputBase_.resize(inputCount_);
  if constexpr (std::is_same_v<Field, Gf8>) {
    for (uint32_t i = 0; i < inputCount_; ++i) inputBase_[i] = Field((i + 1) & 0xFF);
    return true;
  } else {
    // The logarithms coprime to the group order give generators, so every base is primitive.
    uint32_t logarithm = 0;
    for (uint32_t i = 0; i < inputCount_; ++i) {
      while (logarithm < Field::Limit && (logarithm == 0 || Gcd(logarithm, Field::Limit) != 1)) ++logarithm;
      if (logarithm >= Field::Limit) {
        PrintError("Too many input blocks for Reed Solomon matrix.");
        return false;
      }
      inputBase_[i] = Field(Field::ExpTable()[logarithm]);
      ++logarithm;
    }
    return true;
  }
}

template <typename Field>
bool RsCoder<Field>::DeclareOutputs(bool present, uint16_t first, uint16_t last) {
  for (uint32_t exponent = first; exponent <= last; ++exponent) {
    rows_.push_back(ExponentRow{present, uint16_t(exponent)});
    ++outputCount_;
    ++(present ? availableOutputs_ : wantedOutputs_);
  }
  return true;
}

template <typename Field>
bool RsCoder<Field>::BuildMatrix(Verbosity noise) {
  if (missingCount_ > availableOutputs_) {
    PrintError("Not enough recovery blocks.");
    return false;
  }
  const uint32_t height = missingCount_ + wantedOutputs_;
  if (height == 0) {
    PrintError("No output blocks.");
    return false;
  }
  const bool talk = noise >= NoiseDefault;
  if (talk) PrintLine("Computing Reed Solomon matrix.");
  coefficients_.assign(size_t(height) * ColumnCount(), Field(0));
  std::vector<Field> solution;
  if (missingCount_ > 0) solution.assign(size_t(height) * height, Field(0));

  // Rows for the missing inputs use the present recovery blocks, then the wanted ones follow.
  std::vector<uint16_t> exponents(height);
  size_t next = 0;
  for (uint32_t row = 0; row < height; ++row) {
    const bool recoveryInput = row < missingCount_;
    if (row == missingCount_) next = 0;
    next = NextRow(rows_, next, recoveryInput);
    exponents[row] = rows_[next++].exponent;
  }
  // The rows are filled a tenth at a time, each tenth shared by the workers, after the progress
  // lines that one row at a time shows before each of its rows.
  const uint32_t tenth = std::max<uint32_t>(1, height / 10);
  for (uint32_t first = 0; first < height; first += tenth) {
    const uint32_t end = std::min(height, first + tenth);
    if (talk) {
      for (uint32_t row = first; row < end; ++row)
        PrintProgress("Constructing: ", uint32_t(1000 * uint64_t(row) / height));
    }
    const uint64_t work = uint64_t(end - first) * (ColumnCount() + height) * kFillWeight;
    ShareRows(first, end, work, [&](uint32_t from, uint32_t to) {
      for (uint32_t row = from; row < to; ++row) FillRow(row, exponents[row], solution, height);
    });
  }
  if (talk) PrintLine("Constructing: done.");
  if (missingCount_ == 0) return true;
  return SolveMatrix(noise, solution, height);
}

template <typename Field>
void RsCoder<Field>::FillRow(uint32_t row, uint16_t exponent, std::vector<Field>& solution, uint32_t height) {
  Field* coefficients = &coefficients_[size_t(row) * ColumnCount()];
  for (uint32_t col = 0; col < presentCount_; ++col)
    coefficients[col] = inputBase_[presentInputs_[col]].Power(exponent);
  // A missing-input row's own recovery block enters with factor 1.
  if (row < missingCount_) coefficients[presentCount_ + row] = Field(1);
  if (solution.empty()) return;
  Field* unknowns = &solution[size_t(row) * height];
  for (uint32_t k = 0; k < missingCount_; ++k) unknowns[k] = inputBase_[missingInputs_[k]].Power(exponent);
  // A wanted output is itself one more unknown of its row.
  if (row >= missingCount_) unknowns[row] = Field(1);
}

// Gauss-Jordan elimination that brings the first missingCount columns of `solution` to the
// identity, applying every row operation to the coefficients as well. The pivots are taken a few
// at a time: each step is done at once on the rows of its block, and the other rows are brought
// through all the block's steps one row at a time, while the row is in the cache, so that a large
// matrix is read from memory once per block rather than once per pivot. Every row undergoes the
// same operations in the same order as one pivot at a time, so the matrix is the same.
template <typename Field>
bool RsCoder<Field>::SolveMatrix(Verbosity noise, std::vector<Field>& solution, uint32_t height) {
  if (noise >= NoiseVeryVerbose) DumpMatrices(solution, height);
  ProgressMeter progress("Solving: ", uint64_t(height) * missingCount_, noise >= NoiseDefault);
  PivotBlock block;
  block.Reset(0, std::min(kPivotsPerBlock, missingCount_), ColumnCount(), height);
  for (uint32_t pivotRow = 0; pivotRow < missingCount_; ++pivotRow) {
    // A zero on the diagonal is exchanged with a later row, which must have gone through the
    // block's steps before it can be looked at.
    if (solution[size_t(pivotRow) * height + pivotRow] == Field(0) && pivotRow > block.first) {
      FinishBlock(block, solution, height, progress);
      block.Reset(pivotRow, std::min(pivotRow + kPivotsPerBlock, missingCount_), ColumnCount(), height);
    }
    if (!FindPivot(solution, height, pivotRow)) {
      PrintError("RS computation error.");
      return false;
    }
    EliminateInBlock(block, solution, height, pivotRow);
    if (pivotRow + 1 == block.end) {
      FinishBlock(block, solution, height, progress);
      block.Reset(block.end, std::min(block.end + kPivotsPerBlock, missingCount_), ColumnCount(), height);
    }
  }
  if (noise >= NoiseDefault) PrintLine("Solving: done.");
  if (noise >= NoiseVeryVerbose) DumpMatrices(solution, height);
  return true;
}

// Leaves a non-zero entry on the diagonal of pivotRow, exchanging it with the first later
// missing-input row that has one in that column. False when there is none: the system is singular.
template <typename Field>
bool RsCoder<Field>::FindPivot(std::vector<Field>& solution, uint32_t height, uint32_t pivotRow) {
  if (solution[size_t(pivotRow) * height + pivotRow] != Field(0)) return true;
  for (uint32_t other = pivotRow + 1; other < missingCount_; ++other) {
    if (solution[size_t(other) * height + pivotRow] == Field(0)) continue;
    const uint32_t width = ColumnCount();
    std::swap_ranges(coefficients_.begin() + size_t(pivotRow) * width,
                     coefficients_.begin() + size_t(pivotRow + 1) * width,
                     coefficients_.begin() + size_t(other) * width);
    std::swap_ranges(solution.begin() + size_t(pivotRow) * height, solution.begin() + size_t(pivotRow + 1) * height,
                     solution.begin() + size_t(other) * height);
    return true;
  }
  return false;
}

template <typename Field>
void RsCoder<Field>::PivotBlock::Reset(uint32_t firstPivot, uint32_t endPivot, uint32_t width, uint32_t height) {
  first = firstPivot;
  end = endPivot;
  taken = 0;
  coefficients.resize(size_t(end - first) * width);
  unknowns.resize(size_t(end - first) * height);
}

// Divides the pivot row by its pivot, keeps it as it stands now for the rows outside the block,
// and takes the step on the block's other rows.
template <typename Field>
void RsCoder<Field>::EliminateInBlock(PivotBlock& block, std::vector<Field>& solution, uint32_t height,
                                      uint32_t pivotRow) {
  const uint32_t width = ColumnCount();
  Field* pivotCoefficients = &coefficients_[size_t(pivotRow) * width];
  Field* pivotUnknowns = &solution[size_t(pivotRow) * height];
  const Field pivot = pivotUnknowns[pivotRow];
  Field* kept = &block.coefficients[size_t(block.taken) * width];
  if (pivot != Field(1)) {
    // Dividing is multiplying by the inverse, which the multiplier does on the whole row at once:
    // the kept copy is the row's multiple, and the row becomes its copy.
    std::fill_n(kept, width, Field(0));
    SubtractMultiple(kept, pivotCoefficients, Field(1) / pivot, 0, width);
    std::copy_n(kept, width, pivotCoefficients);
    // Entries left of the diagonal are already 0.
    pivotUnknowns[pivotRow] = Field(1);
    DivideRow(pivotUnknowns, pivot, pivotRow + 1, height);
  } else {
    std::copy_n(pivotCoefficients, width, kept);
  }
  std::copy_n(pivotUnknowns, height, block.unknowns.begin() + size_t(block.taken) * height);
  ++block.taken;
  for (uint32_t row = block.first; row < block.end; ++row) {
    if (row != pivotRow) EliminateRow(solution, height, row, pivotRow, pivotCoefficients, pivotUnknowns);
  }
}

// Takes the block's steps so far on every row outside it. Each row is changed by one worker only
// and the kept pivot rows by none, so the rows may be taken in any order; the progress that one
// pass per step would show follows once they are done.
template <typename Field>
void RsCoder<Field>::FinishBlock(const PivotBlock& block, std::vector<Field>& solution, uint32_t height,
                                 ProgressMeter& progress) {
  const uint32_t width = ColumnCount();
  auto bringThrough = [&](uint32_t first, uint32_t end) {
    for (uint32_t row = first; row < end; ++row) {
      if (row < block.first || row >= block.end) BringThroughBlock(block, solution, height, row);
    }
  };
  ShareRows(0, height, uint64_t(height) * (width + height) * block.taken, bringThrough);
  for (uint32_t k = 0; k < block.taken; ++k) {
    for (uint32_t row = 0; row < height; ++row) progress.Step(uint64_t(block.first + k) * height + row);
  }
}

// Runs rows(from, to) over stripes of the rows first .. end - 1: on the workers when work, what
// the stripes do in all, reaches kLeastSharedWork, and on this thread alone otherwise.
template <typename Field>
void RsCoder<Field>::ShareRows(uint32_t first, uint32_t end, uint64_t work,
                               const std::function<void(uint32_t, uint32_t)>& rows) const {
  const uint32_t workers = pool_ && work >= kLeastSharedWork ? pool_->Workers() : 1;
  if (workers == 1) return rows(first, end);
  const uint32_t stripe = std::max<uint32_t>(1, (end - first) / (workers * kStripesPerWorker));
  pool_->ForEach((end - first + stripe - 1) / stripe,
                 [&](uint32_t k) { rows(first + k * stripe, std::min(end, first + (k + 1) * stripe)); });
}

// The row through all the block's steps so far. Each step's factor is the row's entry in its
// pivot's column once the steps before it are taken, so the unknowns go step by step; the
// coefficients then take every step's multiple of its pivot row in one pass.
template <typename Field>
void RsCoder<Field>::BringThroughBlock(const PivotBlock& block, std::vector<Field>& solution, uint32_t height,
                                       uint32_t row) {
  Field factors[kPivotsPerBlock];
  Field* unknowns = &solution[size_t(row) * height];
  for (uint32_t k = 0; k < block.taken; ++k) {
    const uint32_t pivotRow = block.first + k;
    factors[k] = unknowns[pivotRow];
    if (factors[k] != Field(0))
      SubtractMultiple(unknowns, &block.unknowns[size_t(k) * height], factors[k], pivotRow, height);
  }
  SubtractMultiples(&coefficients_[size_t(row) * ColumnCount()], block.coefficients.data(), factors, block.taken);
}

// The row less its entry in the pivot's column times the pivot row, given as it stood at its step.
template <typename Field>
void RsCoder<Field>::EliminateRow(std::vector<Field>& solution, uint32_t height, uint32_t row, uint32_t pivotRow,
                                  const Field* pivotCoefficients, const Field* pivotUnknowns) {
  const Field factor = solution[size_t(row) * height + pivotRow];
  if (factor == Field(0)) return;
  const uint32_t width = ColumnCount();
  SubtractMultiple(&coefficients_[size_t(row) * width], pivotCoefficients, factor, 0, width);
  SubtractMultiple(&solution[size_t(row) * height], pivotUnknowns, factor, pivotRow, height);
}

// Both matrices side by side in hexadecimal, bracketed like a printed augmented matrix.
template <typename Field>
void RsCoder<Field>::DumpMatrices(const std::vector<Field>& solution, uint32_t height) const {
  for (uint32_t row = 0; row < height; ++row) {
    const bool first = row == 0;
    const bool last = !first && row + 1 == height;
    std::string line = first ? "/" : last ? "\\" : "|";
    for (uint32_t col = 0; col < ColumnCount(); ++col)
      AppendHex(line, coefficients_[size_t(row) * ColumnCount() + col]);
    line += first ? " \\ /" : last ? " / \\" : " | |";
    for (uint32_t col = 0; col < height; ++col) AppendHex(line, solution[size_t(row) * height + col]);
    line += first ? " \\" : last ? " /" : " |";
    PrintLine(line);
  }
}

// row[col] -= factor * source[col] for col in [first, count). Subtraction is XOR, so this is the
// region multiply-accumulate run on the rows' own memory wherever the elements lie as its buffers
// do (bytes for Gf8, little-endian words for Gf16); the last few elements go one by one.
template <typename Field>
void RsCoder<Field>::SubtractMultiple(Field* row, const Field* source, Field factor, uint32_t first,
                                      uint32_t count) const {
  uint32_t col = first;
  if constexpr (kRowsAreBuffers<Field>) {
    const uint32_t bytes = uint32_t((count - first) * sizeof(Field)) & ~uint32_t{3};
    multiplier_.MultiplyAdd(factor, bytes, source + first, row + first);
    col += bytes / uint32_t(sizeof(Field));
  }
  for (; col < count; ++col) row[col] -= factor * source[col];
}

// row[col] -= sum over k < count of factors[k] * sources[k * width + col] for every col of a
// coefficient row, in the multiplier's sum form: the row is read and written once per group of
// its inputs rather than once per source.
template <typename Field>
void RsCoder<Field>::SubtractMultiples(Field* row, const Field* sources, const Field* factors, uint32_t count) const {
  const uint32_t width = ColumnCount();
  uint32_t col = 0;
  if constexpr (kRowsAreBuffers<Field>) {
    const void* inputs[kPivotsPerBlock] = {};
    for (uint32_t k = 0; k < count; ++k) inputs[k] = sources + size_t(k) * width;
    void* outputs[] = {row};
    const uint32_t bytes = uint32_t(width * sizeof(Field)) & ~uint32_t{3};
    multiplier_.MultiplyAddSums(factors, count, 1, bytes, inputs, outputs);
    col = bytes / uint32_t(sizeof(Field));
  }
  for (; col < width; ++col) {
    for (uint32_t k = 0; k < count; ++k) row[col] -= factors[k] * sources[size_t(k) * width + col];
  }
}

template <typename Field>
void RsCoder<Field>::MultiplyAccumulate(uint32_t size, uint32_t inputColumn, const void* inputBuffer,
                                        uint32_t outputRow, void* outputBuffer) const {
  multiplier_.MultiplyAdd(Coefficient(outputRow, inputColumn), size, inputBuffer, outputBuffer);
}

template <typename Field>
void RsCoder<Field>::MultiplyAccumulateRows(uint32_t size, uint32_t inputCount, const uint32_t* inputColumns,
                                            const void* const* inputs, uint32_t firstRow, uint32_t rowCount,
                                            void* const* outputs) const {
  // The coefficients go to the multiplier in blocks of rows and inputs that fit on the stack, as
  // many inputs as one call of its sum forms takes.
  constexpr uint32_t kRows = 64;
  constexpr uint32_t kInputs = kSumInputs;
  Field factors[kRows * kInputs];
  for (uint32_t first = 0; first < rowCount; first += kRows) {
    const uint32_t rows = std::min(kRows, rowCount - first);
    for (uint32_t j = 0; j < inputCount; j += kInputs) {
      const uint32_t block = std::min(kInputs, inputCount - j);
      for (uint32_t k = 0; k < rows; ++k)
        for (uint32_t i = 0; i < block; ++i)
          factors[k * block + i] = Coefficient(firstRow + first + k, inputColumns[j + i]);
      multiplier_.MultiplyAddSums(factors, block, rows, size, inputs + j, outputs + first);
    }
  }
}

template <typename Field>
std::vector<uint16_t> RsCoder<Field>::ChooseIndependentExponents(const std::vector<uint16_t>& candidates,
                                                                 uint32_t needed) const {
  // Kept rows in reduced form: each is 1 at its pivot column and 0 at the pivots of earlier rows.
  std::vector<std::vector<Field>> kept;
  std::vector<uint32_t> pivots;
  std::vector<uint16_t> chosen;
  for (const uint16_t exponent : candidates) {
    if (chosen.size() >= needed) break;
    std::vector<Field> row(missingCount_);
    for (uint32_t k = 0; k < missingCount_; ++k) row[k] = inputBase_[missingInputs_[k]].Power(exponent);
    for (size_t i = 0; i < kept.size(); ++i)
      if (row[pivots[i]] != Field(0)) SubtractMultiple(row.data(), kept[i].data(), row[pivots[i]], 0, missingCount_);
    uint32_t pivot = 0;
    while (pivot < missingCount_ && row[pivot] == Field(0)) ++pivot;
    if (pivot == missingCount_) continue;  // a combination of the rows kept so far
    DivideRow(row.data(), row[pivot], pivot, missingCount_);
    kept.push_back(std::move(row));
    pivots.push_back(pivot);
    chosen.push_back(exponent);
  }
  return chosen;
}

template class RsCoder<Gf8>;
template class RsCoder<Gf16>;
