// replay: re-issues every call of records, each load from a zero device, in
// their order, through the same exported name of LIB, and says exactly
// where the results differ.
#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "host/paths.h"
#include "record/reader.h"
#include "record/values.h"
#include "tools/device-host/analysis.h"
#include "tools/device-host/commands.h"
#include "tools/device-host/output.h"
#include "tools/device-host/records.h"

namespace commands {

namespace {

struct ReplayOptions {
    std::vector<std::string> records;
    LibraryOptions library;
};

// The calls sent to a worker at once, and the most of their requests'
// bytes: a few system calls for a thousand calls, and a message that the
// two processes' pipes take without either waiting on the other for long.
constexpr std::size_t batch_calls = 1000;
constexpr std::size_t batch_bytes = 256u << 10;
// The loads replayed at once, each with a worker of its own; one more ends
// the worker of the one that called least lately, and its device is made
// again from the record when it calls again.
constexpr std::size_t most_workers = 8;

// The lines taken between two looks at the reading through and at the
// output.
constexpr std::uint64_t look_every = 1024;

// A call of the record, waiting for its replay, its leave, or both.
struct Pending {
    record::Call enter;
    bool replayed = false;
    probe::Outcome outcome;
    bool left = false;
    record::Value recorded;
};

// The calls of a load waiting, in the order they were entered, a slot
// each: the slots are kept, with their texts' room, from call to call
// rather than made and let go for each.
class PendingCalls {
public:
    std::size_t size() const { return end_ - first_; }
    bool empty() const { return end_ == first_; }
    Pending& operator[](std::size_t i) { return slots_[first_ + i]; }
    Pending& front() { return slots_[first_]; }
    Pending& back() { return slots_[end_ - 1]; }
    Pending* begin() { return slots_.data() + first_; }
    Pending* end() { return slots_.data() + end_; }
    void pop_front() {
        if (++first_ == end_) first_ = end_ = 0;
    }
    void clear() { first_ = end_ = 0; }
    // A slot at the back for the call entered next, as the call before it
    // left it: each of its fields is to be set.
    Pending& push_back() {
        if (end_ == slots_.size()) {
            // Room is taken back from the front once it is half of it, the
            // calls moved by swap so that their texts keep theirs.
            if (first_ && 2 * first_ >= end_) {
                std::size_t to = 0;
                for (std::size_t from = first_; from < end_; ++from) std::swap(slots_[to++], slots_[from]);
                end_ = to;
                first_ = 0;
            } else {
                slots_.emplace_back();
            }
        }
        return slots_[end_++];
    }

private:
    std::vector<Pending> slots_;
    std::size_t first_ = 0, end_ = 0;
};

// A load of a record, by its file and its index among the record's loads
// (from 1), and calls of it: those a forked child's device is made of.
struct Calls {
    std::string file;
    std::size_t index = 0;
    std::uint64_t upto = 0;  // the calls numbered up to this one
};

// A load being replayed: its worker, and its calls not yet compared, in
// the order they were entered.
struct Replaying {
    std::string file;
    std::size_t index = 0;            // of the load among the record's, from 1
    std::vector<Calls> lineage;       // a forked child's: its parents' calls up to each fork, the oldest first
    probe::Session session;
    bool restore = false;             // the worker was ended, or is a forked child's: its device is made first
    PendingCalls calls;
    probe::Batch batch;               // the requests of the calls with the worker
    std::size_t sent = 0;             // calls[0, sent) are replayed
    std::size_t flying = 0;           // and calls[sent, sent + flying) with the worker, not yet answered
    std::size_t last_line = 0;        // of its latest enter
    std::uint64_t used = 0;           // when it last sent calls
};

// A load's header where the records have it.
struct Known {
    std::string file;
    std::size_t index = 0;
    record::Header header;
};

// What the reading of every record through found: why one cannot be read,
// the lines it read around, and the loads of every record, in their order.
struct Check {
    std::string error;
    std::vector<std::string> notes;
    std::vector<Known> loads;
};

// What replay says, on its output or (error) standard error.
struct Said {
    bool error = false;
    std::string text;
};

struct Replay {
    const ReplayOptions& options;
    bool several_files = false;
    probe::Session loaded;  // the worker that loaded the library first, for the first load
    // The records are read through once on threads of their own while the
    // calls are replayed; what replay says meanwhile is held, and said once
    // they prove readable, or dropped with the calls when one does not.
    std::future<Check> check;
    bool holding = true;
    bool refused = false;
    std::vector<Said> held;

