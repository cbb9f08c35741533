#include "repair/scan_course.h"

namespace {

// The block's number in its file.
int64_t BlockNumber(const IndexEntry& entry) { return entry.slot - entry.source->firstDataSlot; }

}  // namespace

bool ScanCourse::Takes(const IndexEntry& found, uint64_t offset) const {
  // At behind_.offset itself probing is over, so a block out of sequence is taken there too.
  bool probing = sliding_ && offset < behind_.offset;
  return !probing || InSequence(found, offset);
}

bool ScanCourse::InSequence(const IndexEntry& found, uint64_t offset) const {
  if (place_.block == nullptr || (found.isFirstBlock && offset == 0)) return true;
  if (&found == behind_.block && offset == behind_.offset) return true;
  // Past the place of a file's last block, the blocks of the file scanned can only be data that
  // moved on.
  if (placePassed_ && found.source == home_) return true;
  if (found.source != place_.block->source) return false;
  // Where the place puts this block, and how far from there it lies.
  int64_t blocks = BlockNumber(found) - BlockNumber(*place_.block);
  int64_t moved = int64_t(offset - place_.offset) - blocks * int64_t(blockSize_);
  return moved > -int64_t(blockSize_) && moved < int64_t(blockSize_);
}

uint64_t ScanCourse::Took(IndexEntry& found, uint64_t offset) {
  const bool inSequence = InSequence(found, offset);
  const uint64_t length = found.slot->length;
  behind_ = {found.nextInFile, offset + length};
  if (!inSequence) {
    sliding_ = true;
    return MoveTowards(offset, offset + 1);
  }
  place_ = behind_;
  placePassed_ = false;
  sliding_ = false;
  return MoveTowards(offset, offset + length);
}

uint64_t ScanCourse::MissedOffMarks(bool jump, uint64_t offset) {
  uint64_t target = offset + 1;
  if (jump) {
    target = offset + blockSize_;
  } else if (resumeAt_ > offset) {
    target = resumeAt_;
  }
  return MoveTowards(offset, target);
}

uint64_t ScanCourse::MoveTowards(uint64_t offset, uint64_t target) {
  uint64_t stop = target;
  if (behind_.block != nullptr && behind_.offset > offset && behind_.offset < stop) stop = behind_.offset;
  if (PlaceAhead() && place_.offset > offset && place_.offset < stop) stop = place_.offset;
  resumeAt_ = stop < target ? target : 0;
  if (behind_.offset < stop) {
    behind_ = {};
    sliding_ = false;
  }
  // The place never lies behind the window, so it moves on by at most one block, and stays at the
  // file's last block once the window is past that.
  while (PlaceAhead() && place_.offset < stop) {
    if (place_.block->nextInFile == nullptr) {
      placePassed_ = true;
    } else {
      place_.block = place_.block->nextInFile;
      place_.offset += blockSize_;
    }
  }
  return stop - offset;
}
