// Faults that tests inject into the platform layer: the Nth call of one kind fails with a chosen
// error, inside this process and through the same path a real failure takes. Every platform
// implementation asks InjectedFault at the start of each call of these kinds; nothing is armed in
// a normal run, and then the question costs one atomic counter step. Calls may come from several
// threads at once: exactly one call, the Nth, meets the fault.
#pragma once

#include <cstdint>

namespace platform {

// Allocate is no system call: it makes a block buffer come back empty, as if memory had run out.
enum class FaultCall { Open, Create, Reserve, Read, Write, Sync, Rename, Delete, Allocate };

// From now on the nth call (1 for the next one) of this kind fails with error, once. Before it
// fails, atFault runs when given (a test uses it to end the process at that very point). Arming
// again replaces the earlier plan and restarts the count; an n of 0 arms nothing.
void ArmFault(FaultCall call, uint64_t nth, int error, void (*atFault)() = nullptr);

// True once the armed fault has been met.
bool FaultFired();

// The error the current call of this kind must fail with, or 0 to go ahead.
int InjectedFault(FaultCall call);

// From now on the system refuses files without a name and renames that refuse to replace, as on
// NFS, CIFS and many FUSE file systems, so that the platform takes the way it takes there.
void ActAsPlainFileSystem();
bool ActsAsPlainFileSystem();

}  // namespace platform
