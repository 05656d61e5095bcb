// summary: what records tell a host's author first: the calls, the device
// as the host left it, and the host's mistakes, each found in one line.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "record/values.h"
#include "tools/device-host/analysis.h"
#include "tools/device-host/commands.h"
#include "tools/device-host/cores.h"
#include "tools/device-host/output.h"
#include "tools/device-host/records.h"

namespace commands {

namespace {

struct SummaryOptions {
    std::vector<std::string> records;
    bool json = false;
};

// Gives "1 time", but "0 times" and "3 times".
std::string times(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " time" : " times"); }

// The call that made a value: "stdsa, call 1", and its load when it is
// another's (a forked child's parent).
std::string made_by(const analysis::Seen& seen) {
    return seen.call + std::string(", call ") + std::to_string(seen.n) +
           (seen.by ? " of load " + std::to_string(seen.by->index) : std::string());
}

// The caller supplies the text for a value that no call made, since what stands there without a
// write depends on the memory shown.
std::string seen_text(const analysis::Seen& seen, const std::string& never) {
    if (!seen.seen) return never;
    return output::shown(seen.value) + " (" + made_by(seen) + ")";
}

// Here the load is always a number: without another load in seen.by, the index of the load being
// printed stands in. A value never seen is null as a whole.
std::string seen_json(const analysis::Seen& seen, const analysis::LoadAnalysis& load) {
    if (!seen.seen) return "null";
    return "{\"value\":" + output::json(seen.value) + ",\"call\":\"" + seen.call + "\",\"n\":" +
           std::to_string(seen.n) + ",\"load\":" + std::to_string(seen.by ? seen.by->index : load.index) + "}";
}

std::string relay_text(const analysis::Seen& seen) {
    if (!seen.seen) return "off (never written)";
    // Any non-zero integer shows as on, not only 1.
    return std::string(seen.value.integer ? "on" : "off") + " (" + made_by(seen) + ")";
}

std::string list(const std::vector<std::uint64_t>& numbers) {
    std::string out;
    for (std::uint64_t n : numbers) out += (out.empty() ? "" : ", ") + std::to_string(n);
    return out;
}

// Taken as a reference to the whole array, so a caller can only pass one with an entry for each
// export. Names without calls are left out, and with no calls at all not even the heading is
// printed.
void print_durations(const analysis::Durations (&durations)[af::export_count]) {
    bool any = false;
    for (const analysis::Durations& d : durations) any = any || d.count;
    if (!any) return;
    // A row with values that fit their columns takes 59 characters: 26 up to the count, then three
    // columns of 11. Larger numbers push the row wider, and snprintf cuts at the size of the
    // buffer.
    char row[160];
    std::snprintf(row, sizeof row, "  %-14s %9s %10s %10s %10s", "name", "count", "min ns", "median ns", "max ns");
    output::line(row);
    // By name, as people look them up.
    std::vector<int> order;
    // Indices are sorted instead of names, so that each one still leads to both the name and its
    // durations.
    for (int i = 0; i < af::export_count; ++i)
        if (durations[i].count) order.push_back(i);
    // The string_view on the left makes this compare letters; two plain char pointers would be
    // compared by address.
    std::sort(order.begin(), order.end(),
              [](int a, int b) { return std::string_view(af::export_names[a]) < af::export_names[b]; });
    for (const int i : order) {
        const analysis::Durations& d = durations[i];
        // The casts make each argument the exact type its format expects, since a variadic call
        // does not convert integers to match.
        std::snprintf(row, sizeof row, "  %-14s %9llu %10lld %10lld %10lld", af::export_names[i],
                      static_cast<unsigned long long>(d.count), static_cast<long long>(d.min),
                      static_cast<long long>(analysis::median(d)), static_cast<long long>(d.max));
        output::line(row);
    }
}

// The device as one load left it, on the lines that `prefix` begins.
void print_device(const analysis::LoadAnalysis& load, const std::string& prefix) {
    const analysis::Device& d = load.device;
    // Checked first, because without a device the lines below would report memories and relays as
    // never written, as if a device had been there.
    if (!load.any_device()) {
        output::line(prefix + "no device: the target could not be loaded, the trace library answered every call");
        return;
    }
    output::line(prefix + "analog output 0: integer memory " + seen_text(d.integer_memory, "0 (never written)") +
                 ", real memory " + seen_text(d.real_memory, "0 (never written)"));
    for (int r = 0; r < af::relay_count; ++r)
        output::line(prefix + "relay " + std::to_string(r) + ": " + relay_text(d.relays[r]));
}

// Where a forked child's load comes from: its parent's load among those
// read, or its process alone.
std::string forked_text(const analysis::LoadAnalysis& load) {
    const record::Parent& p = load.header.parent;
    // A pid of 0 stands for no parent, and the empty text lets load_text add the result without a
    // test. With a parent it reads like " (forked from load 1, process 4321, after its call 17)";
    // the load is left out when it is not among those read.
    if (!p.pid) return {};
    return " (forked from " + (load.parent ? "load " + std::to_string(load.parent->index) + ", " : std::string()) +
           "process " + std::to_string(p.pid) + ", after its call " + std::to_string(p.calls) + ")";
}

std::string load_text(const analysis::LoadAnalysis& load) {
    const record::Header& h = load.header;
    return load.file + ", process " + std::to_string(h.pid) + forked_text(load) +
           ", started " + h.start + ", " + h.platform + ": " + std::to_string(load.calls) + " calls, " +
           std::to_string(load.finished) + " returned; " + std::to_string(load.threads.size()) +
           (load.threads.size() == 1 ? " thread: " : " threads: ") + list(load.threads);
}

void print_findings(const analysis::Analysis& analysis, bool by_load) {
    output::line(analysis.findings.empty() ? "no finding"
                                           : std::to_string(analysis.findings.size()) +
                                          (analysis.findings.size() == 1 ? " finding:" : " findings:"));
    // With by_load a line reads like "  load 2, call 14, 3 times: " and the text, because a call
    // number alone is ambiguous once there are several loads. The call is the first where the
    // finding happened.
    for (const analysis::Finding& f : analysis.findings)
        output::line(std::string("  ") + (by_load ? "load " + std::to_string(f.load) + ", " : "") + "call " +
                     std::to_string(f.first) + ", " + times(f.count) + ": " + f.text);
}

// One record of one load, as it always was.
void print_one(const analysis::Analysis& analysis) {
    // Needs at least one load; summary comes here only when there is exactly one.
    const analysis::LoadAnalysis& load = *analysis.loads.front();
    output::line("record: " + load.file + " (1 load, started " + load.header.start + ", " + load.header.platform +
                 ")");
    output::line("calls: " + std::to_string(load.calls) + ", " + std::to_string(load.finished) + " returned; " +
                 std::to_string(load.threads.size()) + (load.threads.size() == 1 ? " thread: " : " threads: ") +
                 list(load.threads));
    // Without calls there is no first or last time to tell, so the line is left out.
    if (load.calls)
        output::line("time: first call at " + std::to_string(load.first_t) + " µs, last at " +
                     std::to_string(load.last_t) + " µs");
    print_durations(load.durations);
    output::line("device as the host left it:");
    print_device(load, "  ");
    for (const std::string& e : load.errors) output::line("the record says: " + e);
    print_findings(analysis, false);
}

// Several loads, of one record or several: each load in a line, the calls
// of them all, the device as each left it, the findings with their load.
void print_many(const analysis::Analysis& analysis) {
    // Also used when the records hold no load at all, which is why the wording below covers "0
    // loads" as well as one and several.
    std::string files;
    for (const std::string& f : analysis.files) files += (files.empty() ? "" : ", ") + f;
    output::line(std::string(analysis.files.size() == 1 ? "record: " : "records: ") + files + " (" +
                 std::to_string(analysis.loads.size()) + (analysis.loads.size() == 1 ? " load)" : " loads)"));
    for (const auto& load : analysis.loads)
        output::line("load " + std::to_string(load->index) + ": " + load_text(*load));
    const analysis::Totals t = analysis::totals(analysis);
    output::line("calls: " + std::to_string(t.calls) + ", " + std::to_string(t.finished) + " returned, in " +
                 std::to_string(analysis.loads.size()) + " loads");
    // Durations can be put together over the loads, but each load has a device of its own, so the
    // devices follow one by one.
    print_durations(t.durations);
    output::line("device as each load left it:");
    for (const auto& load : analysis.loads) {
        output::line("  load " + std::to_string(load->index) + ":");
        print_device(*load, "    ");
    }
    for (const auto& load : analysis.loads)
        for (const std::string& e : load->errors)
            output::line("the record says, in load " + std::to_string(load->index) + ": " + e);
    print_findings(analysis, true);
}

std::string durations_json(const analysis::Durations (&durations)[af::export_count]) {
    std::string out = "{";
    // Exports without calls are skipped, so the index cannot tell whether a comma is due; this
    // flag can. Members come in the order of the export table, not by name as in the text report.
    bool first = true;
    for (int i = 0; i < af::export_count; ++i) {
        const analysis::Durations& d = durations[i];
        if (!d.count) continue;
        out += std::string(first ? "\"" : ",\"") + af::export_names[i] + "\":{\"count\":" + std::to_string(d.count) +
               ",\"min_ns\":" + std::to_string(d.min) + ",\"median_ns\":" + std::to_string(analysis::median(d)) +
               ",\"max_ns\":" + std::to_string(d.max) + "}";
        first = false;
    }
    return out + "}";
}

std::string device_json(const analysis::LoadAnalysis& load) {
    // A null here means that the load had no device. A null inside the object comes from seen_json
    // and means that the device was there but this memory or relay was never written.
    if (!load.any_device()) return "null";
    const analysis::Device& d = load.device;
    std::string out = "{\"integer_memory\":" + seen_json(d.integer_memory, load) + ",\"real_memory\":" +
                      seen_json(d.real_memory, load) + ",\"relays\":[";
    for (int r = 0; r < af::relay_count; ++r) out += (r ? "," : "") + seen_json(d.relays[r], load);
    return out + "]}";
}

// How many times each kind of finding happened in a load.
std::string kinds_json(const analysis::LoadAnalysis& load) {
    std::string out = "{";
    // A comma is due once the text is longer than its opening brace, so an empty list of kinds
    // gives "{}".
    for (const auto& [kind, count] : load.kinds)
        out += std::string(out.size() > 1 ? ",\"" : "\"") + analysis::finding_kind_name(kind) + "\":" +
               std::to_string(count);
    return out + "}";
}

std::string load_json(const analysis::LoadAnalysis& load) {
    const record::Header& h = load.header;
    std::string out = "{\"load\":" + std::to_string(load.index) + ",\"record\":";
    record::append_utf8(out, load.file);
    out += ",\"name\":";
    record::append_utf8(out, h.load);
    out += ",\"pid\":" + std::to_string(h.pid) + ",\"parent\":";
    // "parent" is null for a load that was not forked. Its "index" alone is null when the parent
    // is known from the header but its load is not among those read, so a reader of the document
    // must tell the two apart.
    if (h.parent.pid) {
        out += "{\"pid\":" + std::to_string(h.parent.pid) + ",\"load\":";
        record::append_utf8(out, h.parent.load);
        out += ",\"calls\":" + std::to_string(h.parent.calls) +
               ",\"index\":" + (load.parent ? std::to_string(load.parent->index) : "null") + "}";
    } else {
        out += "null";
    }
    out += ",\"start\":";
    record::append_utf8(out, h.start);
    out += ",\"platform\":";
    record::append_utf8(out, h.platform);
    out += ",\"target\":";
    record::append_utf8(out, h.target);
    out += ",\"calls\":" + std::to_string(load.calls) + ",\"returned\":" + std::to_string(load.finished) +
           ",\"threads\":[";
    for (std::size_t i = 0; i < load.threads.size(); ++i) out += (i ? "," : "") + std::to_string(load.threads[i]);
    out += "],\"first_t\":" + std::to_string(load.first_t) + ",\"last_t\":" + std::to_string(load.last_t) +
           ",\"durations\":" + durations_json(load.durations) + ",\"device\":" + device_json(load) +
           ",\"findings\":" + kinds_json(load) + ",\"errors\":";
    record::append_utf8_array(out, load.errors);
    return out + "}";
}

// At the top what holds for every load together (the calls of them all,
// the findings, each with its load); each load's own figures in "per_load".
void print_json(const analysis::Analysis& analysis) {
    const analysis::Totals t = analysis::totals(analysis);
    std::string out = "{\"record\":";
    // "record" holds just the first file and "records" the full list. Taking the front requires at
    // least one file.
    record::append_utf8(out, analysis.files.front());
    out += ",\"records\":";
    record::append_utf8_array(out, analysis.files);
    out += ",\"loads\":" + std::to_string(analysis.loads.size()) + ",\"calls\":" + std::to_string(t.calls) +
           ",\"returned\":" + std::to_string(t.finished) + ",\"durations\":" + durations_json(t.durations);
    out += ",\"per_load\":[";
    for (std::size_t i = 0; i < analysis.loads.size(); ++i) out += (i ? "," : "") + load_json(*analysis.loads[i]);
    out += "],\"notes\":";
    record::append_utf8_array(out, analysis.notes);
    out += ",\"findings\":[";
    for (std::size_t i = 0; i < analysis.findings.size(); ++i) {
        const analysis::Finding& f = analysis.findings[i];
        out += std::string(i ? "," : "") + "{\"kind\":\"" + analysis::finding_kind_name(f.kind) + "\",\"first\":" +
               std::to_string(f.first) + ",\"load\":" + std::to_string(f.load) + ",\"count\":" +
               std::to_string(f.count) + ",\"text\":";
        record::append_utf8(out, f.text);
        out += "}";
    }
    output::line(out + "]}");
}

// One slot for each file, filled by a single thread and looked at by read_all only after that
// thread is joined. An empty error means that the record was read.
struct Read {
    analysis::Analysis analysis;
    std::string error;
};

void read_one(const std::string& file, unsigned threads, Read* read) {
    record::Reader reader;
    if (!records::read_record(
            file, reader,
            [&](const record::Reader& reader, const record::Line& line) {
                analysis::take(read->analysis, reader, line);
                return true;
            },
            &read->error, threads))
        return;
    // Reached only when the whole record was read. After a failure the analysis stays unfinished,
    // and read_all gives up at the error instead of merging it.
    analysis::finish(read->analysis, reader);
}

// The records read side by side, a reader on each of the cores this
// process may run on taking the next record as it finishes one, and put
// together in their order.
bool read_all(const std::vector<std::string>& files, analysis::Analysis* all) {
    // Sized before any thread starts and never resized, so the threads can write to their own
    // elements without a lock and the addresses they hold stay valid.
    std::vector<Read> reads(files.size());
    const std::size_t usable = cores::usable();
    const unsigned threads = records::parse_threads(files.size());
    std::atomic<std::size_t> next{0};
    const auto reader = [&] {
        // The atomic increment hands each index to one thread only. With three files and two
        // threads, they take 0 and 1, whichever is done first takes 2, and each stops when it
        // draws a number of 3 or more.
        for (std::size_t i; (i = next++) < files.size();) read_one(files[i], threads, &reads[i]);
    };
    std::vector<std::thread> readers;
    // No more threads than files: 8 usable cores and 3 files start 3 threads.
    for (std::size_t i = 0; i < std::min(usable, files.size()); ++i) readers.emplace_back(reader);
    // All must be joined before the results are read, and before next and reads, which the threads
    // use by reference, go out of scope. A record that fails early therefore does not stop the
    // others from being read.
    for (std::thread& t : readers) t.join();
    // Merging follows the order of the files, not the order in which threads finished, so the same
    // input gives the same report. Of several failed records, the first in that order is the one
    // reported.
    for (Read& r : reads) {
        if (!r.error.empty()) {
            output::error(r.error);
            return false;
        }
        analysis::merge(*all, std::move(r.analysis));
    }
    return true;
}

int summary(const SummaryOptions& options) {
    std::vector<std::string> files;
    std::string error;
    if (!records::files_of(options.records, true, &files, &error)) {
        output::error(error);
        return 2;
    }
    analysis::Analysis a;
    if (!read_all(files, &a)) return 2;
    // Runs once, after all records are merged and before anything is printed or the exit status is
    // taken from the findings.
    analysis::settle(a);
    // Notes go out through output::error, apart from the report itself; with --json they are also
    // in the document's "notes".
    for (const std::string& note : a.notes) output::error("note: " + note);
    if (options.json) print_json(a);
    else if (a.loads.size() == 1) print_one(a);
    else print_many(a);
    // Findings give 1 in both output forms, while 2 is kept for records that could not be found or
    // read, so a script can tell the cases apart.
    return a.findings.empty() ? 0 : 1;
}

}  // namespace

void add_summary(CLI::App& app, int* status) {
    CLI::App* command = app.add_subcommand(
        "summary", "reads RECORD... (made by the trace library; a folder stands for its *.jsonl files, - for "
                   "standard input) and reports each load (a process's use of the trace library), the calls by name "
                   "with their durations, the device as each load left it, and findings: the host's mistakes that "
                   "the interface lets pass in silence (a decimal comma, a channel the device does not have, a "
                   "memory read back that was never written, ...), each with the first call where it happens.  "
                   "Several records are read side by side.  Exit status: 0 no finding, 1 findings, 2 a record that "
                   "cannot be read");
    // Static because the parser stores into it and the callback reads it once add_summary has
    // returned.
    static SummaryOptions options;
    command->add_flag("--json", options.json, "print one JSON document instead of text");
    records::add_records_option(*command, &options.records);
    command->callback([status] { *status = summary(options); });
}

}  // namespace commands
