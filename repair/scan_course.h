// Where the block scan of one file looks next: which block the window is tried for first and how
// far the window moves after each lookup.
//
// The scan keeps its place in the file. The last block found in sequence (block k at offset o)
// says where the file's blocks lie while the file is not shifted further on: block k + j at
// o + j × blockSize. At such a place that block is tried first, and no move of the window passes
// the next place; a move cut short there goes on to its own end once the place was tried without
// a find. So data that repeats elsewhere in the file (two copies of a file in one archive, runs of
// zeros) cannot carry the scan away from the blocks that lie at their own places.
//
// A target file starts with its own block 0 as the place. Once the window passes the place at the
// file's last block, the place is still held there, though no block is tried for it any more: the
// blocks of the file scanned may still lie ahead, shifted, and they are in sequence there wherever
// they lie, while other files' blocks are not. A block is found in sequence when no place is held,
// when it is block 0 of a file at the file's start, when it lies right behind the block found last,
// or when it lies less than a block away from where the place puts it (the data moved a little). A
// block found elsewhere, a copy of data that belongs further on, is taken, but the place stays; the
// window then slides on byte by byte up to the block behind it, taking only blocks in sequence, so
// that the file's own blocks are still found where the data moved a little. If the block behind it
// is found next, the data moved far and the place follows.
//
// The course holds references to index entries only; it owns nothing. One course serves one scan.
#pragma once

#include <cstdint>

#include "repair/block_hash_index.h"

class ScanCourse {
 public:
  // firstBlock: block 0 of the file the scanned file is meant to be, expected at offset 0; nullptr
  // for a file that may hold anything.
  ScanCourse(uint64_t blockSize, IndexEntry* firstBlock)
      : blockSize_(blockSize), home_(firstBlock ? firstBlock->source : nullptr), place_{firstBlock, 0} {}

  // The block the window at offset is tried for first, or nullptr: the block right behind the one
  // taken last, or the block of the place that lies here.
  IndexEntry* ExpectedAt(uint64_t offset) const;

  // False for a block out of sequence met while sliding on after another one: the window then
  // jumps on as over a block already accounted for.
  bool Takes(const IndexEntry& found, uint64_t offset) const;

  // Records the block taken at offset; returns how far the window moves on.
  uint64_t Took(IndexEntry& found, uint64_t offset);

  // Records that the window at offset holds no block to take. jump: the window holds a block
  // already accounted for, so it may move a whole block. Returns how far the window moves on.
  uint64_t Missed(bool jump, uint64_t offset);

  // The first offset past offset where a block is expected or a move is cut short: up to there,
  // a window that holds no block changes nothing here and moves on by one byte.
  uint64_t NextMark(uint64_t offset) const;

 private:
  // A block and the offset where the scan expects it.
  struct Mark {
    IndexEntry* block = nullptr;
    uint64_t offset = 0;
  };

  // A place that lies at or ahead of the window: its block is tried there, and moves stop at it.
  bool PlaceAhead() const { return place_.block != nullptr && !placePassed_; }
  uint64_t MissedOffMarks(bool jump, uint64_t offset);
  bool InSequence(const IndexEntry& found, uint64_t offset) const;
  // The distance from offset towards target, cut short at the next mark; the marks passed are
  // moved on.
  uint64_t MoveTowards(uint64_t offset, uint64_t target);

  const uint64_t blockSize_;
  const RepairSource* const home_;  // the file the scanned file is meant to be, or nullptr
  Mark behind_;                     // the block after the one taken last, right behind it
  Mark place_;                      // the next block of the last sequence, where it lies if nothing shifted
  bool placePassed_ = false;        // the window has passed the place, at the file's last block
  uint64_t resumeAt_ = 0;           // the end of a move that was cut short at a mark; 0 for none
  bool sliding_ = false;            // sliding on after a block found out of sequence, up to the block behind it
};

// Both are inline for the per-byte path of a scan through data that matches nothing: no mark here,
// nothing to resume, one byte on.
inline IndexEntry* ScanCourse::ExpectedAt(uint64_t offset) const {
  if (behind_.offset == offset && behind_.block != nullptr) return behind_.block;
  if (place_.offset == offset && PlaceAhead()) return place_.block;
  return nullptr;
}

inline uint64_t ScanCourse::NextMark(uint64_t offset) const {
  uint64_t next = UINT64_MAX;
  if (behind_.offset > offset) next = behind_.offset;
  if (PlaceAhead() && place_.offset > offset && place_.offset < next) next = place_.offset;
  if (resumeAt_ > offset && resumeAt_ < next) next = resumeAt_;
  return next;
}

inline uint64_t ScanCourse::Missed(bool jump, uint64_t offset) {
  bool atMark = behind_.offset == offset || (PlaceAhead() && place_.offset == offset);
  if (jump || atMark || resumeAt_ > offset) return MissedOffMarks(jump, offset);
  return 1;
}
