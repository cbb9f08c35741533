// The test process on POSIX systems: starting a program (fork, redirect, exec), waiting for it,
// and counting the descriptors the test holds.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <stdexcept>

#include "tests/support/test_support.h"

BackgroundRun::BackgroundRun(const std::string& program, const std::vector<std::string>& args, const std::string& cwd)
    : outPath_(capture_ / "stdout"), errPath_(capture_ / "stderr") {
  // Output goes to files rather than pipes, so a chatty program can never block on a full pipe.
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  child_ = child;
}

RunResult BackgroundRun::Wait() {
  int status = 0;
  waitpid(pid_t(child_), &status, 0);
  child_ = -1;
  RunResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadWhole(outPath_);
  result.err = ReadWhole(errPath_);
  return result;
}

// The affinity of this thread is narrowed to its first CPU while the child, which inherits it, starts.
RunResult RunProgramOnOneCpu(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  cpu_set_t all;
  CPU_ZERO(&all);
  if (sched_getaffinity(0, sizeof all, &all) != 0) throw std::runtime_error("cannot read the CPU affinity");
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) throw std::runtime_error("cannot narrow the CPU affinity");
  RunResult result = RunProgram(program, args, cwd);
  if (sched_setaffinity(0, sizeof all, &all) != 0) throw std::runtime_error("cannot restore the CPU affinity");
  return result;
}

std::string Par2Path() { return PAR2_BINARY; }

std::string FaultHarnessPath() { return PAR2_FAULT_BINARY; }

int SystemErrorCode(const std::string& name) {
  return name == "ENOSPC" ? ENOSPC : name == "EIO" ? EIO : name == "ENOMEM" ? ENOMEM : EACCES;
}

void KillThisProcess() {
  std::raise(SIGKILL);
  std::abort();  // not reached
}

void MakeFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make the FIFO " + path);
}

size_t OpenHandleCount() { return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {})); }
