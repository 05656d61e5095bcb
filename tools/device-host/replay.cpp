// replay: re-issues every call of a record, in its order, through the same
// exported name of LIB, and says exactly where the results differ.
#include <map>
#include <vector>

#include "host/paths.h"
#include "record/reader.h"
#include "record/values.h"
#include "tools/device-host/analysis.h"
#include "tools/device-host/commands.h"
#include "tools/device-host/output.h"
#include "tools/device-host/record_file.h"

namespace commands {

namespace {

struct ReplayOptions {
    std::string record;
    LibraryOptions library;
};

using records::Line;

// One call made again, kept from its enter until its leave. The enter is a copy, because
// read_record fills the same Line anew for each line it reads.
struct Replayed {
    Line enter;
    probe::Outcome outcome;
    std::string failure;  // what went wrong instead of a result, or a convention fault
};

// Leaves the object open after the arguments: each caller adds its own fields and the closing
// brace, so the result alone is not valid JSON.
std::string call_json(const Line& line) {
    const record::Entry& e = line.entry;
    std::string out = "{\"n\":" + std::to_string(e.n) + ",\"line\":" + std::to_string(line.number) +
                      ",\"call\":\"" + e.call + "\",\"args\":[";
    for (int i = 0; i < af::argument_count(*e.op); ++i) out += (i ? "," : "") + output::json(e.args[i]);
    return out + "]";
}

// Makes the call at once and sorts its end into `failure`. A missing export and an unreadable text
// get words of their own, a crash or an overrun gives the outcome's `what`. A call that returned
// is still a failure when its report was measured and shows a convention fault, so a right value
// alone does not make it pass. An empty `failure` means there is a result to compare.
Replayed replay_call(probe::Session& session, const Line& line) {
    const record::Entry& e = line.entry;
    af::Value args[2] = {record::as_host(e.args[0]), record::as_host(e.args[1])};
    Replayed r{line, probe::call(session, e.call, args), {}};
    const probe::Outcome& out = r.outcome;
    if (out.status == probe::Status::missing) r.failure = "the library does not export " + e.call;
    else if (out.status == probe::Status::bad_text) r.failure = "a text pointer to nothing readable";
    else if (out.status != probe::Status::ok) r.failure = out.what;
    else if (out.report.measured) {
        const std::string fault = host::convention_fault(*e.op, e.stdcall, out.report);
        if (!fault.empty()) r.failure = "a convention fault: " + fault;
    }
    return r;
}

// Meant for a call with an empty `failure`; the comparison in replay tests that first.
record::Value result_value(const Replayed& r) { return record::of_host(probe::result_of(r.outcome)); }

// "call N (line L) name(args)", as each line about a call begins.
std::string call_heading(const Line& enter) {
    return "call " + std::to_string(enter.entry.n) + " (line " + std::to_string(enter.number) + ") " +
           analysis::call_text(enter.entry);
}

// ": what went wrong", or " and the result".
std::string replayed_text(const Replayed& r) {
    return r.failure.empty() ? " " + output::shown(probe::result_of(r.outcome)) : ": " + r.failure;
}

std::string replayed_json(const Replayed& r) {
    if (!r.failure.empty()) {
        std::string out = "{\"error\":";
        record::append_utf8(out, r.failure);
        return out + "}";
    }
    return output::json(probe::result_of(r.outcome));
}

// Makes each call at its enter and compares it at its leave, so calls that overlap in the record
// are made in the order they were entered. For enter 1, enter 2, leave 2, leave 1, the library
// gets 1 then 2, and the differences come out as 2 then 1.
int replay(const ReplayOptions& options) {
    std::string error;
    // A first pass reads the whole record and makes no call, so a bad line near the end gives
    // status 2 before the library is loaded and before any difference is printed.
    records::Reading check{options.record};
    if (!records::read_record(check, [](const Line&) { return true; }, &error)) {
        output::error(error);
        return 2;
    }
    probe::Session session;
    host::BinaryImage image;
    if (!open_library(options.library, &session, &image)) return 2;

    const bool json = options.library.json;
    // Calls made whose leave has not been read yet, by call number; it gains and loses entries in
    // step with `open` of the Reading below.
    std::map<std::uint64_t, Replayed> open_calls;
    std::size_t replayed = 0, differ = 0, unfinished = 0, headers = 0;
    std::string differences, unfinished_json;
    // Calls the record never saw leave were still made, since they may change the device for the
    // calls after them. With no recorded result they count neither as replayed nor as differing.
    auto report_unfinished = [&] {
        for (const auto& open : open_calls) {
            const Replayed& r = open.second;
            ++unfinished;
            if (json) {
                unfinished_json += (unfinished > 1 ? "," : "") + call_json(r.enter) + ",\"replayed\":" +
                                   replayed_json(r) + "}";
            } else {
                output::line(call_heading(r.enter) + ": unfinished in the record; replayed" + replayed_text(r));
            }
        }
        open_calls.clear();
    };
    records::Reading reading{options.record};
    records::read_record(
        reading,
        [&](const Line& line) {
            const record::Entry& e = line.entry;
            if (e.type == record::Type::header) {
                // Each header is a new load of the library: a zero device.
                report_unfinished();
                // The first header finds the count at 0 and keeps the session just opened; each
                // later one ends the worker, so that the next call starts with the library newly
                // loaded. The unfinished calls are reported before this because the numbers may
                // begin again: an old entry left under the same number would make emplace keep the
                // old outcome.
                if (headers++) probe::close_session(session);
            } else if (e.type == record::Type::error) {
                // Passed on for the reader to see; it changes neither the counts nor the exit
                // status.
                output::error("the record, line " + std::to_string(line.number) + ", says: " + e.message);
            } else if (e.type == record::Type::enter) {
                open_calls.emplace(e.n, replay_call(session, line));
            } else {
                // Always found: take_line has already refused a leave without an enter, and each
                // enter of this load was put in the map.
                const auto at = open_calls.find(e.n);
                const Replayed& r = at->second;
                const record::Value& recorded = line.result;
                ++replayed;
                // A failure counts as a difference whatever was recorded, and it is tested first
                // because there is then no result to compare.
                if (!r.failure.empty() || !record::same(recorded, result_value(r))) {
                    ++differ;
                    if (json) {
                        differences += (differ > 1 ? "," : "") + call_json(r.enter) + ",\"recorded\":" +
                                       output::json(recorded) + ",\"replayed\":" + replayed_json(r) + "}";
                    } else {
                        output::line(call_heading(r.enter) + ": recorded " + output::shown(recorded) +
                                     ", replayed" + replayed_text(r));
                    }
                }
                open_calls.erase(at);
            }
            return !output::failed();
        },
        &error);
    // The last load has no header after it, so its open calls are reported here.
    report_unfinished();
    probe::close_session(session);
    if (json) {
        std::string out = "{\"record\":";
        record::append_utf8(out, host::full_path(options.record));
        out += ",\"library\":";
        record::append_utf8(out, session.path);
        out += ",\"replayed\":" + std::to_string(replayed) + ",\"differ\":" + std::to_string(differ) +
               ",\"differences\":[" + differences + "],\"unfinished\":[" + unfinished_json + "]}";
        output::line(out);
    } else {
        output::line(std::to_string(replayed) + " calls replayed, " + std::to_string(differ) + " differ");
        if (unfinished)
            output::line(std::to_string(unfinished) + " call(s) unfinished in the record, not compared");
    }
    // Unfinished calls do not count here: a record with some of them and no difference gives 0.
    return differ ? 1 : 0;
}

}  // namespace

void add_replay(CLI::App& app, int* status) {
    CLI::App* command = app.add_subcommand(
        "replay", "re-issues every call of RECORD (made by the trace library), in its order, through the "
                  "same exported name of LIB, and compares each result with the recorded one exactly: texts "
                  "byte for byte, reals bit for bit; one line per difference, then 'N calls replayed, M "
                  "differ'.  Exit status: 0 none differ, 1 some do, 2 a record or library that cannot be "
                  "read or loaded");
    // Static because the parser and the callback use it after this function has returned.
    static ReplayOptions options;
    add_record_option(*command, &options.record);
    add_library_options(*command, &options.library);
    command->callback([status] { *status = replay(options); });
}

}  // namespace commands
