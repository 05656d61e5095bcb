#include "tools/device-host/analysis.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "interface/export_names.h"
#include "interface/parse.h"
#include "interface/truncate.h"
#include "interface/value_text.h"
#include "record/values.h"
#include "tools/device-host/output.h"
#include "tools/device-host/records.h"

namespace analysis {

const char* finding_kind_name(FindingKind kind) {
    switch (kind) {
        case FindingKind::decimal_comma: return "decimal_comma";
        case FindingKind::not_a_number: return "not_a_number";
        case FindingKind::empty_text: return "empty_text";
        case FindingKind::absent_channel: return "absent_channel";
        case FindingKind::unwritten_memory: return "unwritten_memory";
        case FindingKind::binary32_rounding: return "binary32_rounding";
        case FindingKind::concurrent_call: return "concurrent_call";
        case FindingKind::unfinished_call: return "unfinished_call";
        case FindingKind::no_device: return "no_device";
    }
    return "";
}

LoadAnalysis* load_of(Analysis& analysis, const record::Load* from) {
    if (from == analysis.last_from) return analysis.last;
    const auto at = analysis.of.find(from);
    if (at == analysis.of.end()) return nullptr;
    analysis.last_from = from;
    analysis.last = at->second;
    return analysis.last;
}

namespace {

// 64 steps per power of two: below 128 ns each nanosecond is its own step.
constexpr int step_count = 128 + (63 - 7 + 1) * 64;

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

void count(Durations& durations, std::int64_t ns) {
    if (durations.steps.empty()) durations.steps.resize(step_count);
    durations.min = durations.count ? std::min(durations.min, ns) : ns;
    durations.max = durations.count ? std::max(durations.max, ns) : ns;
    ++durations.count;
    ++durations.steps[std::size_t(step_of(ns))];
}

int export_of(const record::Call& enter) { return af::export_of(*enter.op, enter.stdcall); }

// The title is what titre answered.
const af::Operation* const op_titre = af::find_operation("titre");

// What the checks ask of an operation, by its group and role in the table.
bool is(const af::Operation& op, const af::Group& group, af::Role role) {
    return op.group == &group && op.role == role;
}
// The integer memory of the analog output (sa, rsa) or the real one (sad,
// its real-argument and text forms, rsad).
bool of_integer_memory(const af::Operation& op) { return op.form == af::Form::integer; }


using output::shown;

// A text quoted, a long one (a record keeps texts whole) by its start.
std::string quoted(const std::string& text) {
    constexpr std::size_t shown_bytes = 40;
    if (text.size() <= shown_bytes) return output::quoted(text);
    return output::quoted(text.substr(0, shown_bytes)) + "... (" + std::to_string(text.size()) + " bytes)";
}

// A finding counted (`times` times); its text, said of the first call, is
// made only then: a host repeats its mistakes in every call.
template <class Text>
void found(Analysis& analysis, LoadAnalysis& load, FindingKind kind, const std::string& key, std::uint64_t n,
           std::int64_t t, std::size_t line, Text text, std::uint64_t times = 1) {
    const auto [at, added] = analysis.found.emplace(std::pair{kind, key}, analysis.findings.size());
    if (added) analysis.findings.push_back({kind, key, n, line, load.index, t, 0, text()});
    analysis.findings[at->second].count += times;
    load.kinds[kind] += times;
}

// The texts of a text form: each wholly a number, as the host surely meant.
void check_texts(Analysis& analysis, LoadAnalysis& load, const record::Call& enter) {
    for (int i = 0; i < af::argument_count(*enter.op); ++i) {
        const record::Value& v = enter.args[i];
        if (v.kind != af::Kind::TEXT) continue;
        if (v.null || v.text.empty()) {
            found(analysis, load, FindingKind::empty_text, "", enter.n, enter.t, enter.line, [&] {
                return call_text(enter) + ": " + (v.null ? "a null text pointer" : "an empty text") +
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
            found(analysis, load, FindingKind::decimal_comma, "", enter.n, enter.t, enter.line, [&] {
                return call_text(enter) + ": the text " + quoted(v.text) + " has a decimal comma: the device reads "
                       "only '.' as the decimal point, so it read " + record::real_text(value) +
                       " (hosts formatting numbers in a French or German locale write this)";
            });
        } else {
            found(analysis, load, FindingKind::not_a_number, "", enter.n, enter.t, enter.line, [&] {
                return call_text(enter) + ": the text " + quoted(v.text) + " is not wholly a number; the device read " +
                       (used ? "only " + quoted(v.text.substr(0, used)) + ", as " + record::real_text(value)
                             : std::string("no number in it, and took 0"));
            });
        }
    }
}

void remember(Seen& seen, const record::Value& value, const record::Call& enter) {
    seen.seen = true;
    seen.value = value;
    seen.n = enter.n;
    seen.call = enter.name();
}

// Whether a write to analog output 0 was taken, by what it answered: the
// value written, as the device answers a write it stores.
bool taken(const record::Call& enter, const record::Value& result, double written) {
    if (enter.op->form == af::Form::text) {
        char text[af::value_text_size];
        return result.text == af::value_text(written, text);
    }
    return std::bit_cast<std::uint64_t>(result.real) == std::bit_cast<std::uint64_t>(written);
}

// The binary32 value is what the text of a written value shows: one that
// binary32 does not hold exactly comes back otherwise (below a millionth
// the text shows 0 whatever the value).
bool loses_in_binary32(double v) {
    return std::isfinite(v) && std::fabs(v) >= 0.5e-6 && double(static_cast<float>(v)) != v;
}

// What a write of the analog output that the device answered tells.
void check_analog_write(Analysis& analysis, LoadAnalysis& load, const record::Call& enter, const record::Value& result,
                        std::size_t line) {
    Device& d = load.device;
    const record::Value& value = enter.args[1];
    if (of_integer_memory(*enter.op)) {
        if (result.integer == value.integer) remember(d.integer_memory, value, enter);
        return;
    }
    const double written = enter.op->form == af::Form::text ? record::number_of(value) : value.real;
    if (!taken(enter, result, written)) return;
    remember(d.real_memory, {af::Kind::REAL, 0, written}, enter);
    if (enter.op->form == af::Form::text && loses_in_binary32(written))
        found(analysis, load, FindingKind::binary32_rounding, "", enter.n, enter.t, line, [&] {
            return call_text(enter) + ": the value written is " + record::real_text(written) +
                   ", the text returned shows " + shown(result) +
                   ": a value goes through binary32 on its way to the text (read it back with rsad)";
        });
}

// The call that made a value, for people: "stdsa at call 1", and the load
// when it is another's.
std::string made_by(const Seen& seen) {
    return seen.call + std::string(" at call ") + std::to_string(seen.n) +
           (seen.by ? " of load " + std::to_string(seen.by->index) : std::string());
}

// A read-back of a memory the host never wrote (neither the load nor,
// for a forked child, its parent before the fork).
void unwritten(Analysis& analysis, LoadAnalysis& load, const record::Call& enter, const record::Value& result,
               std::size_t line, std::uint64_t times) {
    const bool integer = of_integer_memory(*enter.op);
    found(
        analysis, load, FindingKind::unwritten_memory, enter.op->name, enter.n, enter.t, line,
        [&] {
            const Device& d = load.device;
            const bool wrote_other = integer ? d.wrote_real : d.wrote_integer;
            const Seen& other = integer ? d.real_memory : d.integer_memory;
            return call_text(enter) + ": reads back the " + (integer ? "integer" : "real") +
                   " memory of analog output 0, which the host never wrote" +
                   (wrote_other && other.seen ? " (it wrote the " + std::string(integer ? "real" : "integer") +
                                                    " one, with " + made_by(other) + "; the two are independent)"
                                              : std::string()) +
                   "; it answered " + shown(result);
        },
        times);
}

// A read-back that a device answered: of a memory never written, a finding;
// in a forked child that waits for the device it began with, kept until it
// is known.
void check_read_back(Analysis& analysis, LoadAnalysis& load, const record::Call& enter, const record::Value& result,
                     std::size_t line) {
    const bool integer = of_integer_memory(*enter.op);
    if (integer ? load.device.wrote_integer : load.device.wrote_real) return;
    if (!load.waiting) return unwritten(analysis, load, enter, result, line, 1);
    ReadBack& r = load.read_backs[integer ? 0 : 1];
    if (!r.count++) r = {1, enter, result, line};
}

// A finished call: the channel it asked for, what it wrote or read, from
// what the target answered.  A call that no device answered (the trace
// library did) tells nothing of a device.
void check_call(Analysis& analysis, LoadAnalysis& load, const record::Line& line) {
    const record::Call& e = *line.enter;
    const record::Value& result = line.entry.result;
    const af::Group* group = e.op->group;
    Device& d = load.device;
    const bool answered = load.answered(export_of(e));
    if (e.op == op_titre && answered) d.title = result.text;
    if (!group) return;
    const std::int32_t channel = record::channel_of(e.args[0]);
    if (!af::has_channel(*group, channel)) {
        // One finding per group, named by the first channel asked for, so
        // that a host sweeping channels makes one line, not thousands.
        found(analysis, load, FindingKind::absent_channel, group->what, e.n, e.t, line.number, [&] {
            return call_text(e) + ": the device has no " + group->what + " " + std::to_string(channel) +
                   " (it has " + (group->channels == 1 ? "only 0" : "0 to " + std::to_string(group->channels - 1)) +
                   ")" + (answered ? "; it answered " + shown(result) : std::string());
        });
        return;
    }
    const bool writes_output = is(*e.op, af::analog_outputs, af::Role::write);
    // The host wrote the memory, whether or not a device took it.
    if (writes_output) (of_integer_memory(*e.op) ? d.wrote_integer : d.wrote_real) = true;
    if (!answered) return;
    if (is(*e.op, af::analog_outputs, af::Role::read_back))
        return check_read_back(analysis, load, e, result, line.number);
    if (writes_output) return check_analog_write(analysis, load, e, result, line.number);
    if (is(*e.op, af::relays, af::Role::write)) {
        const record::Value& v = e.args[1];
        const bool on = e.op->form == af::Form::integer ? v.integer != 0
                        : af::truncate(e.op->form == af::Form::text ? record::number_of(v) : v.real) != 0;
        return remember(d.relays[channel], {af::Kind::INT, on}, e);
    }
    if (is(*e.op, af::analog_inputs, af::Role::read)) remember(d.analog_inputs[channel], result, e);
    if (is(*e.op, af::binary_inputs, af::Role::read)) remember(d.binary_inputs[channel], result, e);
}

void unfinished(Analysis& analysis, LoadAnalysis& load, const record::Call& enter) {
    found(analysis, load, FindingKind::unfinished_call, "", enter.n, enter.t, enter.line,
          [&] { return call_text(enter) + " never returned: the host or the library died in it"; });
}

// A call that no device answered: the target could not be loaded, or
// lacks the call's name.
void check_answered(Analysis& analysis, LoadAnalysis& load, const record::Call& enter) {
    if (load.answered(export_of(enter))) return;
    const record::Header& h = load.header;
    found(analysis, load, FindingKind::no_device, h.target + "\n" + h.target_error, enter.n, enter.t, enter.line, [&] {
        const std::string why = h.target_error.empty() ? "the record says why" : h.target_error;
        if (!load.any_device())
            return "no device answered: the target " + h.target + " could not be loaded (" + why +
                   "); the trace library answered every call as for a channel that does not exist";
        return "no device answered " + std::string(enter.name()) + ": the target " + h.target + " lacks " +
               std::to_string(h.lacks.size()) + " of the " + std::to_string(int(af::export_count)) +
               " names, this one among them; the trace library answered their calls as for a channel that does not "
               "exist";
    });
}

LoadAnalysis& load_of(Analysis& analysis, const record::Reader& reader, const record::Load* from) {
    if (LoadAnalysis* known = load_of(analysis, from)) return *known;
    analysis.loads.push_back(std::make_unique<LoadAnalysis>());
    LoadAnalysis* load = analysis.loads.back().get();
    load->index = analysis.loads.size();
    load->file = reader.source.name;
    load->version = from->version;
    load->header = from->header;
    if (!load->any_device()) load->unanswered.set();
    for (const std::string& name : load->header.lacks) {
        bool stdcall = false;
        if (const af::Operation* op = af::operation_of_export(name.c_str(), &stdcall))
            load->unanswered.set(std::size_t(af::export_of(*op, stdcall)));
    }
    load->waiting = load->header.parent.pid != 0;
    if (load->waiting) analysis.waiting.push_back(load);
    analysis.of[from] = load;
    analysis.last_from = from;
    analysis.last = load;
    return *load;
}

// The load a forked child was forked from, among those read (the loads
// are in the order of their indices), or null.
const LoadAnalysis* parent_of(const Analysis& analysis, const LoadAnalysis& child) {
    const std::size_t at = records::parent_of(analysis.loads, child.index - 1,
                                              [](const auto& load) -> const record::Header& { return load->header; });
    return at < analysis.loads.size() ? analysis.loads[at].get() : nullptr;
}

// The device where a load forked after `calls` calls, when its record says.
const Device* at_fork(const LoadAnalysis& parent, std::uint64_t calls) {
    for (auto at = parent.forks.rbegin(); at != parent.forks.rend(); ++at)
        if (at->first == calls) return &at->second;
    return nullptr;
}

// What a device began with shows through where the load has not written
// since, `by` the load that wrote it.
void fill(Device& device, const Device& from, const LoadAnalysis* by) {
    const auto take = [by](Seen& mine, const Seen& theirs) {
        if (mine.seen || !theirs.seen) return;
        mine = theirs;
        if (!mine.by) mine.by = by;
    };
    take(device.integer_memory, from.integer_memory);
    take(device.real_memory, from.real_memory);
    for (int r = 0; r < af::relay_count; ++r) take(device.relays[r], from.relays[r]);
    device.wrote_integer = device.wrote_integer || from.wrote_integer;
    device.wrote_real = device.wrote_real || from.wrote_real;
}

// A child begins with `from` (null: a zero device): its device, and the
// device where it forked in turn, show it; what it read back meanwhile is
// judged now.
void begin_child(Analysis& analysis, LoadAnalysis& child, const LoadAnalysis* parent, const Device* from) {
    child.waiting = false;
    child.parent = parent;
    child.began_with = from;
    if (from) {
        fill(child.device, *from, parent);
        for (auto& [calls, device] : child.forks) fill(device, *from, parent);
    }
    for (ReadBack& r : child.read_backs) {
        const bool integer = r.count && of_integer_memory(*r.call.op);
        if (r.count && !(integer ? child.device.wrote_integer : child.device.wrote_real))
            unwritten(analysis, child, r.call, r.result, r.line, r.count);
        r = {};
    }
    analysis.inherited.push_back(&child);
}

// The children whose parent's device at the fork is now known, given it:
// a parent that waits itself first.
void begin_children(Analysis& analysis) {
    for (bool progress = true; progress && !analysis.waiting.empty();) {
        progress = false;
        for (std::size_t i = 0; i < analysis.waiting.size(); ++i) {
            LoadAnalysis& child = *analysis.waiting[i];
            const LoadAnalysis* parent = parent_of(analysis, child);
            const Device* from = parent && !parent->waiting ? at_fork(*parent, child.header.parent.calls) : nullptr;
            if (!from) continue;
            begin_child(analysis, child, parent, from);
            analysis.waiting.erase(analysis.waiting.begin() + std::ptrdiff_t(i--));
            progress = true;
        }
    }
}

std::uint64_t& running_of(LoadAnalysis& load, std::uint64_t tid) {
    for (auto& [thread, count] : load.running_by_thread)
        if (thread == tid) return count;
    return load.running_by_thread.emplace_back(tid, 0).second;
}

// A call entered while a call of another thread runs.
void check_concurrent(Analysis& analysis, LoadAnalysis& load, const record::Line& line) {
    const record::Call& e = *line.enter;
    if (load.running == running_of(load, e.tid)) return;
    found(analysis, load, FindingKind::concurrent_call, "", e.n, e.t, line.number, [&] {
        const record::Call* other = record::open_call_of_other_thread(*line.load, e.tid);
        return call_text(e) + " from thread " + std::to_string(e.tid) + " began while call " +
               (other ? std::to_string(other->n) + " " + other->name() + " of thread " + std::to_string(other->tid)
                      : std::string("of another thread")) +
               " was running: the interface is for one thread at a time";
    });
}

}  // namespace

std::int64_t median(const Durations& durations) {
    std::uint64_t passed = 0;
    for (std::size_t step = 0; step < durations.steps.size(); ++step) {
        passed += durations.steps[step];
        if (durations.steps[step] && 2 * passed >= durations.count)
            return std::clamp(middle_of_step(int(step)), durations.min, durations.max);
    }
    return durations.max;
}

void add(Durations& to, const Durations& from) {
    if (!from.count) return;
    if (to.steps.empty()) to.steps.resize(step_count);
    to.min = to.count ? std::min(to.min, from.min) : from.min;
    to.max = to.count ? std::max(to.max, from.max) : from.max;
    to.count += from.count;
    for (std::size_t i = 0; i < from.steps.size(); ++i) to.steps[i] += from.steps[i];
}

std::string call_text(const record::Call& enter) {
    std::string out = enter.name() + std::string("(");
    for (int i = 0; i < af::argument_count(*enter.op); ++i) {
        const record::Value& v = enter.args[i];
        out += (i ? ", " : "") + (v.kind == af::Kind::TEXT && !v.null ? quoted(v.text) : shown(v));
    }
    return out + ")";
}

std::size_t take(Analysis& analysis, const record::Reader& reader, const record::Line& line) {
    const std::size_t before = analysis.findings.size();
    const record::Entry& e = line.entry;
    if (e.type == record::Type::header) {
        if (line.replaced)
            for (const record::Call& left : line.unfinished)
                unfinished(analysis, load_of(analysis, reader, line.replaced), left);
        if (analysis.files.empty() || analysis.files.back() != reader.source.name)
            analysis.files.push_back(reader.source.name);
        if (load_of(analysis, reader, line.load).waiting) begin_children(analysis);
        return analysis.findings.size() - before;
    }
    LoadAnalysis& load = load_of(analysis, reader, line.load);
    switch (e.type) {
        case record::Type::error: load.errors.push_back(e.message); break;
        case record::Type::fork:
            load.forks.emplace_back(e.calls, load.device);
            if (!analysis.waiting.empty()) begin_children(analysis);
            break;
        case record::Type::enter: {
            const record::Call& call = *line.enter;
            check_answered(analysis, load, call);
            ++load.calls;
            const auto at = std::lower_bound(load.threads.begin(), load.threads.end(), call.tid);
            if (at == load.threads.end() || *at != call.tid) load.threads.insert(at, call.tid);
            if (load.first_t < 0) load.first_t = call.t;
            load.last_t = std::max(load.last_t, call.t);
            check_concurrent(analysis, load, line);
            ++load.running;
            ++running_of(load, call.tid);
            check_texts(analysis, load, call);
            break;
        }
        case record::Type::leave: {
            const record::Call& call = *line.enter;
            ++load.finished;
            load.last_t = std::max(load.last_t, e.t);
            count(load.durations[export_of(call)], e.dur_ns);
            --load.running;
            --running_of(load, call.tid);
            check_call(analysis, load, line);
            break;
        }
        case record::Type::header: break;
    }
    return analysis.findings.size() - before;
}

void finish(Analysis& analysis, const record::Reader& reader) {
    for (const auto& [from, call] : record::unfinished_calls(reader))
        unfinished(analysis, load_of(analysis, reader, from), call);
    analysis.notes.insert(analysis.notes.end(), reader.notes.begin(), reader.notes.end());
    analysis.of.clear();
    analysis.last_from = nullptr;
    analysis.last = nullptr;
}

void merge(Analysis& analysis, Analysis&& other) {
    const std::size_t shift = analysis.loads.size();
    for (auto& load : other.loads) {
        load->index += shift;
        analysis.loads.push_back(std::move(load));
    }
    for (Finding& f : other.findings) {
        const auto [at, added] = analysis.found.emplace(std::pair{f.kind, f.key}, analysis.findings.size());
        if (added) {
            f.load += shift;
            analysis.findings.push_back(std::move(f));
        } else {
            analysis.findings[at->second].count += f.count;
        }
    }
    analysis.files.insert(analysis.files.end(), other.files.begin(), other.files.end());
    analysis.notes.insert(analysis.notes.end(), other.notes.begin(), other.notes.end());
    analysis.waiting.insert(analysis.waiting.end(), other.waiting.begin(), other.waiting.end());
    analysis.inherited.insert(analysis.inherited.end(), other.inherited.begin(), other.inherited.end());
    begin_children(analysis);
}

void settle(Analysis& analysis) {
    begin_children(analysis);
    while (!analysis.waiting.empty()) {
        // A child whose parent is read and not waiting itself, or is not
        // read, first (the one with the lowest index): begun from a zero
        // device, its own children may begin from it.
        const auto settled = [&](const LoadAnalysis* child) {
            const LoadAnalysis* parent = parent_of(analysis, *child);
            return !parent || !parent->waiting;
        };
        auto next = analysis.waiting.end();
        for (auto at = analysis.waiting.begin(); at != analysis.waiting.end(); ++at)
            if (settled(*at) && (next == analysis.waiting.end() || (*at)->index < (*next)->index)) next = at;
        if (next == analysis.waiting.end()) next = analysis.waiting.begin();  // parents that wait for each other
        LoadAnalysis& child = **next;
        analysis.waiting.erase(next);
        const record::Parent& p = child.header.parent;
        const LoadAnalysis* parent = parent_of(analysis, child);
        const std::string why = !parent ? "which is not in the records read"
                                : parent->version < 3
                                    ? "whose record (of version " + std::to_string(parent->version) +
                                          ") does not say where it forked"
                                    : "whose record does not say where it forked";
        analysis.notes.push_back("load " + std::to_string(child.index) + " (process " +
                                 std::to_string(child.header.pid) + ") was forked from load " + p.load + " (process " +
                                 std::to_string(p.pid) + ") after its call " + std::to_string(p.calls) + ", " + why +
                                 ": it is read from a zero device");
        begin_child(analysis, child, parent, nullptr);
        begin_children(analysis);
    }
}

Totals totals(const Analysis& analysis) {
    Totals t;
    for (const auto& load : analysis.loads) {
        t.calls += load->calls;
        t.finished += load->finished;
        for (int i = 0; i < af::export_count; ++i) add(t.durations[i], load->durations[i]);
    }
    return t;
}

}  // namespace analysis
