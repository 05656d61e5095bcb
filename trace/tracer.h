// The trace: the record and the target, started on the first call of any
// export (never in the entry routine), once for all threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "interface/exports.h"
#include "interface/table.h"
#include "record/lines.h"
#include "record/values.h"

namespace trace {

using Slot = af::Export;

// The value forms of the record.
inline void append_value(std::string& out, std::int32_t v) { record::append_integer(out, v); }
inline void append_value(std::string& out, double v) { record::append_real(out, v); }
inline void append_value(std::string& out, const char* v) { record::append_text(out, v); }

struct Call {
    std::uint64_t n;
    std::int64_t start_ns;
    void* function;  // the target's, or null when there is none (the record says why, once)
};

// Appends a call's arguments, or its result, to its record line.
using Append = void (*)(std::string& line, const void* values);

// The enter line, written before the call is forwarded; the first call of
// any export starts the trace: the settings, the record, the target.
Call enter(Slot slot, Append arguments, const void* values);
// The leave line, written when it returns.
void leave(const Call& call, Append result, const void* value);

// At unload: what is buffered goes out and the target is released.
void finish(bool unloading);

}  // namespace trace
