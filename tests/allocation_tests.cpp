// No operation allocates: every allocation the process makes is counted
// while each export is called, long texts included.
#include <atomic>
#include <cstdlib>
#include <string>

#include "host/invoke.h"
#include "tests/device.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AF_OWN_ALLOCATOR_UNAVAILABLE
#endif
#endif

#ifndef AF_OWN_ALLOCATOR_UNAVAILABLE

namespace {
// Replaces the process's malloc, calloc and realloc with versions that add one to a shared counter
// and then pass the request to the C library's own allocator. The test reads that counter just
// before and just after calling an export and expects no difference. Under AddressSanitizer, which
// brings its own allocator, none of this is compiled.
std::atomic<long> allocations{0};
}

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
// Forwards to __libc_malloc because calling malloc here would re-enter this function.
void* malloc(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
}

namespace {

TEST(Resources, NoOperationAllocates) {
    const test::Device& dev = test::shared_device();
    ASSERT_TRUE(dev.missing.empty());
    const std::string long_text = "0." + std::string(800, '3') + "e-300";
    for (const char* text : {"1", "-3.4e38", "1e400", long_text.c_str()}) {
        for (const af::Operation& op : af::operations) {
            // Both arguments carry an integer, a real and a text, so the same pair serves
            // operations of different signatures.
            af::HostValue args[2];
            for (int i = 0; i < 2; ++i) {
                args[i].integer = 1;
                args[i].real = 1e300;
                args[i].text = text;
            }
            for (const char* family : {"std", "_c"}) {
                void* function = host::find_export(dev.library, (family + std::string(op.name)).c_str());
                // Read only after the lookup, since building the export's name as a std::string
                // may itself allocate.
                const long before = allocations.load();
                host::invoke(op, function, args);
                EXPECT_EQ(allocations.load() - before, 0) << family << op.name << " " << text;
            }
        }
    }
}

}  // namespace

#endif
