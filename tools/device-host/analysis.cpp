#include "tools/device-host/analysis.h"

#include <bit>
#include <charconv>
#include <cstring>

#include "interface/layout.h"
#include "interface/parse.h"
#include "interface/truncate.h"
#include "record/values.h"
#include "tools/device-host/output.h"

namespace analysis {

const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::decimal_comma: return "decimal_comma";
        case Kind::not_a_number: return "not_a_number";
        case Kind::empty_text: return "empty_text";
        case Kind::absent_channel: return "absent_channel";
        case Kind::unwritten_memory: return "unwritten_memory";
        case Kind::binary32_rounding: return "binary32_rounding";
        case Kind::concurrent_call: return "concurrent_call";
        case Kind::unfinished_call: return "unfinished_call";
    }
    return "";
}

namespace {

// 64 steps per power of two: below 128 ns each nanosecond is its own step.
int step_of(std::int64_t ns) {
    const std::uint64_t v = ns < 0 ? 0 : std::uint64_t(ns);
    if (v < 128) return int(v);
    const int e = std::bit_width(v) - 1;
    return 128 + (e - 7) * 64 + int((v >> (e - 6)) & 63);
}

std::int64_t middle_of_step(int step) {
    if (step < 128) return step;
    const int e = (step - 128) / 64 + 7;
    const std::int64_t low = (std::int64_t(64 + (step - 128) % 64)) << (e - 6);
    return low + ((std::int64_t(1) << (e - 6)) >> 1);
}

using Group = af::Group;

const Group* group_of(const af::Operation& op) { return af::group_of(op.name); }

// A text argument as the device reads it.
double number_of(const record::Value& v) { return v.null ? 0.0 : af::parse(v.text.c_str()); }

// The channel the device takes from the first argument: the text parsed,
// the real truncated, as its own forms do.
std::int32_t channel_of(const record::Value& v) {
    if (v.kind == af::Kind::INT) return v.integer;
    return af::truncate(v.kind == af::Kind::REAL ? v.real : number_of(v));
}

using output::shown;

// A text quoted, a long one (a record keeps texts whole) by its start.
std::string quoted(const std::string& text) {
    constexpr std::size_t shown_bytes = 40;
    if (text.size() <= shown_bytes) return output::quoted(text);
    return output::quoted(text.substr(0, shown_bytes)) + "... (" + std::to_string(text.size()) + " bytes)";
}

// A finding counted; its text, said of the first call, is made only then:
// a host repeats its mistakes in every call.
template <class Text>
void found(Analysis& a, Kind kind, const std::string& key, const record::Entry& enter, std::size_t line,
           Text text) {
    const auto [at, added] = a.found.emplace(std::pair{kind, key}, a.findings.size());
    if (added) a.findings.push_back({kind, key, enter.n, line, a.loads, enter.t, 0, text()});
    ++a.findings[at->second].count;
}

// The texts of a text form: each wholly a number, as the host surely meant.
void check_texts(Analysis& a, const records::Line& line) {
    const record::Entry& e = line.entry;
    for (int i = 0; i < af::argument_count(*e.op); ++i) {
        const record::Value& v = e.args[i];
        if (v.kind != af::Kind::TEXT) continue;
        if (v.null || v.text.empty()) {
            found(a, Kind::empty_text, "", e, line.number, [&] {
                return call_text(e) + ": " + (v.null ? "a null text pointer" : "an empty text") +
                       ", which the device reads as 0";
            });
            continue;
        }
        const char* end = nullptr;
        const double value = af::parse(v.text.c_str(), &end);
        const std::size_t used = std::size_t(end - v.text.c_str());
        std::string_view rest = std::string_view(v.text).substr(used);
        while (!rest.empty() && std::strchr(" \t\n\v\f\r", rest.back())) rest.remove_suffix(1);
        if (rest.empty()) continue;
        if (used > 0 && rest.size() > 1 && rest[0] == ',' && rest[1] >= '0' && rest[1] <= '9') {
            found(a, Kind::decimal_comma, "", e, line.number, [&] {
                return call_text(e) + ": the text " + quoted(v.text) + " has a decimal comma: the device reads "
                       "only '.' as the decimal point, so it read " + record::real_text(value) +
                       " (hosts formatting numbers in a French or German locale write this)";
            });
        } else {
            found(a, Kind::not_a_number, "", e, line.number, [&] {
                return call_text(e) + ": the text " + quoted(v.text) + " is not wholly a number; the device read " +
                       (used ? "only " + quoted(v.text.substr(0, used)) + ", as " + record::real_text(value)
                             : std::string("no number in it, and took 0"));
            });
        }
    }
}

void remember(Seen& seen, const record::Value& value, const record::Entry& e) {
    seen = {true, value, e.n, e.call};
}

// A finished call: the channel it asked for, what it wrote or read.
void check_call(Analysis& a, const records::Line& line) {
    const record::Entry& e = *line.enter;
    const std::string name = e.op->name;
    const Group* group = group_of(*e.op);
    Device& d = a.device;
    if (name == "titre") d.title = line.result.text;
    if (!group) return;
    const std::int32_t channel = channel_of(e.args[0]);
    if (channel < 0 || channel >= group->channels) {
        // One finding per group, named by the first channel asked for, so
        // that a host sweeping channels makes one line, not thousands.
        found(a, Kind::absent_channel, group->what, e, line.number, [&] {
            return call_text(e) + ": the device has no " + group->what + " " + std::to_string(channel) +
                   " (it has " + (group->channels == 1 ? "only 0" : "0 to " + std::to_string(group->channels - 1)) +
                   "); it answered " + shown(line.result);
        });
        return;
    }
    const record::Value& value = e.args[1];
    if (name == "sa") remember(d.integer_memory, value, e);
    if (name == "sad" || name == "sadouble") remember(d.real_memory, value, e);
    if (name == "sadstr") {
        record::Value written{af::Kind::REAL, 0, number_of(value)};
        remember(d.real_memory, written, e);
        // The text returned is the value's own "%f" text unless the rounding
        // to binary32 on its way to the text changed it.
        char exact[400];
        const auto r = std::to_chars(exact, exact + sizeof exact, written.real, std::chars_format::fixed, 6);
        if (r.ec == std::errc{} && std::string_view(exact, std::size_t(r.ptr - exact)) != line.result.text)
            found(a, Kind::binary32_rounding, "", e, line.number, [&] {
                return call_text(e) + ": the value written is " + record::real_text(written.real) +
                       ", the text returned shows " + shown(line.result) +
                       ": a value goes through binary32 on its way to the text (read it back with rsad)";
            });
    }
    if (name == "sb") remember(d.relays[channel], {af::Kind::INT, value.integer != 0}, e);
    if (name == "sbdouble" || name == "sbstr") {
        const double v = name == "sbdouble" ? value.real : number_of(value);
        remember(d.relays[channel], {af::Kind::INT, af::truncate(v) != 0}, e);
    }
    if (name == "rsa" || name == "rsad") {
        const bool integer = name == "rsa";
        const Seen& mine = integer ? d.integer_memory : d.real_memory;
        const Seen& other = integer ? d.real_memory : d.integer_memory;
        if (!mine.seen)
            found(a, Kind::unwritten_memory, name, e, line.number, [&] {
                return call_text(e) + ": reads back the " + (integer ? "integer" : "real") +
                       " memory of analog output 0, which the host never wrote" +
                       (other.seen ? " (it wrote the " + std::string(integer ? "real" : "integer") + " one, with " +
                                         other.call + " at call " + std::to_string(other.n) +
                                         "; the two are independent)"
                                   : std::string()) +
                       "; it answered " + shown(line.result);
            });
    }
    const bool reads_value = name == "ea" || name == "ead" || name == "eadouble" || name == "eadstr" ||
                             name == "eb" || name == "ebdouble" || name == "ebstr";
    if (reads_value && group == &af::analog_inputs) remember(d.analog_inputs[channel], line.result, e);
    if (reads_value && group == &af::binary_inputs) remember(d.binary_inputs[channel], line.result, e);
}

void unfinished(Analysis& a, const record::Entry& e) {
    found(a, Kind::unfinished_call, "", e, 0,
          [&] { return call_text(e) + " never returned: the host or the library died in it"; });
}

}  // namespace

