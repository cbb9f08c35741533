// How much a run prints: the -q and -v levels of the command line. Every part that prints a line
// compares this level with the one the line is printed from, and needs nothing else of the command
// line for it.
#pragma once

enum Verbosity {
  NoiseUnset = 0,
  NoiseSilence = 1,  // -q -q
  NoiseQuiet = 2,    // -q
  NoiseDefault = 3,
  NoiseVerbose = 4,      // -v
  NoiseVeryVerbose = 5,  // -v -v
};
