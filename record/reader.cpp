#include "record/reader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <simdjson.h>

#include "interface/exports.h"
#include "interface/parse.h"
#include "interface/truncate.h"
#include "record/values.h"

namespace record {

namespace json = simdjson::ondemand;

bool same(const Value& a, const Value& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == af::Kind::TEXT) return a.null == b.null && a.text == b.text;
    if (a.kind == af::Kind::REAL) return std::memcmp(&a.real, &b.real, sizeof a.real) == 0;
    return a.integer == b.integer;
}

af::Value as_host(const Value& v) {
    af::Value h;
    h.kind = v.kind;
    h.integer = v.integer;
    h.real = v.real;
    h.text = v.null ? nullptr : v.text.c_str();
    return h;
}

Value of_host(const af::Value& h) {
    Value v;
    v.kind = h.kind;
    v.integer = h.integer;
    v.real = h.real;
    v.null = h.kind == af::Kind::TEXT && !h.text;
    if (h.kind == af::Kind::TEXT && h.text) v.text = h.text;
    return v;
}

double number_of(const Value& v) {
    if (v.kind == af::Kind::TEXT) return v.null ? 0.0 : af::parse(v.text.c_str());
    return v.kind == af::Kind::REAL ? v.real : double(v.integer);
}

std::int32_t channel_of(const Value& v) {
    return v.kind == af::Kind::INT ? v.integer : af::truncate(number_of(v));
}

const char* Call::name() const {
    return af::export_names[af::export_of(*op, stdcall)];
}

// What the reading of a line is made of, shared with the parser's own
// state (Parsing).
namespace reading {

// The largest time a record holds, in microseconds: a JSON number that
// every reader (a double in JavaScript, in Perfetto) takes exactly.
constexpr std::int64_t latest_t = std::int64_t{1} << 53;

// A scalar as the line has it, before the kind it must be is known.
struct Scalar {
    enum class Is { missing, text, integer, big, real, null, other } is = Is::missing;
    std::string_view text;  // unescaped UTF-8, while the line's document lives
    std::int64_t integer = 0;
    double real = 0;
};

simdjson::error_code read_scalar(json::value v, Scalar* s) {
    json::json_type type;
    if (const auto e = v.type().get(type)) return e;
    switch (type) {
        case json::json_type::string:
            s->is = Scalar::Is::text;
            return v.get_string().get(s->text);
        case json::json_type::number: {
            // A number out of range, or not one, is a value no field
            // holds, said of the field, not broken JSON.
            json::number number;
            if (v.get_number().get(number)) {
                // Past 64 bits, or an integer written as a real.
                json::number_type kind;
                s->is = !v.get_number_type().get(kind) && kind != json::number_type::floating_point_number
                            ? Scalar::Is::big
                            : Scalar::Is::other;
                return simdjson::SUCCESS;
            }
            if (number.is_int64()) {
                s->is = Scalar::Is::integer;
                s->integer = number.get_int64();
            } else if (number.is_uint64()) {
                s->is = Scalar::Is::big;
            } else {
                s->is = Scalar::Is::real;
                s->real = number.get_double();
            }
            return simdjson::SUCCESS;
        }
        case json::json_type::null: {
            bool null = false;
            s->is = Scalar::Is::null;
            return v.is_null().get(null);
        }
        default: s->is = Scalar::Is::other; return simdjson::SUCCESS;
    }
}

// A scalar for a message: its first 100 bytes at the most.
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
    for (const char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') return bytes_of(utf8, bytes);
    bytes->assign(utf8);
    return true;
}

// The value of kind `kind` a scalar stands for; false when it is not one.
bool value_of(const Scalar& s, af::Kind kind, Value* v) {
    v->kind = kind;
    v->null = false;
    switch (kind) {
        case af::Kind::INT:
            v->integer = std::int32_t(s.integer);
            return s.is == Scalar::Is::integer && s.integer >= INT32_MIN && s.integer <= INT32_MAX;
        case af::Kind::REAL:
            if (s.is == Scalar::Is::real) {
                v->real = s.real;
                return true;
            }
            return s.is == Scalar::Is::text && real_of_word(s.text, &v->real);
        case af::Kind::TEXT:
            if (s.is == Scalar::Is::null) {
                v->null = true;
                v->text.clear();
                return true;
            }
            return s.is == Scalar::Is::text && text_of(s.text, &v->text);
        default: return false;
    }
}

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

// What each type of line holds: the fields it must have, and those it may.
constexpr unsigned header_needs = bit(k_type) | bit(k_format) | bit(k_version) | bit(k_trace_version) |
                                  bit(k_target) | bit(k_platform) | bit(k_pid) | bit(k_start);
constexpr unsigned header_may =
    header_needs | bit(k_load) | bit(k_forwarded) | bit(k_target_error) | bit(k_lacks) | bit(k_parent);
constexpr unsigned enter_needs = bit(k_type) | bit(k_n) | bit(k_tid) | bit(k_t) | bit(k_call) | bit(k_args);
constexpr unsigned leave_needs = bit(k_type) | bit(k_n) | bit(k_t) | bit(k_dur_ns) | bit(k_result);
constexpr unsigned fork_needs = bit(k_type) | bit(k_t) | bit(k_calls);
constexpr unsigned error_needs = bit(k_type) | bit(k_t) | bit(k_message);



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
};

}  // namespace reading

