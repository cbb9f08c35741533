// Runs a program for a benchmark, as a child process with its output discarded, so that the
// benchmarks time the program as a user runs it. POSIX only, as the benchmarks are.
#pragma once

#include <sched.h>
#include <sys/resource.h>

#include <string>
#include <vector>

// Runs program with args in directory and returns its exit status, or -1 when it did not exit.
// cpus, when given, is the set of CPUs it may run on; usage, when given, receives what it used.
int RunQuietly(const std::string& program, const std::string& directory, std::vector<std::string> args,
               const cpu_set_t* cpus = nullptr, rusage* usage = nullptr);
