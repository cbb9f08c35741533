#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>

#include "core/platform.h"
#include "core/worker_pool.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The address space this process has mapped, in bytes.
uint64_t MappedBytes() {
  uint64_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  return pages * uint64_t(sysconf(_SC_PAGESIZE));
}

// With no room left for a thread's stack the pool starts what threads it can, here none, and
// still runs every task: the run goes on on one CPU instead of ending.
TEST(WorkerPoolLimits, AThreadTheSystemWillNotStartLeavesThePoolSmaller) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
  if (platform::UsableCpuCount() < 2) GTEST_SKIP() << "one CPU: the pool starts no thread anyway";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Stacks far larger than the room left, whatever stack limit the shell gave the tests.
    pthread_attr_t stacks;
    if (pthread_attr_init(&stacks) != 0 || pthread_attr_setstacksize(&stacks, 8 << 20) != 0 ||
        pthread_setattr_default_np(&stacks) != 0) {
      _exit(2);
    }
    const rlimit tight{MappedBytes() + (1 << 20), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &tight) != 0) _exit(2);
    try {
      WorkerPool pool;
      std::atomic<uint32_t> ran = 0;
      pool.ForEach(100, [&ran](uint32_t) { ++ran; });
      _exit(pool.Workers() == 1 && ran == 100 ? 0 : 1);
    } catch (...) {
      _exit(3);  // the pool let the system's refusal through
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