namespace {

using namespace reading;

// By the name's length and first letter, then the whole name: a field is
// named in every line.
Key key_of(std::string_view name) {
    if (name.empty()) return key_count;
    Key k = key_count;
    switch (name[0]) {
        case 't': k = name.size() == 4 ? k_type : name.size() == 3 ? k_tid : name.size() == 1 ? k_t
                      : name.size() == 6 ? k_target : name.size() == 12 ? k_target_error : k_trace_version; break;
        case 'f': k = name.size() == 6 ? k_format : k_forwarded; break;
        case 'v': k = k_version; break;
        case 'l': k = name.size() == 4 ? k_load : k_lacks; break;
        case 'p': k = name.size() == 3 ? k_pid : name.size() == 6 ? k_parent : k_platform; break;
        case 's': k = k_start; break;
        case 'n': k = k_n; break;
        case 'c': k = name.size() == 4 ? k_call : k_calls; break;
        case 'a': k = k_args; break;
        case 'd': k = k_dur_ns; break;
        case 'r': k = k_result; break;
        case 'm': k = k_message; break;
        default: return key_count;
    }
    return name == key_names[k] ? k : key_count;
}

// A field's name: as the line has it when it holds no escape, which the
// trace library never writes (read without a copy), else unescaped.
simdjson::error_code name_of(json::field& field, std::string_view* name) {
    const char* const raw = field.key().raw();
    std::size_t length = 0;
    while (raw[length] != '"' && raw[length] != '\\') ++length;
    if (raw[length] == '"') {
        *name = std::string_view(raw, length);
        return simdjson::SUCCESS;
    }
    return field.unescaped_key().get(*name);
}

// The operation of an exported name, looked up among the 66 at once.
const af::Operation* operation_of(std::string_view name, bool* stdcall) {
    static const std::unordered_map<std::string_view, int> exports = [] {
        std::unordered_map<std::string_view, int> all;
        for (int i = 0; i < af::export_count; ++i) all.emplace(af::export_names[i], i);
        return all;
    }();
    const auto at = exports.find(name);
    if (at == exports.end()) return nullptr;
    *stdcall = af::is_stdcall(at->second);
    return &af::operation_of(at->second);
}

// Why a line is not a record line, or empty when its JSON reads.
simdjson::error_code read_parent(json::value v, Fields* f, std::string* why) {
    json::object parent;
    if (v.get_object().get(parent)) return simdjson::SUCCESS;  // not an object: said later
    f->parent_object = true;
    for (auto result : parent) {
        json::field field;
        if (const auto e = std::move(result).get(field)) return e;
        std::string_view key;
        if (const auto e = name_of(field, &key)) return e;
        Scalar* s = key == "pid" ? &f->parent_pid : key == "load" ? &f->parent_load : key == "calls" ? &f->parent_calls : nullptr;
        const unsigned b = key == "pid" ? 1 : key == "load" ? 2 : key == "calls" ? 4 : 0;
        if (!s) {
            *why = "\"parent\" holds a field " + quoted_start(key) + " that it has not";
            return simdjson::SUCCESS;
        }
        if (f->parent_present & b) {
            *why = "\"parent\" has its field \"" + std::string(key) + "\" twice";
            return simdjson::SUCCESS;
        }
        f->parent_present |= b;
        if (const auto e = read_scalar(std::move(field).value(), s)) return e;
    }
    return simdjson::SUCCESS;
}

// The names a header says its target lacks, as many as there are names
// and one more at the most: that one is enough to say there are too many.
simdjson::error_code read_lacks(json::value v, Fields* f) {
    json::array names;
    if (v.get_array().get(names)) return simdjson::SUCCESS;  // not an array: said later
    f->lacks_array = true;
    for (auto name : names) {
        json::value value;
        if (const auto e = name.get(value)) return e;
        Scalar s;
        if (const auto e = read_scalar(value, &s)) return e;
        if (f->lacks.size() <= std::size_t(af::export_count)) f->lacks.push_back(s);
    }
    return simdjson::SUCCESS;
}

// A line's object, its fields read into *f; why it is not a record line
// in *why.
simdjson::error_code read_object(json::object object, Fields* f, std::string* why) {
    f->present = 0;
    f->arg_count = 0;
    f->args_array = false;
    f->lacks.clear();
    f->lacks_array = false;
    f->parent_object = false;
    f->parent_present = 0;
    for (auto result : object) {
        json::field field;
        if (const auto e = std::move(result).get(field)) return e;
        std::string_view name;
        if (const auto e = name_of(field, &name)) return e;
        const Key key = key_of(name);
        if (key == key_count) {
            *why = "a field " + quoted_start(name) + " that no record line has";
            return simdjson::SUCCESS;
        }
        if (f->present & bit(key)) {
            *why = "the field \"" + std::string(name) + "\" twice";
            return simdjson::SUCCESS;
        }
        f->present |= bit(key);
        json::value value = std::move(field).value();
        if (key == k_parent) {
            if (const auto e = read_parent(value, f, why)) return e;
            if (!why->empty()) return simdjson::SUCCESS;
            continue;
        }
        if (key == k_lacks) {
            if (const auto e = read_lacks(value, f)) return e;
            continue;
        }
        if (key != k_args) {
            if (const auto e = read_scalar(value, &f->scalars[key])) return e;
            continue;
        }
        json::array args;
        if (value.get_array().get(args)) continue;  // not an array: said later
        f->args_array = true;
        for (auto arg : args) {
            json::value v;
            if (const auto e = arg.get(v)) return e;
            Scalar ignored;
            if (const auto e = read_scalar(v, f->arg_count < 2 ? &f->args[f->arg_count] : &ignored)) return e;
            ++f->arg_count;
        }
    }
    return simdjson::SUCCESS;
}

simdjson::error_code read_fields(json::parser& parser, std::string_view text, std::size_t capacity, Fields* f,
                                 std::string* why) {
    json::document doc;
    if (const auto e = parser.iterate(simdjson::padded_string_view(text.data(), text.size(), capacity)).get(doc))
        return e;
    json::object object;
    if (const auto e = doc.get_object().get(object)) return e;
    if (const auto e = read_object(object, f, why)) return e;
    if (!why->empty()) return simdjson::SUCCESS;
    // Anything after the object (in bounds) is another line glued to it.
    const char* after = nullptr;
    if (!doc.current_location().get(after)) return simdjson::TRAILING_CONTENT;
    return simdjson::SUCCESS;
}

// A field that must be a text.
bool text_field(const Fields& f, Key key, std::string* out, std::string* why) {
    const Scalar& s = f.scalars[key];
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
    if (s.is != Scalar::Is::integer || s.integer < low || s.integer > high) {
        *why = std::string("\"") + name + "\" is not a whole number from " + std::to_string(low) + " to " +
               std::to_string(high) + ": " + shown(s);
        return false;
    }
    *out = T(s.integer);
    return true;
}

bool load_field(const Scalar& s, std::string* out, std::string* why) {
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
bool read_target_error(const Fields& f, Header& h, std::string* why) {
    h.target_error.clear();
    h.lacks.clear();
    const bool all = h.forwarded == af::export_count, some = h.forwarded > 0 && !all;
    if (bool(f.present & bit(k_target_error)) != !all) {
        *why = all ? "a target that takes every name has no \"target_error\""
                   : "\"target_error\" is missing: the target does not take every name";
        return false;
    }
    if (!all && !text_field(f, k_target_error, &h.target_error, why)) return false;
    if (bool(f.present & bit(k_lacks)) != some) {
        *why = some ? "\"lacks\" is missing: the target takes some names, not all"
                    : "\"lacks\" belongs to a target that takes some names, not all or none";
        return false;
    }
    if (!some) return true;
    const std::size_t lacking = std::size_t(af::export_count - h.forwarded);
    if (!f.lacks_array || f.lacks.size() != lacking) {
        *why = "\"lacks\" is not an array of the " + std::to_string(lacking) + " names the target has not";
        return false;
    }
    for (const Scalar& name : f.lacks) {
        bool stdcall = false;
        if (name.is != Scalar::Is::text || !operation_of(name.text, &stdcall)) {
            *why = "\"lacks\" holds " + shown(name) + ", which is not an exported name of the interface";
            return false;
        }
        if (std::find(h.lacks.begin(), h.lacks.end(), name.text) != h.lacks.end()) {
            *why = "\"lacks\" names " + std::string(name.text) + " twice";
            return false;
        }
        h.lacks.emplace_back(name.text);
    }
    return true;
}

bool read_header(const Fields& f, Entry* e, std::string* why) {
    Header& h = e->header;
    std::string format;
    if (!text_field(f, k_format, &format, why)) return false;
    if (format != format_name) {
        *why = std::string("the header does not name the format \"") + format_name + "\"";
        return false;
    }
    if (!number_field(f.scalars[k_version], "version", 0, INT32_MAX, &e->version, why)) return false;
    if (e->version < oldest_format_version || e->version > format_version) {
        *why = "version " + std::to_string(e->version) + " of the format is not known here (this reads versions " +
               std::to_string(oldest_format_version) + " to " + std::to_string(format_version) + ")";
        return false;
    }
    for (const Key k : {k_load, k_forwarded}) {
        if (e->version >= 2 && !(f.present & bit(k))) {
            *why = "\"" + std::string(key_names[k]) + "\" is missing";
            return false;
        }
    }
    if (e->version == 1 && (f.present & (bit(k_load) | bit(k_forwarded) | bit(k_parent)))) {
        *why = "a version 1 header has no \"load\", \"forwarded\" nor \"parent\"";
        return false;
    }
    if (e->version < 3 && (f.present & (bit(k_target_error) | bit(k_lacks)))) {
        *why = "a header of version " + std::to_string(e->version) + " has no \"target_error\" nor \"lacks\"";
        return false;
    }
    e->load.clear();
    if ((f.present & bit(k_load)) && !load_field(f.scalars[k_load], &e->load, why)) return false;
    h.load = e->load;
    if (!text_field(f, k_trace_version, &h.trace_version, why) || !text_field(f, k_target, &h.target, why) ||
        !text_field(f, k_platform, &h.platform, why) || !text_field(f, k_start, &h.start, why) ||
        !number_field(f.scalars[k_pid], "pid", 1, UINT32_MAX, &h.pid, why))
        return false;
    h.forwarded = af::export_count;
    if ((f.present & bit(k_forwarded)) &&
        !number_field(f.scalars[k_forwarded], "forwarded", 0, af::export_count, &h.forwarded, why))
        return false;
    if (e->version >= 3 && !read_target_error(f, h, why)) return false;
    h.parent = {};
    if (f.present & bit(k_parent)) {
        if (!f.parent_object || f.parent_present != 7) {
            *why = "\"parent\" is not an object of a \"pid\", a \"load\" and \"calls\"";
            return false;
        }
        if (!number_field(f.parent_pid, "pid", 1, UINT32_MAX, &h.parent.pid, why) ||
            !load_field(f.parent_load, &h.parent.load, why) ||
            !number_field(f.parent_calls, "calls", 0, INT64_MAX, &h.parent.calls, why))
            return false;
    }
    return true;
}

// The fields of a line of its type; its values but a leave's result.
bool read_entry(const Fields& f, Entry* e, std::string* why) {
    const Scalar& type_field = f.scalars[k_type];
    if (!(f.present & bit(k_type)) || type_field.is != Scalar::Is::text) {
        *why = f.present & bit(k_type) ? "\"type\" is not a text: " + shown(type_field) : "\"type\" is missing";
        return false;
    }
    const std::string_view type = type_field.text;
    unsigned needs = 0;
    if (type == "header") e->type = Type::header, needs = header_needs;
    else if (type == "enter") e->type = Type::enter, needs = enter_needs;
    else if (type == "leave") e->type = Type::leave, needs = leave_needs;
    else if (type == "fork") e->type = Type::fork, needs = fork_needs;
    else if (type == "error") e->type = Type::error, needs = error_needs;
    else {
        *why = quoted_start(type) + " is not a type of record line";
        return false;
    }
    const unsigned may = e->type == Type::header ? header_may : needs | bit(k_load);
    if (const unsigned missing = needs & ~f.present) {
        *why = "\"" + std::string(key_names[std::countr_zero(missing)]) + "\" is missing";
        return false;
    }
    if (const unsigned extra = f.present & ~may) {
        *why = "an " + std::string(type) + " line has no \"" + std::string(key_names[std::countr_zero(extra)]) + "\"";
        return false;
    }
    if (e->type == Type::header) return read_header(f, e, why);
    if (!(f.present & bit(k_load))) e->load.clear();
    else if (!load_field(f.scalars[k_load], &e->load, why)) return false;
    if (!number_field(f.scalars[k_t], "t", 0, latest_t, &e->t, why)) return false;
    if (e->type == Type::error) return text_field(f, k_message, &e->message, why);
    if (e->type == Type::fork) return number_field(f.scalars[k_calls], "calls", 0, INT64_MAX, &e->calls, why);
    if (!number_field(f.scalars[k_n], "n", 1, INT64_MAX, &e->n, why)) return false;
    if (e->type == Type::leave) return number_field(f.scalars[k_dur_ns], "dur_ns", 0, INT64_MAX, &e->dur_ns, why);
    if (!number_field(f.scalars[k_tid], "tid", 0, INT64_MAX, &e->tid, why)) return false;
    const Scalar& call = f.scalars[k_call];
    e->op = call.is == Scalar::Is::text ? operation_of(call.text, &e->stdcall) : nullptr;
    if (!e->op) {
        *why = shown(call) + " is not an exported name of the interface";
        return false;
    }
    const int count = af::argument_count(*e->op);
    if (!f.args_array || f.arg_count != std::size_t(count)) {
        *why = std::string(call.text) + " takes " + std::to_string(count) + " argument(s), the record gives " +
               (f.args_array ? std::to_string(f.arg_count) : std::string("no array of them"));
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const af::Kind kind = i == 0 ? e->op->first : e->op->second;
        if (!value_of(f.args[i], kind, &e->args[i])) {
            *why = "argument " + std::to_string(i + 1) + " of " + std::string(call.text) + " is not " +
                   af::kind_name(kind) + " of the record: " + shown(f.args[i]);
            return false;
        }
    }
    return true;
}

// The open calls of a load.

void forget_left(OpenCalls& o) {
    while (o.first < o.calls.size() && o.calls[o.first].left) ++o.first;
    // Room is taken back from the front now and then, the calls moved, so
    // that their texts keep theirs.
    if (o.first > 64 && o.first * 2 > o.calls.size()) {
        std::size_t to = 0;
        for (std::size_t from = o.first; from < o.calls.size(); ++from) std::swap(o.calls[to++], o.calls[from]);
        o.calls.resize(to);
        o.first = 0;
    }
    if (o.first == o.calls.size()) {
        o.calls.clear();
        o.first = 0;
    }
}

Call* find_open(OpenCalls& o, std::uint64_t n) {
    const auto at = std::lower_bound(o.calls.begin() + std::ptrdiff_t(o.first), o.calls.end(), n,
                                     [](const Call& c, std::uint64_t k) { return c.n < k; });
    return at != o.calls.end() && at->n == n && !at->left ? &*at : nullptr;
}

std::vector<Call> live_calls(const OpenCalls& o) {
    std::vector<Call> calls;
    for (std::size_t i = o.first; i < o.calls.size(); ++i)
        if (!o.calls[i].left) calls.push_back(o.calls[i]);
    return calls;
}

// The load a line of its own names, or the one of a version 1 record.
Load* load_of(Reader& r, const Entry& e, std::string* why) {
    if (e.load.empty()) {
        if (r.unnamed) return r.unnamed;
        *why = r.header_seen ? "\"load\" is missing" : "a record begins with its header line";
        return nullptr;
    }
    if (r.last_named && e.load == r.last_name) return r.last_named;
    const auto at = r.by_name.find(e.load);
    if (at == r.by_name.end()) {
        *why = r.header_seen ? "the line names the load " + quoted_start(e.load) + ", which has no header before it"
                             : "a record begins with its header line";
        return nullptr;
    }
    r.last_name = e.load;
    r.last_named = at->second;
    return at->second;
}

// What one line says before its place among the rest of its load is
// known: its entry, and a leave's result as the line has it (its kind is
// its enter's), kept apart from the parser.
struct Parsed {
    enum class Is { line, ends_record, failed } is = Is::line;
    std::size_t line = 0;    // its number within its block, from 0
    Scalar result;           // its text is kept in result_text
    std::string result_text;
    std::string message;     // why it failed, or what was read around (a cut line)
    Entry entry;             // last: its header's room, after the rest, is read only for a header
};

// The fields a line of its type has, from `from` to `to`, texts by swap so
// that both keep their room.
void move_entry(Entry& from, Entry& to) {
    to.type = from.type;
    std::swap(to.load, from.load);
    to.t = from.t;
    to.n = from.n;
    switch (from.type) {
        case Type::header:
            to.version = from.version;
            std::swap(to.header, from.header);
            break;
        case Type::enter:
            to.tid = from.tid;
            to.op = from.op;
            to.stdcall = from.stdcall;
            for (int i = 0; i < af::argument_count(*from.op); ++i) std::swap(to.args[i], from.args[i]);
            break;
        case Type::leave: to.dur_ns = from.dur_ns; break;
        case Type::fork: to.calls = from.calls; break;
        case Type::error: std::swap(to.message, from.message); break;
    }
}

// A header's new load.  A header of a load already read begins that load
// anew (a name used again; in version 1, every header): the calls of the
// one before that are still open never returned.
void begin_load(Reader& r, Line* line) {
    const Entry& e = line->entry;
    const auto named = r.by_name.find(e.load);
    Load* const before = e.version == 1 ? r.unnamed : named != r.by_name.end() ? named->second : nullptr;
    if (before) {
        line->unfinished = live_calls(before->open);
        line->replaced = before;
        before->open = {};
    }
    auto load = std::make_unique<Load>();
    load->index = r.loads.size() + 1;
    load->version = e.version;
    load->header = e.header;
    line->load = load.get();
    if (e.version == 1) r.unnamed = load.get();
    else r.by_name[e.load] = load.get();
    r.last_named = nullptr;
    r.loads.push_back(std::move(load));
    r.header_seen = true;
}

// The line's place among the rest of its load.
bool match(Reader& r, Parsed& p, Line* line, std::string* why) {
    Entry& e = line->entry;
    move_entry(p.entry, e);
    line->enter = nullptr;
    line->unfinished.clear();
    line->replaced = nullptr;
    if (e.type == Type::header) {
        begin_load(r, line);
        return true;
    }
    Load* load = load_of(r, e, why);
    if (!load) return false;
    line->load = load;
    if (e.type == Type::error) return true;
    if (e.type == Type::fork) {
        if (load->version >= 3) return true;
        *why = "a fork line belongs to a load of version 3, not " + std::to_string(load->version);
        return false;
    }
    OpenCalls& open = load->open;
    if (e.type == Type::enter) {
        if (e.n <= load->last_n) {
            *why = find_open(open, e.n) || e.n == load->last_n
                       ? "call " + std::to_string(e.n) + " is entered twice"
                       : "call " + std::to_string(e.n) + " comes after call " + std::to_string(load->last_n) +
                             ": a load's calls are numbered in the order they are entered";
            return false;
        }
        load->last_n = e.n;
        forget_left(open);
        open.calls.emplace_back();
        Call& c = open.calls.back();
        c.n = e.n;
        c.tid = e.tid;
        c.t = e.t;
        c.op = e.op;
        c.stdcall = e.stdcall;
        for (int i = 0; i < af::argument_count(*e.op); ++i) std::swap(c.args[i], e.args[i]);
        c.line = line->number;
        line->enter = &c;
        return true;
    }
    Call* call = find_open(open, e.n);
    if (!call) {
        *why = "call " + std::to_string(e.n) + " leaves without having been entered";
        return false;
    }
    // A text result is in the parsed line's own string, wherever that has moved.
    if (p.result.is == Scalar::Is::text) p.result.text = p.result_text;
    if (!value_of(p.result, call->op->result, &e.result)) {
        *why = "the result of call " + std::to_string(e.n) + " is not a value of its kind: " + shown(p.result);
        return false;
    }
    call->left = true;
    line->enter = call;
    return true;
}

std::string where(const std::string& name, std::size_t number) {
    return name + ", line " + std::to_string(number) + ": ";
}

// The load a cut line began, when it got that far.
std::string load_in(std::string_view cut) {
    const std::size_t at = cut.find("\"load\":\"");
    if (at == std::string_view::npos) return {};
    const std::size_t from = at + 8, to = cut.find('"', from);
    return std::string(cut.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
}

// The cause of a line that is not JSON, in words.
std::string not_json(simdjson::error_code e) {
    if (e == simdjson::UTF8_ERROR) return "not UTF-8";
    return std::string("not one JSON object (") + simdjson::error_message(e) + ")";
}

const std::string too_long_line =
    "a line longer than " + std::to_string(longest_line >> 20) + " MiB: read no further";
const std::string nul_line = "a NUL byte, which no record line holds: read no further";

void entry_of(const Fields& f, std::string& why, Parsed* p);

// A line of text parsed and checked alone, with `capacity` readable bytes
// from its start; the messages it leaves are said of its line by the one
// who knows its number.  A line that is not JSON may be a process's last
// line, cut short: at the end of the record the reading ends there;
// followed on the same line by another process's line, that line is read.
void parse_line(json::parser& parser, Fields& f, std::string_view text, std::size_t capacity, bool last,
                Parsed* p) {
    p->message.clear();
    if (text.size() > longest_line || std::memchr(text.data(), '\0', text.size())) {
        p->is = Parsed::Is::failed;
        p->message = text.size() > longest_line ? too_long_line : nul_line;
        return;
    }
    std::string why;
    simdjson::error_code e = read_fields(parser, text, capacity, &f, &why);
    if (e) {
        const std::size_t glued = text.find("{\"type\":\"", 1);
        if (glued != std::string_view::npos) {
            const std::string_view rest = text.substr(glued);
            std::string rest_why;
            if (!read_fields(parser, rest, capacity - glued, &f, &rest_why)) {
                const std::string load = load_in(text.substr(0, glued));
                p->message = "a line cut short" + (load.empty() ? "" : " (load " + load + ")") +
                             ": a process stopped while writing it; another process's line after it is read";
                e = simdjson::SUCCESS;
                why = rest_why;
            }
        }
        if (e) {
            p->is = last ? Parsed::Is::ends_record : Parsed::Is::failed;
            p->message = not_json(e);
            return;
        }
    }
    entry_of(f, why, p);
}

// The line whose JSON read into `f`, with `why` it is not a record line
// when it is not, checked as one.
void entry_of(const Fields& f, std::string& why, Parsed* p) {
    if (!why.empty() || !read_entry(f, &p->entry, &why)) {
        p->is = Parsed::Is::failed;
        p->message = why;
        return;
    }
    p->is = Parsed::Is::line;
    if (p->entry.type == Type::leave) {
        p->result = f.scalars[k_result];
        if (p->result.is == Scalar::Is::text) p->result_text.assign(p->result.text);
    }
}

// A block of the record's lines, parsed on its own.
struct Block {
    std::vector<char> text;      // its lines, and room for the parser past the last
    std::size_t size = 0;        // of the lines in text
    bool last = false;           // the record's last block
    std::size_t line_count = 0;  // its lines, the empty ones too
    std::vector<Parsed> lines;   // of them, the first `parsed`
    std::size_t parsed = 0;
    bool done = false;           // parsed on a thread of the pool: under its lock
};

// The most bytes a block's lines are parsed at once: its index made once
// for them all (simdjson's stage 1) rather than a line at a time, which
// cost a sixth of the parsing.  A parser keeps its room for that many.
constexpr std::size_t most_at_once = 2 * largest_read;

// The lines of a block from `*at` parsed as one stream of JSON objects, as
// long as each is one object alone on its line: the first that is not (a
// line that does not read, two lines glued, a NUL, the block's last line
// unended), or any the index could not be made for (a string unended
// spoils it), is left at *at, for the lines' own parsing, with the rest.
void parse_stream(json::parser& parser, Fields& f, Block* b, std::size_t* at, std::size_t* number) {
    const char* const data = b->text.data();
    if (b->size > most_at_once || b->text.size() - b->size < line_padding) return;
    json::document_stream stream;
    if (parser.iterate_many(data, b->size, most_at_once).get(stream)) return;
    for (auto it = stream.begin(); it != stream.end(); ++it) {
        // The next line with something on it.
        std::size_t start = *at, skipped = 0;
        const char* end = nullptr;
        std::string_view text;
        for (;;) {
            end = static_cast<const char*>(std::memchr(data + start, '\n', b->size - start));
            if (!end) return;
            text = std::string_view(data + start, std::size_t(end - data) - start);
            if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
            if (!text.empty()) break;
            start = std::size_t(end - data) + 1;
            ++skipped;
        }
        if (it.current_index() != start || std::memchr(text.data(), '\0', text.size())) return;
        json::document_reference doc;
        json::object object;
        if ((*it).get(doc) || doc.get_object().get(object)) return;
        std::string why;
        if (read_object(object, &f, &why)) return;
        // Read whole, the object is followed by the next line's, or by nothing.
        const char* next = nullptr;
        if (why.empty() && !doc.current_location().get(next) && next < end) return;
        *number += skipped;
        *at = std::size_t(end - data) + 1;
        if (b->parsed == b->lines.size()) b->lines.emplace_back();
        Parsed& p = b->lines[b->parsed++];
        p.line = (*number)++;
        p.message.clear();
        entry_of(f, why, &p);
        if (p.is == Parsed::Is::failed) return;
    }
}

// `parser` and `f` are the parsing thread's own, kept from block to block
// for their room.
void parse_block(Block* b, json::parser& parser, Fields& f) {
    const char* const data = b->text.data();
    b->parsed = 0;
    // Room for the most lines the block can hold, reserved and not touched:
    // no line that reads is shorter.  Growing a block's lines instead copies
    // them, and touches twice the memory.
    b->lines.reserve(std::min(b->size, largest_read) / 24 + 1);
    std::size_t number = 0, at = 0;
    parse_stream(parser, f, b, &at, &number);
    if (b->parsed && b->lines[b->parsed - 1].is == Parsed::Is::failed) at = b->size;
    for (; at < b->size; ++number) {
        const char* end = static_cast<const char*>(std::memchr(data + at, '\n', b->size - at));
        const std::size_t stop = end ? std::size_t(end - data) : b->size;
        std::string_view text(data + at, stop - at);
        at = stop + 1;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (text.empty()) continue;
        if (b->parsed == b->lines.size()) b->lines.emplace_back();
        Parsed& p = b->lines[b->parsed++];
        p.line = number;
        parse_line(parser, f, text, b->text.size() - std::size_t(text.data() - data), !end && b->last, &p);
        if (p.is == Parsed::Is::failed) break;
    }
    b->line_count = number;
}

// The threads that parse blocks ahead of the one being taken, as many as
// asked, made at the first block and kept to the end: a record of a few
// hundred blocks made a thread each.
class ParsePool {
public:
    explicit ParsePool(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }
    ~ParsePool() {
        {
            std::lock_guard<std::mutex> held(lock_);
            stopping_ = true;
        }
        given_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    // The block is parsed on one of the threads, and said done.
    void give(Block* b) {
        {
            std::lock_guard<std::mutex> held(lock_);
            b->done = false;
            queue_.push_back(b);
        }
        given_.notify_one();
    }
    void wait(Block* b) {
        std::unique_lock<std::mutex> held(lock_);
        done_.wait(held, [&] { return b->done; });
    }

private:
    void work() {
        // Locals of the thread, not thread_local: 32-bit MinGW's destructors
        // of thread_local objects at a thread's end crashed device-host now
        // and then.
        json::parser parser;
        Fields fields;
        std::unique_lock<std::mutex> held(lock_);
        for (;;) {
            given_.wait(held, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            Block* const b = queue_.front();
            queue_.pop_front();
            held.unlock();
            parse_block(b, parser, fields);
            held.lock();
            b->done = true;
            done_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable given_, done_;
    std::deque<Block*> queue_;  // given, not yet taken by a thread
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace

struct Parsing {
    unsigned threads = 1;
    // The blocks read ahead, each parsed on a thread of the pool (with one
    // thread, parsed as it is taken); the one whose lines are being taken,
    // from the line after `taken`; and blocks done with, kept for their room.
    std::unique_ptr<ParsePool> pool;
    std::deque<std::unique_ptr<Block>> ahead;
    std::unique_ptr<Block> block;
    std::size_t taken = 0;
    std::vector<std::unique_ptr<Block>> spare;
    std::size_t lines = 0;       // in the blocks before the one being taken
    Got stopped = Got::block;    // why the file was read no further, once its blocks are taken
    int stopped_errno = 0;
    // The blocks' parser with one thread.
    json::parser block_parser;
    reading::Fields block_fields;
    // A line given by feed_line.
    json::parser parser;
    reading::Fields fields;
    Parsed fed;
    std::vector<char> fed_text;
};

Reader::Reader() : parsing(std::make_unique<Parsing>()) {}
Reader::~Reader() {
    parsing->pool.reset();  // its threads done with the blocks ahead
    close_source(source);
}

namespace {

enum class Took { line, passed, failed };

Took take(Reader& r, Parsed& p, std::size_t number, Line* line, std::string* error) {
    line->number = number;
    switch (p.is) {
        case Parsed::Is::failed: *error = where(r.source.name, number) + p.message; return Took::failed;
        case Parsed::Is::ends_record:
            r.notes.push_back(r.source.name + ": the record ends inside line " + std::to_string(number) +
                              " (the host or the trace library stopped while writing it); the lines before it are read");
            return Took::passed;
        case Parsed::Is::line: break;
    }
    if (!p.message.empty()) r.notes.push_back(where(r.source.name, number) + p.message);
    std::string why;
    if (!match(r, p, line, &why)) {
        *error = where(r.source.name, number) + why;
        return Took::failed;
    }
    return Took::line;
}

// The next block of the file, or null when there is none (with why in
// parsing.stopped).
std::unique_ptr<Block> next_block(Reader& r) {
    Parsing& p = *r.parsing;
    if (p.stopped != Got::block) return nullptr;
    std::unique_ptr<Block> b;
    if (p.spare.empty()) {
        b = std::make_unique<Block>();
    } else {
        b = std::move(p.spare.back());
        p.spare.pop_back();
    }
    const Got got = next_block(r.source, &b->text, &b->size);
    if (got != Got::block) {
        p.stopped = got;
        p.stopped_errno = errno;
        return nullptr;
    }
    b->last = r.source.at_end_of_file && r.source.rest.empty();
    return b;
}

// Keeps `threads` blocks parsing ahead of the one being taken.
void read_ahead(Reader& r) {
    Parsing& p = *r.parsing;
    if (!p.pool) p.pool = std::make_unique<ParsePool>(p.threads);
    while (p.ahead.size() < p.threads) {
        std::unique_ptr<Block> b = next_block(r);
        if (!b) break;
        p.pool->give(b.get());
        p.ahead.push_back(std::move(b));
    }
}

// The next block, parsed: false at the end of the file or when it cannot
// be read further.
bool next_parsed(Reader& r) {
    Parsing& p = *r.parsing;
    if (p.block) {
        p.lines += p.block->line_count;
        p.spare.push_back(std::move(p.block));
    }
    p.taken = 0;
    if (p.threads == 1) {
        p.block = next_block(r);
        if (p.block) parse_block(p.block.get(), p.block_parser, p.block_fields);
        return bool(p.block);
    }
    read_ahead(r);
    if (p.ahead.empty()) return false;
    p.pool->wait(p.ahead.front().get());
    p.block = std::move(p.ahead.front());
    p.ahead.pop_front();
    read_ahead(r);
    return true;
}

// A parsed line's fields that its taking reads, asked of memory ahead: all
// but a header's.
constexpr std::size_t prefetch_ahead = 4;
void prefetch(const Parsed& p) {
    const char* const bytes = reinterpret_cast<const char*>(&p);
    const std::size_t read = std::size_t(reinterpret_cast<const char*>(&p.entry.header) - bytes);
    for (std::size_t at = 0; at < read; at += 64) __builtin_prefetch(bytes + at);
}

// Why the file was read no further, of the line after the last one read.
std::string stopped(const Reader& r) {
    const Parsing& p = *r.parsing;
    switch (p.stopped) {
        case Got::failed: return "cannot read " + r.source.name + ": " + std::strerror(p.stopped_errno);
        case Got::too_long: return where(r.source.name, p.lines + 1) + too_long_line;
        case Got::nul: return where(r.source.name, p.lines + 1) + nul_line;
        case Got::end:
        case Got::block: return r.header_seen ? "" : r.source.name + " holds no record";
    }
    return {};
}

}  // namespace

bool open_reader(const std::string& path, Reader* r, std::string* error) {
    return open_source(path, &r->source, error);
}

void open_reader(std::FILE* file, const std::string& name, Reader* r) {
    r->source = Source{};
    r->source.file = file;
    r->source.name = name;
}

void parse_with_threads(Reader& r, unsigned threads) { r.parsing->threads = std::max(1u, threads); }

bool feed_line(Reader& r, std::string_view text, Line* line, std::string* error) {
    error->clear();
    Parsing& p = *r.parsing;
    const std::size_t number = ++p.lines;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.empty()) return false;
    // Copied where the parser may read past its end.
    p.fed_text.assign(text.begin(), text.end());
    p.fed_text.resize(text.size() + line_padding);
    parse_line(p.parser, p.fields, std::string_view(p.fed_text.data(), text.size()), p.fed_text.size(), false,
               &p.fed);
    return take(r, p.fed, number, line, error) == Took::line;
}

bool next_line(Reader& r, Line* line, std::string* error) {
    error->clear();
    Parsing& p = *r.parsing;
    for (;;) {
        if (!p.block || p.taken == p.block->parsed) {
            if (!next_parsed(r)) {
                *error = stopped(r);
                return false;
            }
            continue;
        }
        // The lines were made on other cores: the next ones are asked of
        // memory while this one is taken, where waiting for each was most
        // of the taking.
        if (p.taken + prefetch_ahead < p.block->parsed) prefetch(p.block->lines[p.taken + prefetch_ahead]);
        Parsed& parsed = p.block->lines[p.taken++];
        switch (take(r, parsed, p.lines + parsed.line + 1, line, error)) {
            case Took::line: return true;
            case Took::passed: continue;
            case Took::failed: return false;
        }
    }
}

std::vector<std::pair<const Load*, Call>> unfinished_calls(const Reader& r) {
    std::vector<std::pair<const Load*, Call>> calls;
    for (const auto& load : r.loads)
        for (Call& c : live_calls(load->open)) calls.emplace_back(load.get(), std::move(c));
    return calls;
}

}  // namespace record
