// The scenario library in hosts with threads: several threads reading at
// once get the answers of one call after another, and a first call made
// on a thread with little stack reads the deepest scenario allowed.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "tests/scenario_fixture.h"

namespace {

using test::Followed;

// 2^20: a read's call number is kept above it, what it counted below.
constexpr double unit = 1048576;

// The uniform draws of an input, as docs/scenario.md defines them.
std::vector<double> uniform_draws(std::uint64_t seed, int input, std::size_t count) {
    std::seed_seq s{std::uint32_t(seed), std::uint32_t(seed >> 32), std::uint32_t(input)};
    std::mt19937_64 generator(s);
    std::vector<double> draws;
    for (std::size_t i = 0; i < count; ++i) draws.push_back(double(generator() >> 11) / 9007199254740992.0);
    return draws;
}

// Each read gives its call number, and what its input counted or drew;
// taken together, the reads of every thread must be those of one order of
// all the calls: each call a number of its own, each input's reads
// counting and drawing one after the other in that order, each read in its
// export's form, and the calls counted all.
TEST(Threads, ReadsAtOnceAnswerAsOneCallAfterAnother) {
    Followed f("threads", "clock: calls 0.001\nseed: 5\ninputs:\n  analog:\n"
                          "    0: {value: 'n*1048576 + prev % 1048576 + 1', initial: 0}\n"
                          "    1: 'n*1048576 + uniform(0, 1048576)'\n"
                          "    2: {value: n, integer: 2*prev}\n");
    const test::Device& d = f.device;
    constexpr int threads = 4, rounds = 20000, calls_a_round = 5;
    struct Reads {
        std::vector<double> counted, drawn;
        std::vector<std::int32_t> integers;
    };
    std::vector<Reads> reads(threads);
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i)
        running.emplace_back([&d, &mine = reads[i]] {
            for (int r = 0; r < rounds; ++r) {
                mine.counted.push_back(d.std.ead(0));
                mine.integers.push_back(d.c.ea(2));
                d.std.titre();
                mine.drawn.push_back(d.c.eadouble(1.0));
                d.std.sa(0, r);
            }
        });
    for (std::thread& t : running) t.join();
    const double calls = double(threads) * rounds * calls_a_round;
    EXPECT_EQ(d.std.ead(2), calls + 1) << "calls were lost";

    std::vector<double> counted, drawn;
    std::set<double> numbers;
    for (const Reads& r : reads) {
        counted.insert(counted.end(), r.counted.begin(), r.counted.end());
        drawn.insert(drawn.end(), r.drawn.begin(), r.drawn.end());
        for (std::int32_t i : r.integers) {
            ASSERT_TRUE(i > 0 && i % 2 == 0) << i << ": not the integer form's 2n";
            numbers.insert(i / 2);
        }
    }
    std::sort(counted.begin(), counted.end());
    std::sort(drawn.begin(), drawn.end());
    const std::vector<double> draws = uniform_draws(5, 1, drawn.size());
    for (std::size_t k = 0; k < counted.size(); ++k) {
        const double n = std::floor(counted[k] / unit);
        ASSERT_EQ(counted[k] - n * unit, double(k + 1)) << "read " << k + 1 << " of analog input 0, call " << n;
        numbers.insert(n);
        const double m = std::floor(drawn[k] / unit);
        ASSERT_EQ(drawn[k], m * unit + unit * draws[k]) << "read " << k + 1 << " of analog input 1, call " << m;
        numbers.insert(m);
    }
    EXPECT_EQ(numbers.size(), 3u * threads * rounds) << "two reads had the same call number";
    EXPECT_LE(*numbers.rbegin(), calls);
}

// A host's first thread reads alone, until a second thread calls: that
// call waits for the first thread's call in progress, and after it both
// take turns.  Each load of the library is such a start, made here while
// the first thread reads without a pause, each read long enough (a sum of
// a thousand terms after prev) that the second's first read falls inside
// one.
TEST(Threads, AThreadThatJoinsWaitsForTheCallInProgress) {
    std::string slow = "prev";
    for (int term = 0; term < 1000; ++term) slow += " + 0*t";
    for (int load = 0; load < 40; ++load) {
        Followed f("joining", "inputs:\n  analog:\n    0: {value: '" + slow + " + 1', initial: 0}\n");
        const test::Device& d = f.device;
        std::vector<double> answers{d.std.ead(0)};  // this thread's first call: it reads alone
        std::atomic<bool> done{false};
        double joined = 0;
        std::thread joining([&] {
            joined = d.c.ead(0);
            done = true;
        });
        while (!done) answers.push_back(d.std.ead(0));
        joining.join();
        answers.push_back(joined);
        std::sort(answers.begin(), answers.end());
        for (std::size_t k = 0; k < answers.size(); ++k)
            ASSERT_EQ(answers[k], double(k + 1)) << "load " << load << ": two reads counted as one";
    }
}

#ifdef _WIN32
template <class Work>
DWORD WINAPI run(void* work) {
    (*static_cast<Work*>(work))();
    return 0;
}
#endif

// Runs `work` on a thread of `stack` bytes and waits for it.
template <class Work>
void on_thread_of(std::size_t stack, Work work) {
#ifdef _WIN32
    const HANDLE thread = CreateThread(nullptr, stack, run<Work>, &work, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_TRUE(thread);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, [](void* w) -> void* { return (*static_cast<Work*>(w))(), nullptr; },
                             &work),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
#endif
}

// The library reads its scenario at the host's first call, whatever stack
// that call's thread has left: here 16 KiB, the least a thread may have on
// Linux (64 KiB on Windows, which rounds it up), with the longest
// expressions muParser takes, divisions nested 4,999 deep, and YAML nested
// as deep as a scenario may (which the scenario then refuses).
TEST(Threads, AFirstCallOnASmallStackReadsTheDeepestScenario) {
    std::string nested = "t";
    for (int level = 0; level < 4999; ++level) nested = "(" + nested + "/1)";
    nested += "+1";  // 19,999 characters
    const std::string longest = "clock: calls 1\ninputs:\n  analog:\n    0: '" + nested + "'\n    1: '" + nested +
                                "'\n    2: {value: '" + nested + "', integer: '" + nested + "'}\n";
    const std::string deepest =
        "inputs:\n  analog:\n    0: " + std::string(61, '[') + std::string(61, ']') + "\n";
    struct Case {
        const char* name;
        std::string yaml;
        double first, second;  // the first reads of analog input 2
    } const cases[] = {{"the longest expressions", longest, 1.0, 2.0}, {"the deepest nesting", deepest, -11.1, -11.1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Followed f("small-stack", c.yaml);
        double first = 0, second = 0;
        on_thread_of(16 << 10, [&] { first = f.device.std.ead(2), second = f.device.std.ead(2); });
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
    }
}

}  // namespace
