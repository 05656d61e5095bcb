#include "record/fields.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <system_error>

#include <fast_float/fast_float.h>

#include "interface/export_names.h"
#include "record/values.h"

namespace record::reading {

namespace {

// A real's value read again from its text: simdjson reads a real of more
// than 19 digits its own way, which reads 2.50000000000000000000000000000001
// as 0 and 0.1's exact 55 digits as 1.8e-36; fast_float reads any length
// correctly rounded, as it reads the plain lines' reals.  `read` stays
// for a text fast_float does not take whole (none that simdjson took).
double real_of(std::string_view text, double read) {
    const char* const end = text.data() + text.size();
    double value = 0;
    const auto got = fast_float::from_chars(text.data(), end, value, fast_float::chars_format::general);
    if (got.ec != std::errc() || !std::isfinite(value)) return read;
    for (const char* p = got.ptr; p < end; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return read;
    return value;
}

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
            const std::string_view text = v.raw_json_token();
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
                s->real = real_of(text, number.get_double());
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

// Why a line is not a record line, or empty when its JSON reads.
simdjson::error_code read_parent(json::value v, Fields* fields, std::string* why) {
    json::object parent;
    if (v.get_object().get(parent)) return simdjson::SUCCESS;  // not an object: said later
    fields->parent_object = true;
    for (auto result : parent) {
        json::field field;
        if (const auto e = std::move(result).get(field)) return e;
        std::string_view key;
        if (const auto e = name_of(field, &key)) return e;
        Scalar* s = key == "pid"     ? &fields->parent_pid
                    : key == "load"  ? &fields->parent_load
                    : key == "calls" ? &fields->parent_calls
                                     : nullptr;
        const unsigned b = key == "pid" ? 1 : key == "load" ? 2 : key == "calls" ? 4 : 0;
        if (!s) {
            *why = "\"parent\" holds a field " + quoted_start(key) + " that it has not";
            return simdjson::SUCCESS;
        }
        if (fields->parent_present & b) {
            *why = "\"parent\" has its field \"" + std::string(key) + "\" twice";
            return simdjson::SUCCESS;
        }
        fields->parent_present |= b;
        if (const auto e = read_scalar(std::move(field).value(), s)) return e;
    }
    return simdjson::SUCCESS;
}

// The names a header says its target lacks, as many as there are names
// and one more at the most: that one is enough to say there are too many.
simdjson::error_code read_lacks(json::value v, Fields* fields) {
    json::array names;
    if (v.get_array().get(names)) return simdjson::SUCCESS;  // not an array: said later
    fields->lacks_array = true;
    for (auto name : names) {
        json::value value;
        if (const auto e = name.get(value)) return e;
        Scalar s;
        if (const auto e = read_scalar(value, &s)) return e;
        if (fields->lacks.size() <= std::size_t(af::export_count)) fields->lacks.push_back(s);
    }
    return simdjson::SUCCESS;
}

// Fields of a line not yet read.
void no_fields(Fields* fields) {
    fields->present = 0;
    fields->arg_count = 0;
    fields->args_array = false;
    fields->lacks.clear();
    fields->lacks_array = false;
    fields->parent_object = false;
    fields->parent_present = 0;
}

}  // namespace

// A line's object, its fields read into *fields; why it is not a record
// line in *why.
simdjson::error_code read_object(json::object object, Fields* fields, std::string* why) {
    no_fields(fields);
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
        if (fields->present & bit(key)) {
            *why = "the field \"" + std::string(name) + "\" twice";
            return simdjson::SUCCESS;
        }
        fields->present |= bit(key);
        json::value value = std::move(field).value();
        if (key == k_parent) {
            if (const auto e = read_parent(value, fields, why)) return e;
            if (!why->empty()) return simdjson::SUCCESS;
            continue;
        }
        if (key == k_lacks) {
            if (const auto e = read_lacks(value, fields)) return e;
            continue;
        }
        if (key != k_args) {
            if (const auto e = read_scalar(value, &fields->scalars[key])) return e;
            continue;
        }
        json::array args;
        if (value.get_array().get(args)) continue;  // not an array: said later
        fields->args_array = true;
        for (auto arg : args) {
            json::value v;
            if (const auto e = arg.get(v)) return e;
            Scalar ignored;
            if (const auto e = read_scalar(v, fields->arg_count < 2 ? &fields->args[fields->arg_count] : &ignored))
                return e;
            ++fields->arg_count;
        }
    }
    return simdjson::SUCCESS;
}

simdjson::error_code read_fields(json::parser& parser, std::string_view text, std::size_t capacity, Fields* fields,
                                 std::string* why) {
    json::document doc;
    if (const auto e = parser.iterate(simdjson::padded_string_view(text.data(), text.size(), capacity)).get(doc))
        return e;
    json::object object;
    if (const auto e = doc.get_object().get(object)) return e;
    if (const auto e = read_object(object, fields, why)) return e;
    if (!why->empty()) return simdjson::SUCCESS;
    // Anything after the object (in bounds) is another line glued to it.
    const char* after = nullptr;
    if (!doc.current_location().get(after)) return simdjson::TRAILING_CONTENT;
    return simdjson::SUCCESS;
}

namespace {

// The plain reading: what is left of the line, from `at`.
struct Plain {
    const char* at;
    const char* end;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// From the opening quote; a text of printable ASCII, no escape.
bool plain_text(Plain& p, std::string_view* text) {
    const char* const from = ++p.at;
    for (; p.at < p.end; ++p.at) {
        const unsigned char c = static_cast<unsigned char>(*p.at);
        if (c == '"') {
            *text = std::string_view(from, std::size_t(p.at - from));
            ++p.at;
            return true;
        }
        if (c < 0x20 || c >= 0x7f || c == '\\') return false;
    }
    return false;
}

// A number of JSON's form as simdjson reads it: a whole number of up to 18
// digits, in range whatever they are; a real of up to 19 digits in the
// binary64 range, correctly rounded as both simdjson and fast_float round
// it (a longer real goes the way of any other line, which reads it again
// by fast_float: real_of).
bool plain_number(Plain& p, Scalar* s) {
    const char* const from = p.at;
    const char* q = from;
    const bool negative = q < p.end && *q == '-';
    if (negative) ++q;
    const char* const digits = q;
    while (q < p.end && is_digit(*q)) ++q;
    std::size_t count = std::size_t(q - digits);
    if (count == 0 || (*digits == '0' && count > 1)) return false;
    const char* const whole_end = q;
    bool real = false;
    if (q < p.end && *q == '.') {
        const char* const fraction = ++q;
        while (q < p.end && is_digit(*q)) ++q;
        if (q == fraction) return false;
        count += std::size_t(q - fraction);
        real = true;
    }
    if (q < p.end && (*q == 'e' || *q == 'E')) {
        ++q;
        if (q < p.end && (*q == '+' || *q == '-')) ++q;
        const char* const exponent = q;
        while (q < p.end && is_digit(*q)) ++q;
        if (q == exponent) return false;
        real = true;
    }
    if (!real) {
        if (count > 18) return false;
        std::int64_t v = 0;
        for (const char* d = digits; d < whole_end; ++d) v = v * 10 + (*d - '0');
        s->is = Scalar::Is::integer;
        s->integer = negative ? -v : v;
    } else {
        double v = 0;
        if (count > 19) return false;
        const auto read = fast_float::from_chars(from, q, v, fast_float::chars_format::general);
        if (read.ec != std::errc() || read.ptr != q || !std::isfinite(v)) return false;
        s->is = Scalar::Is::real;
        s->real = v;
    }
    p.at = q;
    return true;
}

bool plain_scalar(Plain& p, Scalar* s) {
    if (p.at == p.end) return false;
    if (*p.at == '"') {
        s->is = Scalar::Is::text;
        return plain_text(p, &s->text);
    }
    if (*p.at == 'n') {
        if (p.end - p.at < 4 || std::string_view(p.at, 4) != "null") return false;
        p.at += 4;
        s->is = Scalar::Is::null;
        return true;
    }
    return (*p.at == '-' || is_digit(*p.at)) && plain_number(p, s);
}

// After a value: ',' and the next, or `close`.
enum class After { next, closed, neither };
After plain_after(Plain& p, char close) {
    if (p.at == p.end) return After::neither;
    const char c = *p.at++;
    return c == ',' ? After::next : c == close ? After::closed : After::neither;
}

bool plain_args(Plain& p, Fields* fields) {
    if (p.at == p.end || *p.at != '[') return false;
    fields->args_array = true;
    if (++p.at < p.end && *p.at == ']') {
        ++p.at;
        return true;
    }
    for (;;) {
        Scalar ignored;
        if (!plain_scalar(p, fields->arg_count < 2 ? &fields->args[fields->arg_count] : &ignored)) return false;
        ++fields->arg_count;
        switch (plain_after(p, ']')) {
            case After::next: continue;
            case After::closed: return true;
            case After::neither: return false;
        }
    }
}

// Each field's name as a line has it, quoted and followed by ':', in two
// words, with the masks of its bytes: the field a line names is told in
// two compares where the one the line before had there is named again.
struct QuotedKey {
    std::uint64_t word[2] = {0, 0}, mask[2] = {0, 0};
    std::size_t size = 0;
};
constexpr std::size_t longest_quoted = 16;
constexpr std::array<QuotedKey, key_count> quoted_keys_of() {
    std::array<QuotedKey, key_count> all{};
    for (unsigned k = 0; k < key_count; ++k) {
        QuotedKey& q = all[k];
        const std::string_view name = key_names[k];
        q.size = name.size() + 3;
        for (std::size_t i = 0; i < q.size; ++i) {
            const char c = i == 0 || i == name.size() + 1 ? '"' : i == name.size() + 2 ? ':' : name[i - 1];
            q.word[i / 8] |= std::uint64_t(static_cast<unsigned char>(c)) << (8 * (i % 8));
            q.mask[i / 8] |= std::uint64_t(0xff) << (8 * (i % 8));
        }
    }
    return all;
}
constexpr std::array<QuotedKey, key_count> quoted_keys = quoted_keys_of();
static_assert([] {
    for (const QuotedKey& q : quoted_keys)
        if (q.size > longest_quoted) return false;
    return true;
}());
static_assert(std::endian::native == std::endian::little, "a word's first byte is its lowest");

// Whether the line at `at` (longest_quoted bytes readable) names `key` next.
bool quoted_key_at(const char* at, Key key) {
    std::uint64_t w[2];
    std::memcpy(w, at, sizeof w);
    const QuotedKey& q = quoted_keys[key];
    return ((w[0] ^ q.word[0]) & q.mask[0]) == 0 && ((w[1] ^ q.word[1]) & q.mask[1]) == 0;
}

}  // namespace

// By hand where simdjson's walk of a line's object, which makes no
// assumption of its form, was most of a record's reading: a summary of the
// trace library's own lines takes about a fifth less of the cores' time;
// every other line is left, with what is wrong with it, to simdjson.
bool read_plain(std::string_view text, std::size_t capacity, Fields* fields) {
    if (capacity < text.size() + longest_quoted) return false;
    Plain p{text.data(), text.data() + text.size()};
    if (p.at == p.end || *p.at != '{') return false;
    ++p.at;
    no_fields(fields);
    for (Key before = key_count;;) {
        Key key = fields->after[before];
        if (key == key_count || !quoted_key_at(p.at, key)) {
            std::string_view name;
            if (p.at == p.end || *p.at != '"' || !plain_text(p, &name) || p.at == p.end || *p.at++ != ':') return false;
            key = key_of(name);
            if (key == key_count) return false;
            fields->after[before] = key;
        } else {
            p.at += quoted_keys[key].size;
        }
        if (key == k_parent || key == k_lacks || (fields->present & bit(key))) return false;
        fields->present |= bit(key);
        before = key;
        if (!(key == k_args ? plain_args(p, fields) : plain_scalar(p, &fields->scalars[key]))) return false;
        switch (plain_after(p, '}')) {
            case After::next: continue;
            case After::closed: return p.at == p.end;
            case After::neither: return false;
        }
    }
}

}  // namespace record::reading
