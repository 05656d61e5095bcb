/*
 * Checks the scanned fields of one record line and turns them into an Entry, and converts values
 * between the record's form and the interface's. entry_of is the way in: read_entry finds the
 * line's type, compares the fields present with those the type needs and allows, then checks them
 * one by one, with headers going on to read_header. The first failure puts its reason in `why` and
 * ends the reading, which can leave the entry half filled. A leave's result is handed on as
 * scanned, because its line does not name the call that would give the value's kind.
 */
#include "record/entries.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <unordered_map>

#include "interface/export_names.h"
#include "interface/parse.h"
#include "interface/truncate.h"
#include "record/values.h"

namespace record {

// The values a reader gives.

bool same(const Value& a, const Value& b) {
    // Reals are compared by their bytes, so a NaN equals the same NaN while 0.0 and -0.0 differ. A
    // null text is not the same as an empty one.
    if (a.kind != b.kind) return false;
    if (a.kind == af::Kind::TEXT) return a.null == b.null && a.text == b.text;
    if (a.kind == af::Kind::REAL) return std::memcmp(&a.real, &b.real, sizeof a.real) == 0;
    return a.integer == b.integer;
}

af::HostValue as_host(const Value& v) {
    af::HostValue h;
    h.kind = v.kind;
    h.integer = v.integer;
    h.real = v.real;
    // The host value borrows the text: `v` must outlive it and stay unchanged while it is in use.
    h.text = v.null ? nullptr : v.text.c_str();
    return h;
}

Value of_host(const af::HostValue& h) {
    Value v;
    v.kind = h.kind;
    v.integer = h.integer;
    v.real = h.real;
    // Only a text can be null. The text is copied up to its first zero byte, so the result does
    // not depend on the host's memory.
    v.null = h.kind == af::Kind::TEXT && !h.text;
    if (h.kind == af::Kind::TEXT && h.text) v.text = h.text;
    return v;
}

double number_of(const Value& v) {
    // A null text counts as 0; any other text goes through the interface's own parser.
    if (v.kind == af::Kind::TEXT) return v.null ? 0.0 : af::parse(v.text.c_str());
    return v.kind == af::Kind::REAL ? v.real : double(v.integer);
}

std::int32_t channel_of(const Value& v) {
    // An integer is used as it stands; a real or a text becomes a number first, then is truncated
    // by the interface's rule.
    return v.kind == af::Kind::INT ? v.integer : af::truncate(number_of(v));
}

const char* Call::name() const {
    // The operation alone does not settle the name: `stdcall` chooses between its exports. `op`
    // must not be null.
    return af::export_names[af::export_of(*op, stdcall)];
}

namespace reading {

// A line's fields checked.

std::string shown(const Scalar& s) {
    switch (s.is) {
        case Scalar::Is::text: return quoted_start(s.text);
        case Scalar::Is::integer: return std::to_string(s.integer);
        case Scalar::Is::big: return "a whole number out of every range";
        case Scalar::Is::real: return real_text(s.real);
        case Scalar::Is::null: return "null";
        default: return "an array, an object, a boolean or a number out of range";
    }
}

// Windows-1252 bytes from UTF-8 made by utf8_of; ASCII, most of any text, as
// it is.
bool text_of(std::string_view utf8, std::string* bytes) {
    // One byte outside ASCII, or a zero byte, sends the whole text to bytes_of, which may refuse
    // it. The cast matters where char is signed: 0xE9 would otherwise be -23 and pass for ASCII.
    for (const char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') return bytes_of(utf8, bytes);
    bytes->assign(utf8);
    return true;
}

// `v` may be changed even when the answer is false, so a caller must not use it then.
bool value_of(const Scalar& s, af::Kind kind, Value* v) {
    v->kind = kind;
    v->null = false;
    switch (kind) {
        case af::Kind::INT:
            // Stored before the range is checked: 3000000000 leaves -1294967296 here, but the next
            // line returns false for it.
            v->integer = std::int32_t(s.integer);
            return s.is == Scalar::Is::integer && s.integer >= INT32_MIN && s.integer <= INT32_MAX;
        case af::Kind::REAL:
            if (s.is == Scalar::Is::real) {
                v->real = s.real;
                return true;
            }
            // A real may also be written as a word that real_of_word knows. A scalar scanned as a
            // whole number is refused for this kind.
            return s.is == Scalar::Is::text && real_of_word(s.text, &v->real);
        case af::Kind::TEXT:
            if (s.is == Scalar::Is::null) {
                // Null is kept apart from the empty text, and the old text is cleared since the
                // Value may have held one before.
                v->null = true;
                v->text.clear();
                return true;
            }
            return s.is == Scalar::Is::text && text_of(s.text, &v->text);
        default: return false;
    }
}

namespace {

// The largest time a record holds, in microseconds: a JSON number that
// every reader (a double in JavaScript, in Perfetto) takes exactly.
constexpr std::int64_t latest_t = std::int64_t{1} << 53;

// What each type of line holds: the fields it must have, and those it may.
constexpr unsigned header_needs = bit(k_type) | bit(k_format) | bit(k_version) | bit(k_trace_version) |
                                  bit(k_target) | bit(k_platform) | bit(k_pid) | bit(k_start);
// These are the fields of a header of any version; read_header then decides which of the optional
// ones the version requires or forbids.
constexpr unsigned header_may =
    header_needs | bit(k_load) | bit(k_forwarded) | bit(k_target_error) | bit(k_lacks) | bit(k_parent);
// One bit per key, so that a single mask operation finds what is missing or extra. The optional
// "load" of the lines that are not headers is added in read_entry.
constexpr unsigned enter_needs = bit(k_type) | bit(k_n) | bit(k_tid) | bit(k_t) | bit(k_call) | bit(k_args);
constexpr unsigned leave_needs = bit(k_type) | bit(k_n) | bit(k_t) | bit(k_dur_ns) | bit(k_result);
constexpr unsigned fork_needs = bit(k_type) | bit(k_t) | bit(k_calls);
constexpr unsigned error_needs = bit(k_type) | bit(k_t) | bit(k_message);

// The operation of an exported name, looked up among the 66 at once.
const af::Operation* operation_of(std::string_view name, bool* stdcall) {
    // Built once, at the first call. The keys are views of export_names and copy nothing, so those
    // names must last as long as the map.
    static const std::unordered_map<std::string_view, int> exports = [] {
        std::unordered_map<std::string_view, int> all;
        for (int i = 0; i < af::export_count; ++i) all.emplace(af::export_names[i], i);
        return all;
    }();
    const auto at = exports.find(name);
    // An unknown name gives null and leaves `stdcall` untouched.
    if (at == exports.end()) return nullptr;
    *stdcall = af::is_stdcall(at->second);
    return &af::operation_of(at->second);
}

// A field that must be a text.
bool text_field(const Fields& fields, Key key, std::string* out, std::string* why) {
    const Scalar& s = fields.scalars[key];
    if (s.is != Scalar::Is::text) {
        *why = "\"" + std::string(key_names[key]) + "\" is not a text: " + shown(s);
        return false;
    }
    out->assign(s.text);
    return true;
}

// A field that must be a whole number from `low` to `high`.
template <class T>
bool number_field(const Scalar& s, const char* name, std::int64_t low, std::int64_t high, T* out, std::string* why) {
    // The range is checked before the conversion to T, which is not checked itself: `low` and
    // `high` must fit T. A number too big for 64 bits is not scanned as an integer and fails here
    // whatever the range.
    if (s.is != Scalar::Is::integer || s.integer < low || s.integer > high) {
        *why = std::string("\"") + name + "\" is not a whole number from " + std::to_string(low) + " to " +
               std::to_string(high) + ": " + shown(s);
        return false;
    }
    *out = T(s.integer);
    return true;
}

bool load_field(const Scalar& s, std::string* out, std::string* why) {
    // An empty name is refused, so an empty `load` in an entry can only mean that the line gave
    // none.
    if (s.is != Scalar::Is::text || s.text.empty() || s.text.size() > longest_load) {
        *why = "\"load\" is not a name of at most " + std::to_string(longest_load) + " bytes: " + shown(s);
        return false;
    }
    if (*out != s.text) out->assign(s.text);  // most lines name the load the one before did
    return true;
}

// What a header of version 3 says of a target that takes not every name:
// why, whenever one is not taken, and the names it lacks when it took some,
// each once.
bool read_target_error(const Fields& fields, Header& header, std::string* why) {
    header.target_error.clear();
    header.lacks.clear();
    // With 66 exports, a target that takes 66 has neither field, one that takes 0 has
    // "target_error" alone, and one that takes 60 has both, with 6 names in "lacks".
    const bool all = header.forwarded == af::export_count, some = header.forwarded > 0 && !all;
    // Compares presence with need, so a field that is missing and one that should not be there
    // both fail.
    if (bool(fields.present & bit(k_target_error)) != !all) {
        *why = all ? "a target that takes every name has no \"target_error\""
                   : "\"target_error\" is missing: the target does not take every name";
        return false;
    }
    if (!all && !text_field(fields, k_target_error, &header.target_error, why)) return false;
    if (bool(fields.present & bit(k_lacks)) != some) {
        *why = some ? "\"lacks\" is missing: the target takes some names, not all"
                    : "\"lacks\" belongs to a target that takes some names, not all or none";
        return false;
    }
    if (!some) return true;
    // The right count, known names and no name twice together make the list a possible set of
    // exactly the names not taken.
    const std::size_t lacking = std::size_t(af::export_count - header.forwarded);
    if (!fields.lacks_array || fields.lacks.size() != lacking) {
        *why = "\"lacks\" is not an array of the " + std::to_string(lacking) + " names the target has not";
        return false;
    }
    for (const Scalar& name : fields.lacks) {
        bool stdcall = false;
        if (name.is != Scalar::Is::text || !operation_of(name.text, &stdcall)) {
            *why = "\"lacks\" holds " + shown(name) + ", which is not an exported name of the interface";
            return false;
        }
        if (std::find(header.lacks.begin(), header.lacks.end(), name.text) != header.lacks.end()) {
            *why = "\"lacks\" names " + std::string(name.text) + " twice";
            return false;
        }
        header.lacks.emplace_back(name.text);
    }
    return true;
}

bool read_header(const Fields& fields, Entry* entry, std::string* why) {
    Header& h = entry->header;
    std::string format;
    // The format is checked first and the version next, since what the other fields must be
    // depends on the version.
    if (!text_field(fields, k_format, &format, why)) return false;
    if (format != format_name) {
        *why = std::string("the header does not name the format \"") + format_name + "\"";
        return false;
    }
    if (!number_field(fields.scalars[k_version], "version", 0, INT32_MAX, &entry->version, why)) return false;
    if (entry->version < oldest_format_version || entry->version > format_version) {
        *why = "version " + std::to_string(entry->version) + " of the format is not known here (this reads versions " +
               std::to_string(oldest_format_version) + " to " + std::to_string(format_version) + ")";
        return false;
    }
    // "load" and "forwarded" are required from version 2 on; the mask of needed fields cannot say
    // so, as it serves version 1 too.
    for (const Key k : {k_load, k_forwarded}) {
        if (entry->version >= 2 && !(fields.present & bit(k))) {
            *why = "\"" + std::string(key_names[k]) + "\" is missing";
            return false;
        }
    }
    if (entry->version == 1 && (fields.present & (bit(k_load) | bit(k_forwarded) | bit(k_parent)))) {
        *why = "a version 1 header has no \"load\", \"forwarded\" nor \"parent\"";
        return false;
    }
    // Refused rather than ignored, so a header cannot carry fields that its version does not
    // define.
    if (entry->version < 3 && (fields.present & (bit(k_target_error) | bit(k_lacks)))) {
        *why = "a header of version " + std::to_string(entry->version) + " has no \"target_error\" nor \"lacks\"";
        return false;
    }
    // The entry may still hold the load of an earlier line, which must not pass for this header's.
    entry->load.clear();
    if ((fields.present & bit(k_load)) && !load_field(fields.scalars[k_load], &entry->load, why)) return false;
    h.load = entry->load;
    if (!text_field(fields, k_trace_version, &h.trace_version, why) || !text_field(fields, k_target, &h.target, why) ||
        !text_field(fields, k_platform, &h.platform, why) || !text_field(fields, k_start, &h.start, why) ||
        !number_field(fields.scalars[k_pid], "pid", 1, UINT32_MAX, &h.pid, why))
        return false;
    // A version 1 header does not say how many names the target takes, and counts as taking all.
    h.forwarded = af::export_count;
    if ((fields.present & bit(k_forwarded)) &&
        !number_field(fields.scalars[k_forwarded], "forwarded", 0, af::export_count, &h.forwarded, why))
        return false;
    if (entry->version >= 3 && !read_target_error(fields, h, why)) return false;
    h.parent = {};
    if (fields.present & bit(k_parent)) {
        // 7 is three bits set, one for each of "pid", "load" and "calls": all three must be there.
        if (!fields.parent_object || fields.parent_present != 7) {
            *why = "\"parent\" is not an object of a \"pid\", a \"load\" and \"calls\"";
            return false;
        }
        if (!number_field(fields.parent_pid, "pid", 1, UINT32_MAX, &h.parent.pid, why) ||
            !load_field(fields.parent_load, &h.parent.load, why) ||
            !number_field(fields.parent_calls, "calls", 0, INT64_MAX, &h.parent.calls, why))
            return false;
    }
    return true;
}

// The fields of a line of its type; its values but a leave's result.
bool read_entry(const Fields& fields, Entry* entry, std::string* why) {
    // The type comes before every other field because it selects the masks the line is checked
    // against.
    const Scalar& type_field = fields.scalars[k_type];
    if (!(fields.present & bit(k_type)) || type_field.is != Scalar::Is::text) {
        *why = fields.present & bit(k_type) ? "\"type\" is not a text: " + shown(type_field) : "\"type\" is missing";
        return false;
    }
    const std::string_view type = type_field.text;
    unsigned needs = 0;
    if (type == "header") entry->type = Type::header, needs = header_needs;
    else if (type == "enter") entry->type = Type::enter, needs = enter_needs;
    else if (type == "leave") entry->type = Type::leave, needs = leave_needs;
    else if (type == "fork") entry->type = Type::fork, needs = fork_needs;
    else if (type == "error") entry->type = Type::error, needs = error_needs;
    else {
        *why = quoted_start(type) + " is not a type of record line";
        return false;
    }
    const unsigned may = entry->type == Type::header ? header_may : needs | bit(k_load);
    // Only one missing field is reported, the lowest set bit: if bits 2 and 4 are missing,
    // countr_zero gives 2. The extra fields below are reported in the same way.
    if (const unsigned missing = needs & ~fields.present) {
        *why = "\"" + std::string(key_names[std::countr_zero(missing)]) + "\" is missing";
        return false;
    }
    if (const unsigned extra = fields.present & ~may) {
        *why = "an " + std::string(type) + " line has no \"" + std::string(key_names[std::countr_zero(extra)]) + "\"";
        return false;
    }
    // Headers leave here, as they have no "t" and have their own rules for "load".
    if (entry->type == Type::header) return read_header(fields, entry, why);
    // A line without "load" gets an empty one, not the one left by the line before.
    if (!(fields.present & bit(k_load))) entry->load.clear();
    else if (!load_field(fields.scalars[k_load], &entry->load, why)) return false;
    if (!number_field(fields.scalars[k_t], "t", 0, latest_t, &entry->t, why)) return false;
    if (entry->type == Type::error) return text_field(fields, k_message, &entry->message, why);
    if (entry->type == Type::fork)
        return number_field(fields.scalars[k_calls], "calls", 0, INT64_MAX, &entry->calls, why);
    if (!number_field(fields.scalars[k_n], "n", 1, INT64_MAX, &entry->n, why)) return false;
    // "result" is known to be present from the mask, but its value is not looked at here; entry_of
    // passes it on.
    if (entry->type == Type::leave)
        return number_field(fields.scalars[k_dur_ns], "dur_ns", 0, INT64_MAX, &entry->dur_ns, why);
    if (!number_field(fields.scalars[k_tid], "tid", 0, INT64_MAX, &entry->tid, why)) return false;
    const Scalar& call = fields.scalars[k_call];
    // `op` is null both for a name that is not a text and for an unknown one, so one message
    // serves both. It is set on every enter line, so no earlier operation remains.
    entry->op = call.is == Scalar::Is::text ? operation_of(call.text, &entry->stdcall) : nullptr;
    if (!entry->op) {
        *why = shown(call) + " is not an exported name of the interface";
        return false;
    }
    const int count = af::argument_count(*entry->op);
    // Checked before the loop, so that the loop reads only arguments the line really gave.
    if (!fields.args_array || fields.arg_count != std::size_t(count)) {
        *why = std::string(call.text) + " takes " + std::to_string(count) + " argument(s), the record gives " +
               (fields.args_array ? std::to_string(fields.arg_count) : std::string("no array of them"));
        return false;
    }
    for (int i = 0; i < count; ++i) {
        // The operation, not the line, sets each argument's kind: the same JSON text may be right
        // for a TEXT and wrong for an INT.
        const af::Kind kind = i == 0 ? entry->op->first : entry->op->second;
        if (!value_of(fields.args[i], kind, &entry->args[i])) {
            *why = "argument " + std::to_string(i + 1) + " of " + std::string(call.text) + " is not " +
                   af::kind_name(kind) + " of the record: " + shown(fields.args[i]);
            return false;
        }
    }
    return true;
}

}  // namespace

void entry_of(const Fields& fields, std::string& why, Parsed* parsed) {
    // A reason already in `why` means that the line failed before this point: it is kept as the
    // message and the fields are not read.
    if (!why.empty() || !read_entry(fields, &parsed->entry, &why)) {
        // On failure only `message` is to be used, since `entry` may mix this line's values with
        // older ones.
        parsed->is = Parsed::Is::failed;
        parsed->message = why;
        return;
    }
    parsed->is = Parsed::Is::line;
    if (parsed->entry.type == Type::leave) {
        // Kept as scanned until the operation of the matching enter is known, when value_of can be
        // given the kind. A text is also copied into result_text, so that it does not depend on
        // the line's fields.
        parsed->result = fields.scalars[k_result];
        if (parsed->result.is == Scalar::Is::text) parsed->result_text.assign(parsed->result.text);
    }
}

}  // namespace reading
}  // namespace record
