#include "entry/entry.h"

#include "entry/exit_code.h"

int RunEntry(int, char**) { return ExitStepFailed; }
