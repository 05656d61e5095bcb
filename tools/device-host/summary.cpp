// summary: what a record tells a host's author first: the calls, the device
// as the host left it, and the host's mistakes, each found in one line.
#include <cstdio>

#include "record/values.h"
#include "tools/device-host/analysis.h"
#include "tools/device-host/commands.h"
#include "tools/device-host/output.h"

namespace commands {

namespace {

struct SummaryOptions {
    std::string record;
    bool json = false;
};

// Only a count of 1 takes the singular: 1 gives "1 time", while 0 and 3 give "0 times" and "3
// times".
std::string times(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " time" : " times"); }

// `never` is the caller's whole answer for something without a value, so each place words its own.
// A seen value is followed by the call that gave it and that call's number, so the reader can find
// it in the record.
std::string seen_text(const analysis::Seen& s, const std::string& never) {
    if (!s.seen) return never;
    return output::shown(s.value) + " (" + s.call + ", call " + std::to_string(s.n) + ")";
}

// The JSON twin of seen_text. A value that was not seen becomes null, not 0, so that a program
// reading it can tell "never written" from a written zero.
std::string seen_json(const analysis::Seen& s) {
    if (!s.seen) return "null";
    return "{\"value\":" + output::json(s.value) + ",\"call\":\"" + s.call +
           "\",\"n\":" + std::to_string(s.n) + "}";
}

// Any integer other than 0 counts as on. A relay without a write reads as off too, but says so,
// which keeps it apart from one the host switched off.
std::string relay_text(const analysis::Seen& s) {
    if (!s.seen) return "off (never written)";
    return std::string(s.value.integer ? "on" : "off") + " (" + s.call + ", call " + std::to_string(s.n) + ")";
}

void print_text(const analysis::Analysis& a, const std::string& path) {
    output::line("record: " + path + " (" + std::to_string(a.loads) + (a.loads == 1 ? " load" : " loads") +
                 ", started " + a.first_header.start + ", " + a.first_header.platform + ")");
    std::string threads;
    // The separator goes in front of each number but the first, so one thread gives "7" and two
    // give "7, 9".
    for (std::uint64_t t : a.threads) threads += (threads.empty() ? "" : ", ") + std::to_string(t);
    output::line("calls: " + std::to_string(a.calls) + ", " + std::to_string(a.finished) + " returned; " +
                 std::to_string(a.threads.size()) + (a.threads.size() == 1 ? " thread: " : " threads: ") +
                 threads);
    // Without a call there is no first or last time to show, so the line is left out.
    if (a.calls)
        output::line("time: first call at " + std::to_string(a.first_t) + " µs, last at " +
                     std::to_string(a.last_t) + " µs");
    if (!a.durations.empty()) {
        // The headings and the rows below use the same column widths, 59 characters when
        // everything fits; change one format and the other has to follow. snprintf cuts a row at
        // 159 characters, so a very long name shortens the row and does not run past the buffer.
        char row[160];
        std::snprintf(row, sizeof row, "  %-14s %9s %10s %10s %10s", "name", "count", "min ns", "median ns",
                      "max ns");
        output::line(row);
        for (const auto& [name, d] : a.durations) {
            // The casts make the arguments match %llu and %lld whatever types the fields have on
            // the platform.
            std::snprintf(row, sizeof row, "  %-14s %9llu %10lld %10lld %10lld", name.c_str(),
                          static_cast<unsigned long long>(d.count), static_cast<long long>(d.min),
                          static_cast<long long>(analysis::median(d)), static_cast<long long>(d.max));
            output::line(row);
        }
    }
    const analysis::Device& d = a.device;
    output::line("device as the host left it:");
    // The text shows a memory that was not written as 0 and says why, where the JSON form has
    // null.
    output::line("  analog output 0: integer memory " + seen_text(d.integer_memory, "0 (never written)") +
                 ", real memory " + seen_text(d.real_memory, "0 (never written)"));
    for (int r = 0; r < af::relay_count; ++r) output::line("  relay " + std::to_string(r) + ": " + relay_text(d.relays[r]));
    for (const std::string& e : a.errors) output::line("the record says: " + e);
    output::line(a.findings.empty() ? "no finding"
                                    : std::to_string(a.findings.size()) +
                                          (a.findings.size() == 1 ? " finding:" : " findings:"));
    // Each finding is one line however often it happened: the first call and the count stand for
    // all of them, as in "call 12, 3 times: ...".
    for (const analysis::Finding& f : a.findings)
        output::line("  call " + std::to_string(f.first) + ", " + times(f.count) + ": " + f.text);
}

// Builds the whole document in one string and prints it as one line at the end. Text from the
// record and the path go through append_utf8, which has to supply the quotes itself, since none
// are written around those values here.
void print_json(const analysis::Analysis& a, const std::string& path) {
    std::string out = "{\"record\":";
    record::append_utf8(out, path);
    out += ",\"loads\":" + std::to_string(a.loads) + ",\"start\":";
    record::append_utf8(out, a.first_header.start);
    out += ",\"platform\":";
    record::append_utf8(out, a.first_header.platform);
    out += ",\"calls\":" + std::to_string(a.calls) + ",\"returned\":" + std::to_string(a.finished) +
           ",\"threads\":[";
    std::string list;
    for (std::uint64_t t : a.threads) list += (list.empty() ? "" : ",") + std::to_string(t);
    out += list + "],\"first_t\":" + std::to_string(a.first_t) + ",\"last_t\":" + std::to_string(a.last_t) +
           ",\"durations\":{";
    list.clear();
    // `list` is used a second time, hence the clear before this loop. The first name brings only
    // its opening quote, later ones a comma before it, so an empty map still gives a valid {}.
    for (const auto& [name, d] : a.durations)
        list += (list.empty() ? "\"" : ",\"") + name + "\":{\"count\":" + std::to_string(d.count) +
                ",\"min_ns\":" + std::to_string(d.min) + ",\"median_ns\":" + std::to_string(analysis::median(d)) +
                ",\"max_ns\":" + std::to_string(d.max) + "}";
    const analysis::Device& d = a.device;
    out += list + "},\"device\":{\"integer_memory\":" + seen_json(d.integer_memory) +
           ",\"real_memory\":" + seen_json(d.real_memory) + ",\"relays\":[";
    // Relays are told apart by their place in the array alone, so one that was not written still
    // takes its place, as null.
    for (int r = 0; r < af::relay_count; ++r) out += (r ? "," : "") + seen_json(d.relays[r]);
    out += "]},\"errors\":";
    record::append_utf8_array(out, a.errors);
    out += ",\"findings\":[";
    for (std::size_t i = 0; i < a.findings.size(); ++i) {
        const analysis::Finding& f = a.findings[i];
        // The std::string around the separator is needed: two plain character pointers cannot be
        // added with +.
        out += std::string(i ? "," : "") + "{\"kind\":\"" + analysis::kind_name(f.kind) + "\",\"first\":" +
               std::to_string(f.first) + ",\"load\":" + std::to_string(f.load) + ",\"count\":" +
               std::to_string(f.count) + ",\"text\":";
        record::append_utf8(out, f.text);
        out += "}";
    }
    output::line(out + "]}");
}

// Reads the record line by line into one analysis, finishes it, then prints it in the form asked
// for. The result is the process's exit status, so a script can tell findings (1) from an
// unreadable record (2).
int summary(const SummaryOptions& options) {
    analysis::Analysis a;
    records::Reading reading{options.record};
    std::string error;
    const bool read = records::read_record(
        reading, [&](const records::Line& line) { analysis::take(a, reading, line); return true; }, &error);
    // What was taken before the failure is dropped: only the error is printed, not a summary of
    // half a record.
    if (!read) {
        output::error(error);
        return 2;
    }
    // Has to come after the last line and before either printer, as both print the analysis as it
    // stands.
    analysis::finish(a, reading);
    if (options.json) print_json(a, options.record);
    else print_text(a, options.record);
    return a.findings.empty() ? 0 : 1;
}

}  // namespace

void add_summary(CLI::App& app, int* status) {
    CLI::App* command = app.add_subcommand(
        "summary", "reads RECORD (made by the trace library) and reports the calls by name with their "
                   "durations, the device as the host left it, and findings: the host's mistakes that the "
                   "interface lets pass in silence (a decimal comma, a channel the device does not have, a "
                   "memory read back that was never written, ...), each with the first call where it "
                   "happens.  Exit status: 0 no finding, 1 findings, 2 a record that cannot be read");
    // Static because the parser keeps pointers to these fields and fills them in after this
    // function has returned; a local would be gone by then. The callback can also use it without
    // capturing it.
    static SummaryOptions options;
    command->add_flag("--json", options.json, "print one JSON document instead of text");
    add_record_option(*command, &options.record);
    // Runs once the command line has been parsed, so the options are filled in. `status` is kept
    // as a pointer and has to outlive the parsing.
    command->callback([status] { *status = summary(options); });
}

}  // namespace commands
