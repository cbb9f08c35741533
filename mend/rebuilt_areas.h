// The last step of every rebuild pass of both repairs: the areas the coder computed go to the
// files the repair created, and the pass says how much it wrote.
#pragma once

#include <cstdint>
#include <vector>

#include "core/block_span.h"
#include "core/verbosity.h"

// Writes bytes offset .. offset + length - 1 of every output: area r, at areas + r * stride, goes
// to outputs[r], of which only the part inside the span reaches the disk. The bytes written are
// added to written (which may hold what the pass copied before), and the total is printed at the
// default noise level. False at the first write that fails; its message is printed.
bool WriteRebuiltAreas(const std::vector<const BlockSpan*>& outputs, const uint8_t* areas, uint64_t stride,
                       uint64_t offset, uint32_t length, uint64_t& written, Verbosity verbosity);
