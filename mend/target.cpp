#include "mend/target.h"

#include "core/platform.h"

bool TargetNameBefore(const Target* a, const Target* b) { return a->targetName < b->targetName; }

std::set<std::string> ComparableTargetNames(const std::vector<Target*>& targets) {
  std::set<std::string> names;
  for (const Target* target : targets) {
    const std::string& name = target->targetName;
    names.insert(platform::ComparableName(name));
    // The directories the target lies in below the set's directory are names the repair needs too.
    const size_t below = name.size() - target->localName.size();
    for (size_t cut = name.find(platform::kSeparator, below); cut != std::string::npos;
         cut = name.find(platform::kSeparator, cut + 1)) {
      names.insert(platform::ComparableName(name.substr(0, cut)));
    }
  }
  return names;
}
