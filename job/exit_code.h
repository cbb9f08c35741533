// The process exit status that every job returns.
#pragma once

enum ExitCode {
  ExitOk = 0,
  ExitRepairable = 1,
  ExitUnrepairable = 2,
  ExitBadArguments = 3,
  ExitNoMainPacket = 4,
  ExitRepairFailed = 5,
  ExitFileError = 6,
  ExitStepFailed = 7,
  ExitNoMemory = 8,
};
