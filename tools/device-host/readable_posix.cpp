// Whether a text pointer leads to a text: read under a guard that turns a
// fault into a "no", with no system call in the way of the read (a worker
// checks every text result of a replay).  The guard is the process's
// handler of SIGSEGV and SIGBUS from the first check on; a fault outside a
// check meets the default action, as if there were no handler.
#include <csetjmp>
#include <csignal>
#include <cstring>

#include "tools/device-host/readable.h"

namespace probe {

namespace {

thread_local sigjmp_buf* checking = nullptr;

void on_fault(int signal) {
    if (checking) siglongjmp(*checking, 1);
    // Not a check's: the instruction runs again and meets the default.
    std::signal(signal, SIG_DFL);
}

bool guard() {
    struct sigaction a {};
    a.sa_handler = on_fault;
    a.sa_flags = SA_NODEFER;  // left by a jump, never by a return: it stays unblocked
    sigemptyset(&a.sa_mask);
    return sigaction(SIGSEGV, &a, nullptr) == 0 && sigaction(SIGBUS, &a, nullptr) == 0;
}

// Apart, so that nothing of it is kept in a register across the jump.
[[gnu::noinline]] bool nul_within(const char* text, std::size_t reach) {
    return strnlen(text, reach) < reach;
}

}  // namespace

bool readable_text(const char* text, std::size_t reach) {
    static const bool guarded = guard();
    if (!text || !guarded) return false;
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0)) {
        checking = nullptr;
        return false;
    }
    checking = &jump;
    const bool found = nul_within(text, reach);
    checking = nullptr;
    return found;
}

}  // namespace probe
