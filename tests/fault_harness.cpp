// par2_fault: the par2 program with one fault armed in its platform layer, for the fault tests.
//
//   par2_fault [--plain-fs] <call> <n> <error> <marker> <par2 arguments...>
//
// makes the n-th call of one kind (open, create, reserve, read, write, sync, rename, delete, or
// allocate: a block buffer) fail with error (ENOSPC, EIO, EACCES or ENOMEM, or Windows' codes for
// them), or end the process as SIGKILL does right there (KILL), then runs par2 with the arguments
// that follow; an n of 0 arms nothing. When the fault was met, the file marker is created after
// the run, so that the test can tell a run that met its fault from one that never got that far.
// With --plain-fs the files are handled as on a file system without files that have no name and
// without renames that refuse to replace.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/platform.h"
#include "core/platform_faults.h"
#include "entry/entry.h"
#include "tests/support/test_support.h"

namespace {

using platform::FaultCall;

struct Named {
  const char* name;
  int value;
};

constexpr Named kCalls[] = {
    {"open", int(FaultCall::Open)},     {"create", int(FaultCall::Create)}, {"reserve", int(FaultCall::Reserve)},
    {"read", int(FaultCall::Read)},     {"write", int(FaultCall::Write)},   {"sync", int(FaultCall::Sync)},
    {"rename", int(FaultCall::Rename)}, {"delete", int(FaultCall::Delete)}, {"allocate", int(FaultCall::Allocate)}};

template <size_t N>
bool Lookup(const Named (&table)[N], const char* name, int& value) {
  for (const Named& entry : table) {
    if (std::strcmp(entry.name, name) == 0) {
      value = entry.value;
      return true;
    }
  }
  return false;
}

void KillNow() { KillThisProcess(); }

bool LookupError(const std::string& name, int& error) {
  if (name == "KILL") {
    error = 0;
    return true;
  }
  error = SystemErrorCode(name);
  return name == "ENOSPC" || name == "EIO" || name == "EACCES" || name == "ENOMEM";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--plain-fs") == 0) {
    platform::ActAsPlainFileSystem();
    --argc;
    ++argv;
  }
  int call = 0;
  int error = 0;
  if (argc < 6 || !Lookup(kCalls, argv[1], call) || !LookupError(argv[3], error)) return 125;
  const std::string marker = argv[4];
  platform::ArmFault(FaultCall(call), std::strtoull(argv[2], nullptr, 10), error, error == 0 ? KillNow : nullptr);
  std::vector<char*> args = {const_cast<char*>("par2")};
  for (int i = 5; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  platform::PrepareProcess();
  int code = RunEntry(int(args.size() - 1), args.data());
  if (platform::FaultFired()) std::ofstream(marker).put('\n');
  return code;
}