std::int64_t median(const Durations& d) {
    std::uint64_t passed = 0;
    for (const auto& [step, count] : d.steps) {
        passed += count;
        if (2 * passed >= d.count) return std::clamp(middle_of_step(step), d.min, d.max);
    }
    return d.max;
}

std::string call_text(const record::Entry& e) {
    std::string out = e.call + "(";
    for (int i = 0; i < af::argument_count(*e.op); ++i) {
        const record::Value& v = e.args[i];
        out += (i ? ", " : "") + (v.kind == af::Kind::TEXT && !v.null ? quoted(v.text) : shown(v));
    }
    return out + ")";
}

std::size_t take(Analysis& a, const records::Reading& reading, const records::Line& line) {
    const std::size_t before = a.findings.size();
    const record::Entry& e = line.entry;
    switch (e.type) {
        case record::Type::header:
            for (const record::Entry& left : line.unfinished) unfinished(a, left);
            if (!a.loads++) a.first_header = e.header;
            a.device = {};  // each load starts from a zero device
            break;
        case record::Type::error: a.errors.push_back(e.message); break;
        case record::Type::enter:
            ++a.calls;
            a.threads.insert(e.tid);
            if (a.first_t < 0) a.first_t = e.t;
            a.last_t = e.t;
            for (const auto& open : reading.open) {
                const record::Entry& other = open.second;  // named, for the text's lambda to take
                if (other.tid == e.tid) continue;
                found(a, Kind::concurrent_call, "", e, line.number, [&] {
                    return call_text(e) + " from thread " + std::to_string(e.tid) + " began while call " +
                           std::to_string(other.n) + " " + other.call + " of thread " + std::to_string(other.tid) +
                           " was running: the interface is for one thread at a time";
                });
                break;
            }
            check_texts(a, line);
            break;
        case record::Type::leave: {
            ++a.finished;
            a.last_t = e.t;
            Durations& d = a.durations[line.enter->call];
            d.min = d.count ? std::min(d.min, e.dur_ns) : e.dur_ns;
            d.max = d.count ? std::max(d.max, e.dur_ns) : e.dur_ns;
            ++d.count;
            ++d.steps[step_of(e.dur_ns)];
            check_call(a, line);
            break;
        }
    }
    return a.findings.size() - before;
}

void finish(Analysis& a, const records::Reading& reading) {
    for (const auto& [n, left] : reading.open) unfinished(a, left);
}

}  // namespace analysis
