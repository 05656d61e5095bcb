// export: a record as Chrome trace events, to look at in Perfetto's UI or
// chrome://tracing: each call a complete event, the analog output's
// memories and the relays as counters, each finding an instant event.
#include <cmath>
#include <cstdio>
#include <vector>

#include "record/values.h"
#include "tools/device-host/analysis.h"
#include "tools/device-host/commands.h"
#include "tools/device-host/output.h"

namespace commands {

namespace {

// Turns one record into a single JSON document of trace events, written to standard output while
// the record is still being read. Each line goes through the analysis first, and the device state
// before and after it decides which counters get a new point. A call is written when its leave
// entry arrives, since only then are its duration and result known. Findings follow after the last
// line, once the analysis is finished. Every load is shifted in time to start after the one before
// it, so the header of a load must come before its other entries.
struct ExportOptions {
    std::string record;
    std::string format = "chrome";
};

// Where each load's events go: its process, and the microseconds its own
// times are shifted by so that the loads follow one another.
struct Load {
    std::uint64_t pid = 0;
    std::int64_t offset = 0;
};

// The events, written as they are made, one a line, the document's comma
// included; the first opens the array.
struct Events {
    bool first = true;
    // Only the first event opens the array and later ones bring their own leading comma, so
    // whoever ends the document writes just the closing brackets.
    void add(const std::string& event) {
        output::write(first ? "{\"traceEvents\":[\n" + event : ",\n" + event);
        first = false;
    }
};

// The fields shared by calls, counters and findings, with the load's offset added to `ts`. The
// object is left open: the caller appends its own fields and the closing brace.
std::string common(const char* ph, const std::string& name, std::int64_t ts, const Load& load) {
    std::string out = "{\"ph\":\"";
    out += ph;
    out += "\",\"name\":";
    record::append_utf8(out, name);
    out += ",\"ts\":" + std::to_string(ts + load.offset) + ",\"pid\":" + std::to_string(load.pid);
    return out;
}

// A counter's value is a JSON number: an infinity or a NaN written to the
// output is left out of its track.
void counter(Events& events, const std::string& name, const char* series, const analysis::Seen& s, std::int64_t ts,
             const Load& load) {
    const double v = s.value.kind == af::Kind::REAL ? s.value.real : double(s.value.integer);
    if (!std::isfinite(v)) return;
    std::string value;
    record::append_real(value, v);
    events.add(common("C", name, ts, load) + ",\"args\":{\"" + series + "\":" + value + "}}");
}

int export_chrome(const ExportOptions& options) {
    analysis::Analysis a;
    records::Reading reading{options.record};
    std::vector<Load> loads;
    // Keyed by process and thread, because the same thread number can occur in two processes.
    std::set<std::pair<std::uint64_t, std::uint64_t>> threads_named;
    Events events;
    std::int64_t last_ts = 0;
    std::string error;
    const bool read = records::read_record(
        reading,
        [&](const records::Line& line) {
            const record::Entry& e = line.entry;
            // Copied before `take` changes the device, to compare with afterwards.
            const analysis::Device before = a.device;
            analysis::take(a, reading, line);
            if (e.type == record::Type::header) {
                // If the latest shifted time so far is 900, the next load gets offset 901, and its
                // entry at 50 is shown at 951.
                loads.push_back({e.header.pid, loads.empty() ? 0 : last_ts + 1});
                events.add("{\"ph\":\"M\",\"name\":\"process_name\",\"pid\":" + std::to_string(e.header.pid) +
                           ",\"args\":{\"name\":\"host " + std::to_string(e.header.pid) + "\"}}");
                return true;
            }
            const Load& load = loads.back();
            // Every entry counts here, not just calls, and the maximum keeps an earlier time from
            // pulling the next load's start back.
            last_ts = std::max(last_ts, e.t + load.offset);
            if (e.type == record::Type::enter && threads_named.insert({load.pid, e.tid}).second)
                events.add("{\"ph\":\"M\",\"name\":\"thread_name\",\"pid\":" + std::to_string(load.pid) +
                           ",\"tid\":" + std::to_string(e.tid) + ",\"args\":{\"name\":\"thread " +
                           std::to_string(e.tid) + "\"}}");
            if (e.type != record::Type::leave) return true;
            // The event starts at the enter entry's time; a call that never left gets no event.
            const record::Entry& enter = *line.enter;
            std::string event = common("X", enter.call, enter.t, load);
            char duration[32];
            // Nanoseconds to the microseconds of the trace format, keeping the fraction: 1500
            // becomes 1.500.
            std::snprintf(duration, sizeof duration, "%.3f", double(e.dur_ns) / 1000);
            event += ",\"dur\":" + std::string(duration) + ",\"tid\":" + std::to_string(enter.tid) +
                     ",\"cat\":\"call\",\"args\":{\"n\":" + std::to_string(e.n) + ",\"args\":[";
            for (int i = 0; i < af::argument_count(*enter.op); ++i)
                event += (i ? "," : "") + output::json(enter.args[i]);
            events.add(event + "],\"result\":" + output::json(line.result) + "}}");
            const analysis::Device& d = a.device;
            // A changed `n` marks a new point, so a call that leaves it alone adds none to the
            // track.
            if (d.integer_memory.n != before.integer_memory.n)
                counter(events, "analog output 0", "integer memory", d.integer_memory, enter.t, load);
            if (d.real_memory.n != before.real_memory.n)
                counter(events, "analog output 0 (real)", "real memory", d.real_memory, enter.t, load);
            for (int r = 0; r < af::relay_count; ++r)
                if (d.relays[r].n != before.relays[r].n)
                    counter(events, "relay " + std::to_string(r), "on", d.relays[r], enter.t, load);
            return true;
        },
        &error);
    if (!read) {
        // With no event written yet, the array was never opened and standard output stays empty.
        if (!events.first) output::write("\n]}\n");  // what was written stays a document
        output::error(error);
        return 2;
    }
    analysis::finish(a, reading);
    for (const analysis::Finding& f : a.findings) {
        // A finding numbers its load from 1, the vector from 0.
        const Load& load = loads[f.load - 1];
        std::string event = common("i", std::string("finding: ") + analysis::kind_name(f.kind), f.t, load);
        event += ",\"s\":\"g\",\"cat\":\"finding\",\"args\":{\"first\":" + std::to_string(f.first) +
                 ",\"count\":" + std::to_string(f.count) + ",\"text\":";
        record::append_utf8(event, f.text);
        events.add(event + "}}");
    }
    output::write(events.first ? "{\"traceEvents\":[]}\n" : "\n]}\n");
    return 0;
}

}  // namespace

void add_export(CLI::App& app, int* status) {
    CLI::App* command = app.add_subcommand(
        "export", "writes RECORD (made by the trace library) as Chrome trace events on standard output, to "
                  "open in Perfetto's UI or chrome://tracing: each call a complete event with its arguments "
                  "and result, the analog output's memories and each relay as counter tracks, each finding "
                  "an instant event");
    // Static because the parser fills it and the callback reads it after this function has
    // returned.
    static ExportOptions options;
    command->add_option("--format", options.format, "the format written: chrome (the only one)")
        ->check(CLI::IsMember({"chrome"}));
    add_record_option(*command, &options.record);
    command->callback([status] { *status = export_chrome(options); });
}

}  // namespace commands
