// Block buffers: malloc memory, allocated without throwing, so that the job that asked can report
// the lack of memory itself and end with its own exit code. Every buffer is the same kind, so that
// TrailBuffers can lend, take back and keep any of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/console.h"

struct FreeBytes {
  void operator()(uint8_t* bytes) const { std::free(bytes); }
};
using ByteBuffer = std::unique_ptr<uint8_t, FreeBytes>;

// count bytes (not zeroed), or null when the memory cannot be had.
inline ByteBuffer AllocateBytes(uint64_t count) {
  return ByteBuffer(static_cast<uint8_t*>(std::malloc(std::max<uint64_t>(count, 1))));
}

// Prints the one message for buffers that could not be allocated; returns false for the caller to pass up.
inline bool ReportNoBufferMemory() {
  PrintError("Could not allocate buffer memory.");
  return false;
}
