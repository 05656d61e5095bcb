// replay: re-issues every call of a record, in its order, through the same
// exported name of LIB, and says exactly where the results differ.
#include <map>
#include <vector>

#include "commands.h"
#include "output.h"
#include "paths.h"
#include "reader.h"
#include "values.h"

namespace commands {

namespace {

struct ReplayOptions {
    std::string record;
    LibraryOptions library;
};

// One line of the record with its number, from 1.
struct Line {
    std::size_t number = 0;
    record::Entry entry;
};

// Reads the whole record through `each`, line by line; false, with the
// line and what is wrong with it, for a record that cannot be read.
template <class Each>
bool read_record(const std::string& path, Each each, std::string* error) {
    std::ifstream in = host::open_input(path);
    if (!in) {
        *error = "cannot open the record " + path;
        return false;
    }
    std::string text;
    Line line;
    std::map<std::uint64_t, host::Kind> open_calls;  // entered, not yet left: the kind of result
    bool header_seen = false;
    while (std::getline(in, text)) {
        ++line.number;
        if (text.empty() || text == "\r") continue;
        std::string why;
        const std::string where = path + ", line " + std::to_string(line.number) + ": ";
        if (!record::read_entry(text, &line.entry, &why)) {
            *error = where + why;
            return false;
        }
        const record::Entry& e = line.entry;
        if (!header_seen && e.type != record::Type::header) {
            *error = where + "a record begins with its header line";
            return false;
        }
        if (e.type == record::Type::header) {
            header_seen = true;
            open_calls.clear();
        } else if (e.type == record::Type::enter) {
            if (!open_calls.emplace(e.n, e.op->result).second) {
                *error = where + "call " + std::to_string(e.n) + " is entered twice";
                return false;
            }
        } else if (e.type == record::Type::leave) {
            const auto at = open_calls.find(e.n);
            record::Value result;
            if (at == open_calls.end()) {
                *error = where + "call " + std::to_string(e.n) + " leaves without having been entered";
                return false;
            }
            if (!record::read_value(e.result, at->second, &result)) {
                *error = where + "the result of call " + std::to_string(e.n) + " is not a value of its kind: " +
                         e.result.dump();
                return false;
            }
            open_calls.erase(at);
        }
        if (!each(line)) return true;
    }
    if (!header_seen) *error = path + " holds no record";
    return header_seen;
}

struct Replayed {
    Line enter;
    probe::Outcome outcome;
    std::string failure;  // what went wrong instead of a result, or a convention fault
};

std::string call_text(const record::Entry& e) {
    std::string out = e.call + "(";
    for (int i = 0; i < host::argument_count(*e.op); ++i) out += (i ? ", " : "") + output::shown(record::as_host(e.args[i]));
    return out + ")";
}

std::string call_json(const Line& line) {
    const record::Entry& e = line.entry;
    std::string out = "{\"n\":" + std::to_string(e.n) + ",\"line\":" + std::to_string(line.number) +
                      ",\"call\":\"" + e.call + "\",\"args\":[";
    for (int i = 0; i < host::argument_count(*e.op); ++i) out += (i ? "," : "") + output::json(record::as_host(e.args[i]));
    return out + "]";
}

Replayed replay_call(probe::Session& session, const Line& line) {
    const record::Entry& e = line.entry;
    host::Value args[2] = {record::as_host(e.args[0]), record::as_host(e.args[1])};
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

record::Value result_value(const Replayed& r) { return record::of_host(probe::result_of(r.outcome)); }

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

int replay(const ReplayOptions& options) {
    std::string error;
    if (!read_record(options.record, [](const Line&) { return true; }, &error)) {
        output::error(error);
        return 2;
    }
    probe::Session session;
    host::BinaryImage image;
    if (!open_library(options.library, &session, &image)) return 2;

    const bool json = options.library.json;
    std::map<std::uint64_t, Replayed> open_calls;
    std::size_t replayed = 0, differ = 0, unfinished = 0, headers = 0;
    std::string differences, unfinished_json;
    auto report_unfinished = [&] {
        for (const auto& [n, r] : open_calls) {
            ++unfinished;
            if (json) {
                unfinished_json += (unfinished > 1 ? "," : "") + call_json(r.enter) + ",\"replayed\":" +
                                   replayed_json(r) + "}";
            } else {
                output::line("call " + std::to_string(n) + " (line " + std::to_string(r.enter.number) +
                             ") " + call_text(r.enter.entry) + ": unfinished in the record; replayed" +
                             replayed_text(r));
            }
        }
        open_calls.clear();
    };
    read_record(
        options.record,
        [&](const Line& line) {
            const record::Entry& e = line.entry;
            if (e.type == record::Type::header) {
                // Each header is a new load of the library: a zero device.
                report_unfinished();
                if (headers++) probe::close_session(session);
            } else if (e.type == record::Type::error) {
                output::error("the record, line " + std::to_string(line.number) + ", says: " + e.message);
            } else if (e.type == record::Type::enter) {
                open_calls.emplace(e.n, replay_call(session, line));
            } else {
                const auto at = open_calls.find(e.n);
                const Replayed& r = at->second;
                record::Value recorded;
                record::read_value(e.result, r.enter.entry.op->result, &recorded);
                ++replayed;
                if (!r.failure.empty() || !record::same(recorded, result_value(r))) {
                    ++differ;
                    if (json) {
                        differences += (differ > 1 ? "," : "") + call_json(r.enter) + ",\"recorded\":" +
                                       output::json(record::as_host(recorded)) + ",\"replayed\":" + replayed_json(r) + "}";
                    } else {
                        output::line("call " + std::to_string(e.n) + " (line " + std::to_string(r.enter.number) +
                                     ") " + call_text(r.enter.entry) + ": recorded " +
                                     output::shown(record::as_host(recorded)) + ", replayed" + replayed_text(r));
                    }
                }
                open_calls.erase(at);
            }
            return !output::failed();
        },
        &error);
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
    static ReplayOptions options;
    command->add_option("RECORD", options.record, "the record, a file of JSON lines")->required();
    add_library_options(*command, &options.library);
    command->callback([status] { *status = replay(options); });
}

}  // namespace commands
