// A lock for the scenario library's calls, taken by one atomic exchange and
// left by a plain store: std::mutex takes a second locked instruction to
// leave and a call each way (the benchmark's lock_pointer and
// mutex_pointer measure both).  A thread that finds it taken waits as the
// holder, which is at most evaluating an expression, finishes: it spins a
// little, then yields, then sleeps, so that a holder the system has put
// aside gets its turn whatever its priority.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include <xmmintrin.h>

namespace scenario_library {

class CallLock {
public:
    void lock() {
        if (held_.exchange(true, std::memory_order_acquire)) [[unlikely]]
            wait();
    }
    void unlock() { held_.store(false, std::memory_order_release); }
    // What unlock() clears, for a caller that keeps one flag to clear.
    std::atomic<bool>& held() { return held_; }

private:
    [[gnu::cold, gnu::noinline]] void wait() {
        for (int tries = 0;; ++tries) {
            if (!held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire)) return;
            if (tries < 64) _mm_pause();
            else if (tries < 1024) std::this_thread::yield();
            else std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    std::atomic<bool> held_{false};
};

}  // namespace scenario_library