    // The record's loads by their index in it, so that what is said at its end
    // comes in their order.
    std::map<std::size_t, std::unique_ptr<Replaying>> loads;
    std::vector<Known> known;  // every record's loads, once the reading through is done
    // The calls that crashed or hung, by their file, load and number: a
    // device made again leaves them out, as they left it unknown.
    std::set<std::tuple<std::string, std::size_t, std::uint64_t>> failed;
    std::uint64_t clock = 0;
    std::uint64_t lines_taken = 0;
    std::size_t replayed = 0, differ = 0, unfinished = 0;
    std::string differences, unfinished_json;  // the JSON arrays' contents
};

void say(Replay& run, const std::string& text, bool error = false) {
    if (run.holding) return run.held.push_back({error, text});
    if (error) output::error(text);
    else output::line(text);
}

// Once the reading through is done (waited for, or not): what it found,
// then what was held.  False when a record cannot be read.
bool checked(Replay& run, bool wait) {
    if (!run.holding) return !run.refused;
    if (!wait && run.check.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return true;
    run.holding = false;
    Check found = run.check.get();
    run.known = std::move(found.loads);
    for (const std::string& note : found.notes) output::error("note: " + note);
    if (!found.error.empty()) {
        output::error(found.error);
        run.refused = true;
        return false;
    }
    for (const Said& said : run.held) say(run, said.text, said.error);
    run.held.clear();
    return true;
}

Check check_records(const std::vector<std::string>& files, unsigned threads) {
    Check found;
    for (const std::string& file : files) {
        record::Reader reader;
        const bool read = records::read_record(
            file, reader,
            [&](const record::Reader&, const record::Line& line) {
                if (line.entry.type == record::Type::header)
                    found.loads.push_back({file, line.load->index, line.load->header});
                return true;
            },
            &found.error, threads);
        found.notes.insert(found.notes.end(), reader.notes.begin(), reader.notes.end());
        if (!read) break;
    }
    return found;
}

std::string where(const Replay& run, const Replaying& load, const Pending& pending) {
    return (run.several_files ? load.file + ", " : "") + "call " + std::to_string(pending.enter.n) + " (line " +
           std::to_string(pending.enter.line) + ")";
}

std::string call_json(const Replay& run, const Replaying& load, const Pending& pending) {
    std::string out = "{";
    if (run.several_files) {
        out += "\"record\":";
        record::append_utf8(out, load.file);
        out += ",";
    }
    const record::Call& call = pending.enter;
    out += "\"n\":" + std::to_string(call.n) + ",\"line\":" + std::to_string(call.line) + ",\"call\":\"" +
           call.name() + "\",\"args\":[";
    for (int i = 0; i < af::argument_count(*call.op); ++i) out += (i ? "," : "") + output::json(call.args[i]);
    return out + "]";
}

// What went wrong instead of a result, or a convention fault; empty when
// the call returned as it should.
std::string failure_of(const Pending& pending) {
    const probe::Outcome& out = pending.outcome;
    if (out.status == probe::Status::missing) return std::string("the library does not export ") + pending.enter.name();
    if (out.status == probe::Status::bad_text) return "a text pointer to nothing readable";
    if (out.status != probe::Status::ok) return out.what;
    if (out.report.measured)
        if (const std::string fault = host::convention_fault(*pending.enter.op, pending.enter.stdcall, out.report);
            !fault.empty())
            return "a convention fault: " + fault;
    return {};
}

// ": what went wrong", or " and the result".
std::string replayed_text(const Pending& pending) {
    const std::string failure = failure_of(pending);
    return failure.empty() ? " " + output::shown(probe::result_of(pending.outcome)) : ": " + failure;
}

std::string replayed_json(const Pending& pending) {
    if (const std::string failure = failure_of(pending); !failure.empty()) {
        std::string out = "{\"error\":";
        record::append_utf8(out, failure);
        return out + "}";
    }
    return output::json(probe::result_of(pending.outcome));
}

void compare(Replay& run, const Replaying& load, const Pending& pending) {
    ++run.replayed;
    if (failure_of(pending).empty() &&
        record::same(pending.recorded, record::of_host(probe::result_of(pending.outcome))))
        return;
    ++run.differ;
    if (run.options.library.json) {
        run.differences += (run.differ > 1 ? "," : "") + call_json(run, load, pending) + ",\"recorded\":" +
                         output::json(pending.recorded) + ",\"replayed\":" + replayed_json(pending) + "}";
    } else {
        say(run, where(run, load, pending) + " " + analysis::call_text(pending.enter) + ": recorded " +
                     output::shown(pending.recorded) + ", replayed" + replayed_text(pending));
    }
}

void report_unfinished(Replay& run, const Replaying& load, const Pending& pending) {
    ++run.unfinished;
    if (run.options.library.json)
        run.unfinished_json += (run.unfinished > 1 ? "," : "") + call_json(run, load, pending) + ",\"replayed\":" +
                             replayed_json(pending) + "}";
    else
        say(run, where(run, load, pending) + " " + analysis::call_text(pending.enter) +
                     ": unfinished in the record; replayed" + replayed_text(pending));
}

// The calls at the front that are replayed and left, compared and let go.
void settle(Replay& run, Replaying& load) {
    while (!load.calls.empty() && load.sent && load.calls.front().replayed && load.calls.front().left) {
        compare(run, load, load.calls.front());
        load.calls.pop_front();
        --load.sent;
    }
}

// The bytes of a call's request, near enough to bound a batch's: a text
// goes as two hex digits a byte.
std::size_t request_size(const record::Call& call) {
    std::size_t bytes = 32;
    for (int i = 0; i < af::argument_count(*call.op); ++i) bytes += 2 * call.args[i].text.size();
    return bytes;
}

// A call of the record, as the worker is asked for it.
void add_call(probe::Batch& batch, const record::Call& call) {
    const af::HostValue args[2] = {record::as_host(call.args[0]), record::as_host(call.args[1])};
    probe::add_call(batch, *call.op, call.name(), args);
}

// The calls [from, to) of a load, sent to its worker at once.
bool send_calls(Replaying& load, std::size_t from, std::size_t to) {
    probe::clear(load.batch);
    for (std::size_t i = from; i < to; ++i) add_call(load.batch, load.calls[i].enter);
    return probe::send_calls(load.session, load.batch);
}

// The answers of the calls sent last.
void receive_calls(Replaying& load, std::vector<probe::Outcome>* outcomes) {
    probe::receive_calls(load.session, load.batch, outcomes);
}

bool open_worker(Replay& run, Replaying& load) {
    if (load.session.running) return true;
    host::BinaryImage image;
    return open_library(run.options.library, &load.session, &image);
}

// Calls of a record made in a worker, their answers let go: the calls of
// `calls` up to its number `upto`, and those before the line `before`;
// but the calls that crashed or hung.
void make_again(const Replay& run, probe::Session& session, const Calls& calls, std::size_t before) {
    probe::Batch batch;
    std::vector<probe::Outcome> ignored;
    record::Reader reader;
    std::string error;
    records::read_record(
        calls.file, reader,
        [&](const record::Reader&, const record::Line& line) {
            if (line.number >= before) return false;
            if (line.entry.type != record::Type::enter || line.load->index != calls.index) return true;
            if (line.entry.n > calls.upto) return false;
            if (run.failed.count({calls.file, calls.index, line.entry.n})) return true;
            add_call(batch, *line.enter);
            if (batch.ops.size() == batch_calls) {
                probe::call_all(session, batch, &ignored);
                probe::clear(batch);
            }
            return true;
        },
        &error);
    probe::call_all(session, batch, &ignored);
}

// The device of a load, made again in a new worker (its worker was ended,
// or it is a forked child's, which begins with its parent's): its
// parents' calls up to each fork, then its own up to the first not yet
// sent.
void restore(const Replay& run, Replaying& load) {
    load.restore = false;
    for (const Calls& calls : load.lineage) make_again(run, load.session, calls, SIZE_MAX);
    const std::size_t before = load.sent < load.calls.size() ? load.calls[load.sent].enter.line : load.last_line + 1;
    make_again(run, load.session, {load.file, load.index, UINT64_MAX}, before);
}

// A call that crashed or hung ended its worker: the next calls go to a new
// one, given the device as it was before that call.
void note_outcome(Replay& run, Replaying& load, const Pending& pending) {
    if (pending.outcome.status < probe::Status::crashed) return;
    run.failed.insert({load.file, load.index, pending.enter.n});
    load.restore = true;
}

bool receive(Replay& run, Replaying& load);

// One worker for each load at most, up to most_workers of them: the one
// that called least lately is ended to make room, once its calls are
// answered.
void make_room(Replay& run, Replaying& load) {
    if (load.session.running) return;
    std::size_t running = 0;
    Replaying* oldest = nullptr;
    for (auto& [from, other] : run.loads) {
        if (!other->session.running) continue;
        ++running;
        if (!oldest || other->used < oldest->used) oldest = other.get();
    }
    if (running < most_workers || !oldest) return;
    receive(run, *oldest);
    probe::close_session(oldest->session);
    oldest->restore = true;
}

// A worker with the load's device, for the next calls.
bool ready(Replay& run, Replaying& load) {
    if (!open_worker(run, load)) return false;
    if (load.restore) restore(run, load);
    return true;
}

// The answer of the next call with the worker: it is replayed, and one
// that crashed or hung is noted.
void take_answer(Replay& run, Replaying& load, probe::Outcome outcome) {
    Pending& pending = load.calls[load.sent++];
    pending.outcome = std::move(outcome);
    pending.replayed = true;
    note_outcome(run, load, pending);
}

// How many of the `count` calls sent at once the worker's answers stand
// for.  When a call crashes or hangs the answers stop somewhere after it,
// and the last says so: it stands only for a call sent alone.
std::size_t answers_standing(const std::vector<probe::Outcome>& outcomes, std::size_t count) {
    const bool whole =
        outcomes.size() == count && (outcomes.empty() || outcomes.back().status <= probe::Status::bad_text);
    return whole || count == 1 ? outcomes.size() : outcomes.size() - 1;
}

// The next `count` calls sent again one at a time, so that the call that
// crashed or hung is named: the device as the calls answered left it is
// made again from the record, and again after each call that crashes.
bool replay_one_by_one(Replay& run, Replaying& load, std::size_t count) {
    std::vector<probe::Outcome> outcomes;
    load.restore = true;
    for (std::size_t i = load.sent, last = load.sent + count; i < last; ++i) {
        if (!ready(run, load)) return false;
        send_calls(load, i, i + 1);
        receive_calls(load, &outcomes);
        take_answer(run, load, std::move(outcomes.front()));
    }
    return true;
}

// The answers of the calls with the worker; those a crash or a hang left
// unanswered, replayed one by one.
bool receive(Replay& run, Replaying& load) {
    const std::size_t count = std::exchange(load.flying, 0);
    if (!count) return true;
    std::vector<probe::Outcome> outcomes;
    receive_calls(load, &outcomes);
    const std::size_t answered = answers_standing(outcomes, count);
    for (std::size_t i = 0; i < answered; ++i) take_answer(run, load, std::move(outcomes[i]));
    if (answered < count && !replay_one_by_one(run, load, count - answered)) return false;
    settle(run, load);
    return true;
}

// Sends the calls not yet sent, a batch at a time, each batch's answers
// taken when the next is ready to go, so that the worker makes the calls
// of one while the next are read from the record; `all`: every call sent
// and answered.
bool send(Replay& run, Replaying& load, bool all) {
    for (;;) {
        if (!receive(run, load)) return false;
        if (load.sent == load.calls.size()) return true;
        make_room(run, load);
        if (!ready(run, load)) return false;
        load.used = ++run.clock;
        std::size_t end = load.sent, bytes = 0;
        for (; end < load.calls.size() && end - load.sent < batch_calls && bytes < batch_bytes; ++end)
            bytes += request_size(load.calls[end].enter);
        send_calls(load, load.sent, end);  // a worker gone says so in its answers
        load.flying = end - load.sent;
        if (!all) return true;
    }
}

// Where a load is among every record's, once they are read through.
std::size_t position_of(const Replay& run, const std::string& file, std::size_t index) {
    for (std::size_t i = 0; i < run.known.size(); ++i)
        if (run.known[i].file == file && run.known[i].index == index) return i;
    return run.known.size();
}

// A forked child begins with its parent's device where it forked, made of
// the parent's calls up to there (and of the parent's own parents' before
// them); one whose parent is not among the records begins from a zero
// device, and replay says so.
void find_lineage(Replay& run, Replaying& load, const record::Header& header) {
    if (!header.parent.pid || !checked(run, true)) return;
    std::size_t at = position_of(run, load.file, load.index);
    const std::size_t loads = run.known.size();
    for (std::size_t depth = 0; at < loads && run.known[at].header.parent.pid && depth < loads; ++depth) {
        const record::Parent& forked_from = run.known[at].header.parent;
        const std::size_t parent =
            records::parent_of(run.known, at, [](const Known& known) -> const record::Header& { return known.header; });
        if (parent == loads) {
            say(run, "note: " + run.known[at].file + ": load " + std::to_string(run.known[at].index) + " (process " +
                       std::to_string(run.known[at].header.pid) + ") was forked from load " + forked_from.load +
                       " (process " + std::to_string(forked_from.pid) + ") after its call " +
                       std::to_string(forked_from.calls) +
                       ", which is not in the records read: the device before that fork is a zero device",
                true);
            break;
        }
        load.lineage.insert(load.lineage.begin(), {run.known[parent].file, run.known[parent].index, forked_from.calls});
        at = parent;
    }
    load.restore = !load.lineage.empty();
}

void take_line(Replay& run, const record::Reader& reader, const record::Line& line) {
    const record::Entry& entry = line.entry;
    if (entry.type == record::Type::error) {
        say(run, "the record, line " + std::to_string(line.number) + ", says: " + entry.message, true);
        return;
    }
    std::unique_ptr<Replaying>& load = run.loads[line.load->index];
    if (!load) {
        load = std::make_unique<Replaying>();
        load->file = reader.source.name;
        load->index = line.load->index;
        load->session.seconds = run.options.library.seconds;
        if (run.loaded.running) std::swap(load->session, run.loaded);
        find_lineage(run, *load, line.load->header);
    }
    if (entry.type == record::Type::enter) {
        Pending& pending = load->calls.push_back();
        pending.enter = *line.enter;
        pending.replayed = false;
        pending.left = false;
        load->last_line = line.number;
        if (load->calls.size() - load->sent - load->flying >= batch_calls) send(run, *load, false);
    } else if (entry.type == record::Type::leave) {
        // Most calls leave before the next is entered: the last one, else found by number.
        const auto at = !load->calls.empty() && load->calls.back().enter.n == entry.n
                            ? load->calls.end() - 1
                            : std::lower_bound(load->calls.begin(), load->calls.end(), entry.n,
                                               [](const Pending& call, std::uint64_t n) { return call.enter.n < n; });
        at->left = true;
        at->recorded = entry.result;
        settle(run, *load);
    }
}

// A load done with: the rest of its calls replayed and compared, those
// that never left reported, its worker ended.
void finish(Replay& run, Replaying& load) {
    send(run, load, true);
    settle(run, load);
    for (Pending& pending : load.calls) report_unfinished(run, load, pending);
    load.calls.clear();
    probe::close_session(load.session);
}

void print_totals(const Replay& run, const std::string& library) {
    if (run.options.library.json) {
        std::string out = "{\"record\":";
        record::append_utf8(out, host::full_path(run.options.records.front()));
        out += ",\"library\":";
        record::append_utf8(out, library);
        out += ",\"replayed\":" + std::to_string(run.replayed) + ",\"differ\":" + std::to_string(run.differ) +
               ",\"differences\":[" + run.differences + "],\"unfinished\":[" + run.unfinished_json + "]}";
        output::line(out);
        return;
    }
    output::line(std::to_string(run.replayed) + " calls replayed, " + std::to_string(run.differ) + " differ");
    if (run.unfinished)
        output::line(std::to_string(run.unfinished) + " call(s) unfinished in the record, not compared");
}

int replay(const ReplayOptions& options) {
    std::vector<std::string> files;
    std::string error;
    if (!records::files_of(options.records, false, &files, &error)) {
        output::error(error);
        return 2;
    }
    const unsigned threads = records::parse_threads(2);
    Replay run{options, files.size() > 1};
    run.check = std::async(std::launch::async, check_records, std::cref(files), threads);
    host::BinaryImage image;
    if (!open_library(options.library, &run.loaded, &image)) return 2;
    const std::string library = run.loaded.path;
    for (const std::string& file : files) {
        record::Reader reader;
        records::read_record(
            file, reader,
            [&](const record::Reader& from, const record::Line& line) {
                if (line.entry.type == record::Type::header && line.replaced) {
                    // A load of this name again: the one before is done.
                    finish(run, *run.loads[line.replaced->index]);
                    run.loads.erase(line.replaced->index);
                }
                take_line(run, from, line);
                // Whether the reading through is done, and whether the
                // output is still taken, looked at now and then: each asks
                // the system.
                return ++run.lines_taken % look_every != 0 || (checked(run, false) && !output::failed());
            },
            &error, threads);
        if (!checked(run, true)) break;
        for (auto& [from, load] : run.loads) finish(run, *load);
        run.loads.clear();
    }
    for (auto& [from, load] : run.loads) probe::close_session(load->session);  // a record refused midway
    probe::close_session(run.loaded);  // a record with no call
    if (!checked(run, true)) return 2;
    print_totals(run, library);
    return run.differ ? 1 : 0;
}

}  // namespace

void add_replay(CLI::App& app, int* status) {
    CLI::App* command = app.add_subcommand(
        "replay", "re-issues every call of RECORD... (made by the trace library; a folder stands for its *.jsonl "
                  "files), each load (a process's use of the trace library) from a zero device, in its order, "
                  "through the same exported name of LIB, and compares each result with the recorded one exactly: "
                  "texts byte for byte, reals bit for bit; one line per difference, then 'N calls replayed, M "
                  "differ'.  Exit status: 0 none differ, 1 some do, 2 a record or library that cannot be read or "
                  "loaded");
    static ReplayOptions options;
    // RECORD... LIB: the last word is the library, every one before it a
    // record or a folder of them.
    static std::vector<std::string> words;
    command->add_option("RECORD... LIB", words, "the records (files, or folders of them), then the library file")
        ->required()
        ->expected(2, -1);
    add_library_options(*command, &options.library, false);
    command->callback([status] {
        options.library.path = words.back();
        options.records.assign(words.begin(), words.end() - 1);
        *status = replay(options);
    });
}

}  // namespace commands
