// The trace: the record and the target, started on the first call of any
// export (never in the entry routine), once for all threads, and again in
// a forked child, whose calls are a load of their own.
#pragma once

#include <cstdint>
#include <string>

#include "interface/export_names.h"
#include "record/values.h"

namespace trace {

// The value forms of the record.
inline void append_value(std::string& out, std::int32_t v) { record::append_integer(out, v); }
inline void append_value(std::string& out, double v) { record::append_real(out, v); }
inline void append_value(std::string& out, const char* v) { record::append_text(out, v); }
// The same at `at`, when they fit before `end` (a text: and need no escape).
inline char* put_value(char* at, const char* end, std::int32_t v) {
    return std::size_t(end - at) >= record::longest_integer ? record::put_integer(at, v) : nullptr;
}
inline char* put_value(char* at, const char* end, double v) {
    return std::size_t(end - at) >= record::longest_real ? record::put_real(at, v) : nullptr;
}
inline char* put_value(char* at, const char* end, const char* v) { return record::put_plain_text(at, end, v); }

struct TracedCall {
    std::uint64_t n = 0;    // 0: not recorded (the record is finished or failed)
    void* function;         // the target's, or null when there is none (the record says why, once)
    bool counted = false;   // counted as inside the target until it leaves
    void* thread = nullptr; // what the calling thread keeps: its line, its count
};

// Appends a call's arguments, or its result, to its record line.
using Append = void (*)(std::string& line, const void* values);
// Writes them at `at` and returns their end; null when they need more room
// than `end` leaves or a text needs escapes, and Append writes them.
using Put = char* (*)(char* at, const char* end, const void* values);
// A call's arguments, or its result, and the two ways to write them.
struct Values {
    Append append;
    Put put;
    const void* values;
};

// The enter line, written before the call is forwarded; the first call of
// any export starts the trace: the settings, the record, the target.
TracedCall enter(af::Export export_number, const Values& arguments);
// The leave line, with the time stamps read right before and right after
// the forwarded call.
void leave(const TracedCall& call, std::uint64_t before, std::uint64_t after, const Values& result);
// The clock of those time stamps.
std::uint64_t ticks();
// A thread that ends: what it made its lines in is let go (on Windows,
// where the entry routine is told; elsewhere the system does it).
void thread_ended();

// At unload (and, but on Windows, at the exit of a host that never
// unloads): what is buffered goes out, the record is closed and, when no
// call is inside it, the target is released, so that a host that loads the
// trace library again starts from a zero device.
void finish_at_unload();
// At the exit of a process on Windows, whose other threads are gone: the
// same, but that a lock one of them held is never waited for, and the
// target, which one of them may be inside, stays.
void finish_at_exit();

}  // namespace trace
