#include "bench/support/run_quietly.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int RunQuietly(const std::string& program, const std::string& directory, std::vector<std::string> args,
               const cpu_set_t* cpus, rusage* usage) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if ((cpus && sched_setaffinity(0, sizeof *cpus, cpus) != 0) || chdir(directory.c_str()) != 0 ||
        !freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) {
      _exit(127);
    }
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage used{};
  if (wait4(child, &status, 0, &used) != child) return -1;
  if (usage) *usage = used;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
