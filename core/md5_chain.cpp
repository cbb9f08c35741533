/*
 * Feeds the rest of a file to the chain's hash, reading each piece straight into a buffer the
 * chain hands out.
 */
#include "core/md5_chain.h"

#include <algorithm>

#include "core/byte_buffer.h"
#include "core/local_file.h"
#include "core/progress_meter.h"

bool ReadIntoChain(LocalFile& file, uint64_t from, uint64_t pieceLimit, Md5Chain& chain, ProgressMeter* meter) {
  for (uint64_t position = from; position < file.size();) {
    if (meter) meter->Step(position);
    const std::span<uint8_t> piece = chain.NextPiece(std::min(pieceLimit, file.size() - position));
    if (piece.empty()) return ReportNoBufferMemory();
    if (!file.Read(position, piece)) return false;
    chain.HandBack();
    // Only the span's length is used here; its bytes went back with HandBack.
    position += piece.size();
  }
  return true;
}
