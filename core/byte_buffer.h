// Block buffers. They are allocated without throwing, so that the job that asked can report the
// lack of memory itself and end with its own exit code.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "core/console.h"

using ByteBuffer = std::unique_ptr<uint8_t[]>;

// count bytes, or null when the memory cannot be had.
inline ByteBuffer AllocateBytes(uint64_t count) { return ByteBuffer(new (std::nothrow) uint8_t[count]); }

// Prints the one message for buffers that could not be allocated; returns false for the caller to pass up.
inline bool ReportNoBufferMemory() {
  PrintError("Could not allocate buffer memory.");
  return false;
}
