// export: records as Chrome trace events, to look at in Perfetto's UI or
// chrome://tracing: each call a complete event, the analog output's
// memories, the relays and the inputs as the host read them as counters,
// each finding an instant event.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "record/values.h"
#include "tools/device-host/analysis.h"
#include "tools/device-host/commands.h"
#include "tools/device-host/output.h"
#include "tools/device-host/records.h"

namespace commands {

namespace {

struct ExportOptions {
    std::vector<std::string> records;
    std::string format = "chrome";
};

// Where each load's events go: its process, and the microseconds its own
// times are shifted by so that each load follows the one before.
struct Placed {
    std::uint64_t pid = 0;
    std::int64_t offset = 0;
    std::string pid_field;  // ,"pid":N, as each of its events ends its common part
};

// The events, made in one buffer and written in large pieces, one a line,
// the document's comma included; the first opens the array.
struct Events {
    std::string out;
    bool first = true;
    std::int64_t last_ts = 0;  // the latest time of any event, for the next load's place
    std::set<std::pair<std::uint64_t, std::uint64_t>> threads_named;
    std::pair<std::uint64_t, std::uint64_t> last_thread{0, 0};  // named, the thread of most lines

    // Whether this is the first line of the thread of process `pid`.
    bool new_thread(std::uint64_t pid, std::uint64_t tid) {
        if (std::pair(pid, tid) == last_thread && !threads_named.empty()) return false;
        last_thread = {pid, tid};
        return threads_named.insert(last_thread).second;
    }
    std::unordered_map<const analysis::LoadAnalysis*, Placed> places;
    const analysis::LoadAnalysis* last_load = nullptr;  // the load of the last line, and its place
    Placed* last_place = nullptr;

    Placed& place_of(const analysis::LoadAnalysis* load) {
        if (load != last_load) {
            last_load = load;
            last_place = &places[load];
        }
        return *last_place;
    }

    void begin() {
        out += first ? "{\"traceEvents\":[\n" : ",\n";
        first = false;
    }
    void flush() {
        output::write(out);
        out.clear();
    }
};

// A literal's length is known here; std::string's += measures it each time.
template <std::size_t N>
void put(std::string& out, const char (&literal)[N]) {
    out.append(literal, N - 1);
}

void put(std::string& out, std::int64_t v) { record::append_integer(out, v); }

// A time on the export's time line, which never wraps: a record's times are
// at most 2^53, the sum of many loads' as large as it can be.
std::int64_t placed(std::int64_t t, const Placed& placed) {
    return t > std::numeric_limits<std::int64_t>::max() - placed.offset ? std::numeric_limits<std::int64_t>::max()
                                                                        : t + placed.offset;
}

// The fixed part of an event, made on the stack and appended at once: each
// of std::string's appends is a call of its own, and the calls' and
// counters' events, most of an export, have a dozen parts each.  Their
// names (an exported name, a counter's, a finding's kind) are plain ASCII,
// written as they are.
struct Piece {
    char text[256];
    char* at = text;

    template <std::size_t N>
    void put(const char (&literal)[N]) {
        std::memcpy(at, literal, N - 1);
        at += N - 1;
    }
    void put(std::string_view s) {
        std::memcpy(at, s.data(), s.size());
        at += s.size();
    }
    void put(std::int64_t v) {
        if (v < 0) *at++ = '-';
        at = record::put_decimal(at, v < 0 ? 0 - std::uint64_t(v) : std::uint64_t(v));
    }
    void append_to(std::string& out) const { out.append(text, std::size_t(at - text)); }
};

// What every event of a call, a counter or a finding begins with.
void common(Events& events, Piece& piece, char ph, std::string_view name, std::int64_t t, const Placed& p) {
    events.begin();
    piece.put("{\"ph\":\"");
    *piece.at++ = ph;
    piece.put("\",\"name\":\"");
    piece.put(name);
    piece.put("\",\"ts\":");
    const std::int64_t ts = placed(t, p);
    piece.put(ts);
    piece.put(p.pid_field);
    events.last_ts = std::max(events.last_ts, ts);
}

// A counter's value is a JSON number: an infinity or a NaN is left out of
// its track.
void counter(Events& events, std::string_view name, std::string_view series, double v, std::int64_t t,
             const Placed& placed) {
    if (!std::isfinite(v)) return;
    Piece piece;
    common(events, piece, 'C', name, t, placed);
    piece.put(",\"args\":{\"");
    piece.put(series);
    piece.put("\":");
    piece.append_to(events.out);
    record::append_real(events.out, v);
    put(events.out, "}}");
}

void header_events(Events& events, const analysis::LoadAnalysis& load) {
    Placed& place = events.places[&load];
    place.pid = load.header.pid;
    place.offset = events.first ? 0 : placed(events.last_ts, {0, 1, ""});
    place.pid_field = ",\"pid\":" + std::to_string(place.pid);
    events.begin();
    put(events.out, "{\"ph\":\"M\",\"name\":\"process_name\",\"pid\":");
    put(events.out, std::int64_t(place.pid));
    put(events.out, ",\"args\":{\"name\":\"host ");
    put(events.out, std::int64_t(place.pid));
    put(events.out, "\"}}");
}

// The counters' names, made once.
struct CounterNames {
    std::string relays[af::relay_count], analog[af::analog_input_count], binary[af::binary_input_count];

