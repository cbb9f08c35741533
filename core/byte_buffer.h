// Block buffers: malloc memory, allocated without throwing, so that the job that asked can report
// the lack of memory itself and end with its own exit code. Every buffer is the same kind, so that
// TrailBuffers can lend, take back and keep any of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/platform_faults.h"

struct FreeBytes {
  void operator()(uint8_t* bytes) const { std::free(bytes); }
};
using ByteBuffer = std::unique_ptr<uint8_t, FreeBytes>;

// count bytes (not zeroed), or null when the memory cannot be had.
inline ByteBuffer AllocateBytes(uint64_t count) {
  if (platform::InjectedFault(platform::FaultCall::Allocate) != 0) return nullptr;
  return ByteBuffer(static_cast<uint8_t*>(std::malloc(std::max<uint64_t>(count, 1))));
}

// The same, zeroed: fresh pages come zeroed from the system for free.
inline ByteBuffer AllocateZeroedBytes(uint64_t count) {
  if (platform::InjectedFault(platform::FaultCall::Allocate) != 0) return nullptr;
  return ByteBuffer(static_cast<uint8_t*>(std::calloc(std::max<uint64_t>(count, 1), 1)));
}

// Prints the one message for buffers that could not be allocated and notes that it was printed;
// returns false for the caller to pass up.
bool ReportNoBufferMemory();
// True once ReportNoBufferMemory was called: a run that then fails, whatever step needed the
// buffer, ends with the exit code for memory.
bool BufferMemoryRanShort();
