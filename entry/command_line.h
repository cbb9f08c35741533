// The command line: Parse turns the argument vector into one CommandOptions record (job/options.h)
// and checks every combination of options; PrintUsage writes the usage text. The caller owns the
// record; Parse only fills it. On failure Parse has written its one error line to standard error
// and the record must not be used.
#pragma once

#include <cstdint>

#include "job/exit_code.h"
#include "job/options.h"

bool Parse(int argc, const char* const* argv, CommandOptions& options);
// The same, with the exit code a failure calls for: ExitFileError when a directory named on the
// line (or below one) cannot be read, ExitBadArguments for everything else.
bool Parse(int argc, const char* const* argv, CommandOptions& options, ExitCode& failure);

// Writes the usage text to standard output.
void PrintUsage();

// The byte limit for block buffers: requestedMiB MiB when nonzero, else half of totalPhysical
// (128 MiB when that is 0, i.e. unknown), rounded down to whole MiB. Never above 4095 MiB, so that
// it fits in 32 bits.
uint32_t MemoryLimitBytes(uint32_t requestedMiB, uint64_t totalPhysical);
