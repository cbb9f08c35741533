#include "mend/target.h"

bool TargetNameBefore(const Target* a, const Target* b) { return a->targetName < b->targetName; }
