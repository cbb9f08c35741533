/*
 * Writes each computed area to the output span of the same index, adding up what was stored and
 * stopping at the first failure.
 */
#include "mend/rebuilt_areas.h"

#include <string>

#include "core/console.h"

bool WriteRebuiltAreas(const std::vector<const BlockSpan*>& outputs, const uint8_t* areas, uint64_t stride,
                       uint64_t offset, uint32_t length, uint64_t& written, Verbosity verbosity) {
  // The carriage return keeps the cursor on this line, so the next text printed overwrites it.
  if (verbosity >= NoiseDefault) PrintText("Writing recovered data\r");
  for (size_t r = 0; r < outputs.size(); ++r) {
    uint32_t stored = 0;
    if (!outputs[r]->WriteSpan(offset, {areas + r * stride, length}, stored)) return false;
    written += stored;
  }
  if (verbosity >= NoiseDefault) PrintLine("Wrote " + std::to_string(written) + " bytes to disk");
  return true;
}
