/*
 * Walks a constant table of text lines, passing each to PrintLine and then an empty string as a
 * spacer.
 */
#include "entry/banner.h"

#include "core/console.h"

void PrintBanner() {
  static constexpr const char* kBanner[] = {
      "Quillmend version 1.0, a PAR 2.0 and PAR 1.0 file verification and repair tool",
      "Copyright (C) 2026 the Quillmend developers.",
      "Quillmend comes with ABSOLUTELY NO WARRANTY and is free software.",
  };
  for (const char* line : kBanner) {
    PrintLine(line);
    PrintLine("");
  }
}
