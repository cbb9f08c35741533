// The parsed command line. The entry fills one CommandOptions (entry/command_line.h) and hands it
// to the job it runs; every job reads its settings from here and from nowhere else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/verbosity.h"

enum JobKind { JobNone = 0, JobCreate = 1, JobVerify = 2, JobRepair = 3 };

enum FormatVersion { FormatNone = 0, FormatPar1 = 1, FormatPar2 = 2 };

enum RecoveryFileScheme { SchemeUnset = 0, SchemeDefault = 1, SchemeLimited = 2, SchemeUniform = 3 };

struct ListedFile {
  std::string name;   // full path
  uint64_t size = 0;  // never 0
};

struct CommandOptions {
  JobKind jobKind = JobNone;
  FormatVersion formatVersion = FormatNone;
  Verbosity verbosity = NoiseUnset;
  uint32_t blockCount = 0;
  uint64_t blockSize = 0;
  uint32_t firstRecoveryBlock = 0;
  RecoveryFileScheme sizeScheme = SchemeUnset;
  uint32_t recoveryFileCount = 0;
  uint32_t recoveryBlockCount = 0;
  bool recoveryBlockCountGiven = false;
  uint32_t redundancy = 0;
  bool redundancyGiven = false;
  // Verify and repair: the full path of the recovery file. Create: the base name of the set.
  std::string recoveryFileName;
  std::vector<ListedFile> listedFiles;
  uint64_t listedTotalSize = 0;
  uint64_t listedLargestSize = 0;
  uint32_t memoryLimit = 0;  // bytes
  // -t: at most this many worker threads; -T: at most this many files hashed or scanned at once.
  // 0 for the default, all the processors this process may use.
  uint32_t threadLimit = 0;
  uint32_t fileThreadLimit = 0;
};