    CounterNames() {
        for (int r = 0; r < af::relay_count; ++r) relays[r] = "relay " + std::to_string(r);
        for (int i = 0; i < af::analog_input_count; ++i) analog[i] = "analog input " + std::to_string(i);
        for (int i = 0; i < af::binary_input_count; ++i) binary[i] = "binary input " + std::to_string(i);
    }
};

// The counters of the values `shown` picks, the inputs' too when `inputs`.
template <class Shown>
void counter_events(Events& events, const analysis::Device& device, bool inputs, std::int64_t t, const Placed& placed,
                    Shown shown) {
    static const CounterNames names;
    if (shown(device.integer_memory))
        counter(events, "analog output 0", "integer memory", record::number_of(device.integer_memory.value), t, placed);
    if (shown(device.real_memory))
        counter(events, "analog output 0 (real)", "real memory", record::number_of(device.real_memory.value), t,
                placed);
    for (int r = 0; r < af::relay_count; ++r)
        if (shown(device.relays[r]))
            counter(events, names.relays[r], "on", record::number_of(device.relays[r].value), t, placed);
    if (!inputs) return;
    for (int i = 0; i < af::analog_input_count; ++i)
        if (shown(device.analog_inputs[i]))
            counter(events, names.analog[i], "value", record::number_of(device.analog_inputs[i].value), t, placed);
    for (int i = 0; i < af::binary_input_count; ++i)
        if (shown(device.binary_inputs[i]))
            counter(events, names.binary[i], "value", record::number_of(device.binary_inputs[i].value), t, placed);
}

// The counters a finished call, number n, changed: what it wrote, or the
// input it read, each of which the device remembers with the call's number.
void counter_events(Events& events, std::uint64_t n, const analysis::Device& device, std::int64_t t,
                    const Placed& placed) {
    counter_events(events, device, true, t, placed,
                   [n](const analysis::Seen& seen) { return seen.n == n && !seen.by; });
}

// A forked child's counters begin where its parent's were when it forked.
void inherited_events(Events& events, analysis::Analysis& analysis) {
    for (const analysis::LoadAnalysis* child : analysis.inherited)
        if (child->began_with)
            counter_events(events, *child->began_with, false, 0, events.places[child],
                           [](const analysis::Seen& seen) { return seen.seen; });
    analysis.inherited.clear();
}

void call_event(Events& events, const record::Line& line, const Placed& placed) {
    const record::Call& enter = *line.enter;
    Piece piece;
    common(events, piece, 'X', enter.name(), enter.t, placed);
    // The duration in microseconds with three decimals, from whole nanoseconds.
    const std::int64_t ns = line.entry.dur_ns;
    piece.put(",\"dur\":");
    piece.put(ns / 1000);
    const char fraction[4] = {'.', char('0' + ns / 100 % 10), char('0' + ns / 10 % 10), char('0' + ns % 10)};
    piece.put(std::string_view(fraction, 4));
    piece.put(",\"tid\":");
    piece.put(std::int64_t(enter.tid));
    piece.put(",\"cat\":\"call\",\"args\":{\"n\":");
    piece.put(std::int64_t(enter.n));
    piece.put(",\"args\":[");
    std::string& out = events.out;
    piece.append_to(out);
    for (int i = 0; i < af::argument_count(*enter.op); ++i) {
        if (i) out += ',';
        output::append_json(out, enter.args[i]);
    }
    put(out, "],\"result\":");
    output::append_json(out, line.entry.result);
    put(out, "}}");
}

void take_line(Events& events, analysis::Analysis& analysis, const record::Reader& reader, const record::Line& line) {
    const record::Entry& entry = line.entry;
    analysis::take(analysis, reader, line);
    const analysis::LoadAnalysis* load = analysis::load_of(analysis, line.load);
    if (entry.type == record::Type::header) header_events(events, *load);
    if (!analysis.inherited.empty()) inherited_events(events, analysis);
    if (entry.type == record::Type::header) return;
    const Placed& place = events.place_of(load);
    if (entry.type == record::Type::enter && events.new_thread(place.pid, line.enter->tid)) {
        events.begin();
        put(events.out, "{\"ph\":\"M\",\"name\":\"thread_name\",\"pid\":");
        put(events.out, std::int64_t(place.pid));
        put(events.out, ",\"tid\":");
        put(events.out, std::int64_t(line.enter->tid));
        put(events.out, ",\"args\":{\"name\":\"thread ");
        put(events.out, std::int64_t(line.enter->tid));
        put(events.out, "\"}}");
    }
    if (entry.type != record::Type::leave) return;
    call_event(events, line, place);
    counter_events(events, line.enter->n, load->device, line.enter->t, place);
    if (events.out.size() > (1 << 20)) events.flush();
}

void finding_events(Events& events, const analysis::Analysis& analysis) {
    for (const analysis::Finding& f : analysis.findings) {
        const analysis::LoadAnalysis* load = analysis.loads[f.load - 1].get();
        Piece piece;
        common(events, piece, 'i', std::string("finding: ") + analysis::finding_kind_name(f.kind), f.t,
               events.places[load]);
        piece.put(",\"s\":\"g\",\"cat\":\"finding\",\"args\":{\"first\":");
        piece.put(std::int64_t(f.first));
        piece.put(",\"count\":");
        piece.put(std::int64_t(f.count));
        piece.put(",\"text\":");
        piece.append_to(events.out);
        record::append_utf8(events.out, f.text);
        put(events.out, "}}");
    }
}

int export_chrome(const ExportOptions& options) {
    std::vector<std::string> files;
    std::string error;
    if (!records::files_of(options.records, true, &files, &error)) {
        output::error(error);
        return 2;
    }
    analysis::Analysis a;
    Events events;
    for (const std::string& file : files) {
        record::Reader reader;
        const bool read = records::read_record(
            file, reader,
            [&](const record::Reader& reader, const record::Line& line) {
                take_line(events, a, reader, line);
                return true;
            },
            &error, records::parse_threads(1));
        if (!read) {
            events.out += events.first ? "" : "\n]}\n";  // what was written stays a document
            events.flush();
            output::error(error);
            return 2;
        }
        analysis::finish(a, reader);
    }
    analysis::settle(a);
    inherited_events(events, a);
    for (const std::string& note : a.notes) output::error("note: " + note);
    finding_events(events, a);
    events.out += events.first ? "{\"traceEvents\":[]}\n" : "\n]}\n";
    events.flush();
    return 0;
}

}  // namespace

void add_export(CLI::App& app, int* status) {
    CLI::App* command = app.add_subcommand(
        "export", "writes RECORD... (made by the trace library; a folder stands for its *.jsonl files, - for "
                  "standard input) as Chrome trace events on standard output, to open in Perfetto's UI or "
                  "chrome://tracing: each call a complete event with its arguments and result, the analog output's "
                  "memories, each relay and each input as the host read it as counter tracks, each finding an "
                  "instant event");
    static ExportOptions options;
    command->add_option("--format", options.format, "the format written: chrome (the only one)")
        ->check(CLI::IsMember({"chrome"}));
    records::add_records_option(*command, &options.records);
    command->callback([status] { *status = export_chrome(options); });
}

}  // namespace commands
