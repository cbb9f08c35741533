/*
 * Holds one process-wide fault plan in atomics: ArmFault fills it, and InjectedFault counts
 * matching calls against it.
 */
#include "core/platform_faults.h"

#include <atomic>

namespace platform {

namespace {

// FaultCall values start at 0, so this matches no kind.
constexpr int kNoCall = -1;

std::atomic<int> armedCall{kNoCall};
std::atomic<uint64_t> armedNth{0};
std::atomic<uint64_t> callsSeen{0};
std::atomic<int> armedError{0};
std::atomic<void (*)()> armedAction{nullptr};
std::atomic<bool> fired{false};
std::atomic<bool> plainFileSystem{false};

}  // namespace

void ArmFault(FaultCall call, uint64_t nth, int error, void (*atFault)()) {
  // Cleared first and set last, so calls that see no armed kind leave the count alone meanwhile.
  armedCall.store(kNoCall);
  callsSeen.store(0);
  armedNth.store(nth);
  armedError.store(error);
  armedAction.store(atFault);
  fired.store(false);
  armedCall.store(int(call));
}

bool FaultFired() { return fired.load(); }

int InjectedFault(FaultCall call) {
  if (armedCall.load(std::memory_order_relaxed) != int(call)) return 0;
  // With nth 3, the third call gets 2 back and 2 + 1 matches; later calls count past it, and 0
  // never matches.
  if (callsSeen.fetch_add(1) + 1 != armedNth.load()) return 0;
  fired.store(true);
  if (void (*action)() = armedAction.load()) action();
  return armedError.load();
}

void ActAsPlainFileSystem() { plainFileSystem.store(true); }

bool ActsAsPlainFileSystem() { return plainFileSystem.load(std::memory_order_relaxed); }

}  // namespace platform
