#include "process_end.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace pelzwick::report {

namespace {

constexpr std::size_t kHelperStack = std::size_t{64} << 10;

// The helper, on a stack of its own in the ending process's address space
// (and with its thread's registers): system calls only, nothing of the C
// library's state. `parent` is the ending process.
int HoldAddressSpace(void* parent) {
    // Every signal blocked: a handler of the ending process (the removal of
    // temporary outputs on Ctrl+C) must not run here. SIGKILL, which cannot
    // be blocked, is how it ends.
    std::uint64_t all = ~std::uint64_t{0};
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, nullptr, sizeof all);
    // No descriptor held: a reader of the process's output sees its end
    // when the process ends.
    syscall(SYS_close_range, 0u, ~0u, 0u);
    syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    // Gone already before the line above: nothing would send the signal.
    if (syscall(SYS_getppid) != static_cast<long>(reinterpret_cast<std::intptr_t>(parent))) {
        syscall(SYS_exit, 0);
    }
    for (;;) {
        syscall(SYS_ppoll, nullptr, 0, nullptr, nullptr, 0);
    }
}

}  // namespace

void EndProcess(int status) {
    std::fflush(nullptr);
    void* stack = mmap(nullptr, kHelperStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack != MAP_FAILED) {
        // CLONE_VM alone: the address space shared, the descriptors and the
        // signal handlers copied (and then dropped by the helper).
        clone(HoldAddressSpace, static_cast<char*>(stack) + kHelperStack, CLONE_VM | SIGCHLD,
              reinterpret_cast<void*>(static_cast<std::intptr_t>(getpid())));
    }
    _exit(status);
}

}  // namespace pelzwick::report
