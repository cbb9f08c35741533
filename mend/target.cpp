#include "mend/target.h"

#include "core/platform.h"

bool TargetNameBefore(const Target* a, const Target* b) { return a->targetName < b->targetName; }

std::set<std::string> ComparableTargetNames(const std::vector<Target*>& targets) {
  std::set<std::string> names;
  for (const Target* target : targets) names.insert(platform::ComparableName(target->targetName));
  return names;
}
