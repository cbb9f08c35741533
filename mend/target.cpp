/*
 * Orders targets by their comparable names, and by exact spelling where those are equal.
 */
#include "mend/target.h"

#include "core/platform.h"

bool TargetNameBefore(const Target* a, const Target* b) {
  std::string first = platform::ComparableName(a->targetName), second = platform::ComparableName(b->targetName);
  return first != second ? first < second : a->targetName < b->targetName;
}
