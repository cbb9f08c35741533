#include "core/byte_buffer.h"

#include <atomic>

#include "core/console.h"

namespace {

std::atomic<bool> ranShort{false};

}  // namespace

bool ReportNoBufferMemory() {
  ranShort.store(true);
  PrintError("Could not allocate buffer memory.");
  return false;
}

bool BufferMemoryRanShort() { return ranShort.load(); }
