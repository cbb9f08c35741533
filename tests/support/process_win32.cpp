// The test process on Windows: starting a program (CreateProcessW with its standard handles
// redirected to files), waiting for it, and counting the handles the test holds.
#include <windows.h>

#include <stdexcept>

#include "tests/support/test_support.h"

namespace {

std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), int(wide.size()));
  wide.resize(size_t(length));
  return wide;
}

// One argument quoted so that the child's CommandLineToArgvW gives it back unchanged.
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each is doubled.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

HANDLE Inheritable(const std::wstring& name, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE file = CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open a standard handle");
  return file;
}

}  // namespace

BackgroundRun::BackgroundRun(const std::string& program, const std::vector<std::string>& args, const std::string& cwd)
    : outPath_(capture_ / "stdout"), errPath_(capture_ / "stderr") {
  // Output goes to files rather than pipes, so a chatty program can never block on a full pipe.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = Inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  startup.hStdOutput = Inheritable(Wide(outPath_), GENERIC_WRITE, CREATE_ALWAYS);
  startup.hStdError = Inheritable(Wide(errPath_), GENERIC_WRITE, CREATE_ALWAYS);
  std::wstring line = Quoted(Wide(program));
  for (const std::string& arg : args) line += L" " + Quoted(Wide(arg));
  PROCESS_INFORMATION process{};
  // Under wine a start now and then fails with an internal error (1359) before anything runs, so
  // starting again is safe; any other error is the test's own and ends it at once.
  bool started = false;
  DWORD error = 0;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    std::wstring writableLine = line;  // CreateProcessW may write into the line it is given
    started = CreateProcessW(Wide(program).c_str(), writableLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                             nullptr, Wide(cwd).c_str(), &startup, &process);
    error = started ? 0 : GetLastError();
    if (error != ERROR_INTERNAL_ERROR) break;
  }
  CloseHandle(startup.hStdInput);
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
  if (!started) throw std::runtime_error("cannot start " + program + ": error " + std::to_string(error));
  CloseHandle(process.hThread);
  child_ = reinterpret_cast<intptr_t>(process.hProcess);
}

RunResult BackgroundRun::Wait() {
  HANDLE process = reinterpret_cast<HANDLE>(child_);
  WaitForSingleObject(process, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process, &status);
  CloseHandle(process);
  child_ = -1;
  RunResult result;
  result.exitCode = int(status);
  result.out = ReadWhole(outPath_);
  result.err = ReadWhole(errPath_);
  return result;
}

void MakeFifo(const std::string& path) { throw std::runtime_error("Windows has no FIFO: " + path); }

// The affinity of this process is narrowed to its first CPU while the child, which inherits it,
// starts.
RunResult RunProgramOnOneCpu(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  DWORD_PTR all = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &all, &system) || all == 0) {
    throw std::runtime_error("cannot read the CPU affinity");
  }
  DWORD_PTR first = all & (~all + 1);
  if (!SetProcessAffinityMask(GetCurrentProcess(), first)) throw std::runtime_error("cannot narrow the CPU affinity");
  BackgroundRun run(program, args, cwd);
  SetProcessAffinityMask(GetCurrentProcess(), all);
  return run.Wait();
}

size_t OpenHandleCount() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}

namespace {

// A program built beside the test programs.
std::string BesideThisProgram(const std::wstring& name) {
  wchar_t buffer[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  std::wstring self(buffer, length);
  std::wstring path = self.substr(0, self.find_last_of(L"\\/") + 1) + name;
  std::string narrow(path.size() * 3, '\0');
  int size = WideCharToMultiByte(CP_UTF8, 0, path.data(), int(path.size()), narrow.data(), int(narrow.size()), nullptr,
                                 nullptr);
  narrow.resize(size_t(size));
  return narrow;
}

}  // namespace

std::string Par2Path() { return BesideThisProgram(L"par2.exe"); }

std::string FaultHarnessPath() { return BesideThisProgram(L"par2_fault.exe"); }

int SystemErrorCode(const std::string& name) {
  return name == "ENOSPC"   ? ERROR_DISK_FULL
         : name == "EIO"    ? ERROR_IO_DEVICE
         : name == "ENOMEM" ? ERROR_NOT_ENOUGH_MEMORY
                            : ERROR_ACCESS_DENIED;
}

void KillThisProcess() {
  TerminateProcess(GetCurrentProcess(), kKilledExitCode);
  ExitProcess(kKilledExitCode);  // not reached
}
