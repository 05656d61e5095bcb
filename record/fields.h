// A record line's JSON read into its fields with simdjson, each field as
// the line has it, before it is checked against its type of line
// (entries.h).  The reader's own: what its files share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

namespace record::reading {

namespace json = simdjson::ondemand;

// A scalar as the line has it, before the kind it must be is known.
struct Scalar {
    enum class Is { missing, text, integer, big, real, null, other } is = Is::missing;
    std::string_view text;  // unescaped UTF-8, while the line's document lives
    std::int64_t integer = 0;
    double real = 0;
};

// The fields a line may have, each once.
enum Key : unsigned {
    k_type, k_format, k_version, k_load, k_trace_version, k_target, k_platform, k_pid, k_start, k_forwarded,
    k_target_error, k_lacks, k_parent, k_n, k_tid, k_t, k_call, k_args, k_dur_ns, k_result, k_calls, k_message,
    key_count
};
constexpr std::string_view key_names[key_count] = {
    "type",  "format",       "version", "load", "trace_version", "target", "platform", "pid",
    "start", "forwarded",    "target_error", "lacks", "parent", "n", "tid", "t",
    "call",  "args",         "dur_ns",  "result", "calls", "message"};
constexpr unsigned bit(Key k) { return 1u << k; }

// A line's fields as the JSON has them: a scalar is read only when its
// field is present.
struct Fields {
    unsigned present = 0;
    Scalar scalars[key_count];
    Scalar args[2];
    std::size_t arg_count = 0;
    bool args_array = false;
    std::vector<Scalar> lacks;  // the first af::export_count + 1 of them
    bool lacks_array = false;
    Scalar parent_pid, parent_calls, parent_load;
    bool parent_object = false;
    unsigned parent_present = 0;
    // Of the lines read plainly, the field that came after each in the
    // last one (after[key_count]: the first), looked for first.
    Key after[key_count + 1];
    Fields() { std::fill(std::begin(after), std::end(after), key_count); }
};

// A line's object, its fields read into *fields; why it is not a record
// line in *why.
simdjson::error_code read_object(json::object object, Fields* fields, std::string* why);
// A line of text alone as one object, with `capacity` readable bytes from
// its start: anything after the object is another line glued to it.
simdjson::error_code read_fields(json::parser& parser, std::string_view text, std::size_t capacity, Fields* fields,
                                 std::string* why);

// A line of text alone, with `capacity` readable bytes from its start (16
// past its end at least), read into *fields without a JSON parser, when it is
// written as the trace library writes its lines of calls: one object of
// fields the format names, each once, no white space, texts of printable
// ASCII without an escape, whole numbers of at most 18 digits, reals of at
// most 19 in the binary64 range, null, and "args" an array of those.
// The fields are then what read_fields makes of the line; false for any
// other line (*fields spoilt), which read_fields reads and says what is
// wrong with.
bool read_plain(std::string_view text, std::size_t capacity, Fields* fields);

}  // namespace record::reading
