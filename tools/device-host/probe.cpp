#include "tools/device-host/probe.h"

#include <bit>
#include <chrono>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "host/library.h"
#include "host/paths.h"
#include "interface/export_names.h"
#include "record/values.h"
#include "tools/device-host/readable.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace probe {

namespace {

// The lines between the two processes: words separated by one space, each
// value a letter and its contents: i-3 (integer), r4016333333333333 (the
// bits of a real), t41 (the bytes of a text in hex), n (a null text),
// p10 (a text pointer to nothing readable).
std::string seconds_text(double seconds) { return record::real_text(seconds) + " s"; }

// Hex of a text's bytes both ways, a table's worth at a time: a text of a
// host's may be tens of megabytes.
std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out(2 * bytes.size(), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 15];
    }
    return out;
}

int hex_digit(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

std::string unhex(std::string_view text) {
    std::string out(text.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = char(hex_digit(text[2 * i]) << 4 | hex_digit(text[2 * i + 1]));
    return out;
}

template <class T> T number(std::string_view text, int base = 10) {
    T value{};
    std::from_chars(text.data(), text.data() + text.size(), value, base);
    return value;
}

void append_number(std::string& out, std::uint64_t value, int base = 10) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value, base).ptr);
}

void append_encoded(std::string& out, const af::HostValue& v) {
    switch (v.kind) {
        case af::Kind::INT:
            out += 'i';
            if (v.integer < 0) out += '-';
            append_number(out, v.integer < 0 ? 0u - std::uint64_t(v.integer) : std::uint64_t(v.integer));
            return;
        case af::Kind::REAL: {
            // All 16 digits, so that the bits read back whatever their value.
            char digits[17];
            const std::uint64_t bits = std::bit_cast<std::uint64_t>(v.real);
            for (int i = 0; i < 16; ++i) digits[i] = "0123456789abcdef"[bits >> (60 - 4 * i) & 15];
            out += 'r';
            out.append(digits, 16);
            return;
        }
        case af::Kind::TEXT:
            if (!v.text) break;
            out += 't';
            out += hex(v.text);
            return;
        default: break;
    }
    out += 'n';
}

// The words of a line, separated by one space: at most eight, as many as
// any line of the two processes has (more are the eighth's).
struct Words {
    std::string_view word[8];
    std::size_t count = 0;
    std::size_t size() const { return count; }
    std::string_view operator[](std::size_t i) const { return word[i]; }
};

Words words(std::string_view line) {
    Words out;
    for (std::size_t at = 0; at <= line.size();) {
        const std::size_t end = out.count == 7 ? line.size() : std::min(line.find(' ', at), line.size());
        out.word[out.count++] = line.substr(at, end - at);
        at = end + 1;
    }
    return out;
}

// The worker's own start, apart from the library's load that --timeout
// bounds: a process under Wine on a busy machine can take seconds to start.
constexpr double worker_start_seconds = 60;

bool start(Session& session, std::string* error) {
    std::string line;
    if (!host::start_child(host::program_path(), {"worker"}, &session.worker, error)) return false;
    host::send_line(session.worker, "ready");
    if (host::receive_line(session.worker, &line, worker_start_seconds) != host::Received::line || line != "ready") {
        *error = "the worker process did not start: " + host::end_child(session.worker, 0).description;
        return false;
    }
    session.running = true;
    host::send_line(session.worker, "load " + hex(session.path));
    const host::Received r = host::receive_line(session.worker, &line, session.seconds);
    if (r == host::Received::line && line == "loaded") return true;
    if (r == host::Received::line && line.rfind("error ", 0) == 0) {
        *error = "cannot load " + session.path + ": " + unhex(line.substr(6));
    } else if (r == host::Received::timed_out) {
        *error = "loading " + session.path + " did not finish within " + seconds_text(session.seconds);
    } else {
        *error = "loading " + session.path + " ended the process: " + host::end_child(session.worker, 1).description;
    }
    close_session(session);
    return false;
}

}  // namespace

bool open_session(const std::string& path, double seconds, Session* session, std::string* error) {
    session->path = host::full_path(path);
    session->seconds = seconds;
    return start(*session, error);
}

void close_session(Session& session) {
    if (!session.running) return;
    host::end_child(session.worker, session.seconds);
    session.running = false;
}

namespace {

// An outcome from the worker's reply to a call of `op`.
Outcome outcome_of(std::string_view line, const af::Operation& op) {
    Outcome out;
    const Words w = words(line);
    if (w[0] != "ok" || w.size() < 8) return out;  // "missing"
    out.status = Status::ok;
    out.value.kind = op.result;
    const std::string_view v = w[1];
    if (v[0] == 'i') {
        out.value.integer = number<std::int32_t>(v.substr(1));
    } else if (v[0] == 'r') {
        out.value.real = std::bit_cast<double>(number<std::uint64_t>(v.substr(1), 16));
    } else if (v[0] == 't') {
        out.text = unhex(v.substr(1));
    } else if (v[0] == 'n') {
        out.null = true;
    } else if (v[0] == 'p') {
        out.status = Status::bad_text;
        out.pointer = number<std::uintptr_t>(v.substr(1), 16);
    }
    out.report = {w[2] == "1", number<int>(w[3]), number<int>(w[4]), w[5] == "1",
                  number<std::uint32_t>(w[6]), number<std::uint32_t>(w[7])};
    return out;
}

}  // namespace

void add_call(Batch& b, const af::Operation& op, const char* name, const af::HostValue* args) {
    std::string& out = b.requests;
    out += "\ncall ";
    out += name;
    for (int i = 0; i < af::argument_count(op); ++i) {
        out += ' ';
        append_encoded(out, args[i]);
    }
    b.ops.push_back(&op);
}

void clear(Batch& b) {
    b.requests.clear();
    b.ops.clear();
}

void call_all(Session& session, const Batch& batch, std::vector<Outcome>* outcomes) {
    send_calls(session, batch);
    receive_calls(session, batch, outcomes);
}

bool send_calls(Session& session, const Batch& batch) {
    session.unstarted.clear();
    if (batch.ops.empty()) return true;
    if (!session.running && !start(session, &session.unstarted)) return false;
    // The calls in one message: "calls K" and K requests.
    std::string message = "calls ";
    append_number(message, batch.ops.size());
    message += batch.requests;
    return host::send_line(session.worker, message);
}

void receive_calls(Session& session, const Batch& batch, std::vector<Outcome>* outcomes) {
    outcomes->clear();
    const std::size_t count = batch.ops.size();
    const af::Operation* const* const ops = batch.ops.data();
    if (!count) return;
    if (!session.running) {
        Outcome out;
        out.status = Status::crashed;
        out.what = "the library could not be loaded again: " + session.unstarted;
        outcomes->push_back(out);
        return;
    }
    std::string line;
    for (std::size_t i = 0; i < count; ++i) {
        const host::Received got = host::receive_line(session.worker, &line, session.seconds);
        if (got != host::Received::line) {
            const host::Ending ending = host::end_child(session.worker,
                                                        got == host::Received::timed_out ? 0 : session.seconds);
            session.running = false;
            Outcome out;
            out.status = got == host::Received::timed_out ? Status::timed_out : Status::crashed;
            out.what = got == host::Received::timed_out ? "it did not return within " + seconds_text(session.seconds)
                                                       : "it ended the process: " + ending.description;
            outcomes->push_back(out);
            return;
        }
        outcomes->push_back(outcome_of(line, *ops[i]));
    }
}

Outcome call(Session& session, const std::string& name, const af::HostValue* args) {
    bool stdcall;
    const af::Operation* op = af::operation_of_export(name.c_str(), &stdcall);
    if (!op) return {};
    Batch batch;
    add_call(batch, *op, name.c_str(), args);
    std::vector<Outcome> outcomes;
    call_all(session, batch, &outcomes);
    return outcomes.front();
}

namespace {

#ifdef _WIN32
// A crash ends the worker with its exception code, without the system's
// dialog or Wine's debugger printing a dump.
LONG WINAPI end_with_exception(EXCEPTION_POINTERS* e) {
    TerminateProcess(GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

void prepare_worker() {
#ifdef _WIN32
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(end_with_exception);
#else
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
#endif
    host::take_parent_channel();
}

// The operation and the function of an exported name, looked up in the
// library once (again when another library is loaded).
struct Export {
    const af::Operation* op = nullptr;
    void* function = nullptr;
};

Export export_of(void* library, std::string_view name) {
    static std::unordered_map<std::string, Export> found;
    static void* found_in = nullptr;
    if (library != found_in) {
        found.clear();
        found_in = library;
    }
    const auto at = found.find(std::string(name));
    if (at != found.end()) return at->second;
    const std::string text(name);
    bool stdcall;
    Export e;
    e.op = af::operation_of_export(text.c_str(), &stdcall);
    e.function = e.op ? host::find_export(library, text.c_str()) : nullptr;
    return found[text] = e;
}

// The reply to a call, appended to `reply`.
void served_call(void* library, const Words& w, std::string& reply) {
    const Export e = export_of(library, w[1]);
    const af::Operation* const op = e.op;
    void* const function = e.function;
    if (!function) {
        reply += "missing";
        return;
    }
    af::HostValue args[2];
    std::string texts[2];
    for (int i = 0; i < af::argument_count(*op) && i + 2 < int(w.size()); ++i) {
        const std::string_view a = w[i + 2];
        args[i].kind = i == 0 ? op->first : op->second;
        if (a[0] == 'i') args[i].integer = number<std::int32_t>(a.substr(1));
        if (a[0] == 'r') args[i].real = std::bit_cast<double>(number<std::uint64_t>(a.substr(1), 16));
        if (a[0] == 't') texts[i] = unhex(a.substr(1)), args[i].text = texts[i].c_str();
    }
    host::CallReport report;
    const af::HostValue result = host::invoke(*op, function, args, &report);
    reply += "ok ";
    if (op->result == af::Kind::TEXT && result.text && !readable_text(result.text)) {
        reply += 'p';
        append_number(reply, reinterpret_cast<std::uintptr_t>(result.text), 16);
    } else {
        append_encoded(reply, result);
    }
    reply += report.measured ? " 1 " : " 0 ";
    append_number(reply, std::uint64_t(report.removed));
    reply += ' ';
    append_number(reply, std::uint64_t(report.fpu_pushed));
    reply += report.exact_binary64 ? " 1 " : " 0 ";
    append_number(reply, report.x87_exceptions);
    reply += ' ';
    append_number(reply, report.sse_exceptions);
}

void served(void* library, std::string_view line, std::string& reply) {
    const Words w = words(line);
    if (w[0] == "call" && w.size() >= 2 && library) served_call(library, w, reply);
    else reply += "missing";
}

// The calls of a "calls K" message, made one after the other, their replies
// written together: when they are done, when 64 KiB of them wait, or when a
// call finishes 50 ms after the last ones went, so that a slow call's
// reply never waits for the next.
// `calls` and `replies` are kept from message to message, for their room.
bool serve_calls(void* library, std::size_t count, std::vector<std::string>& calls, std::string& replies) {
    if (calls.size() < count) calls.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        if (!host::receive_from_parent(&calls[i])) return false;
    replies.clear();
    auto sent = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        served(library, calls[i], replies);
        replies += '\n';
        const auto now = std::chrono::steady_clock::now();
        if (i + 1 == count || replies.size() > (64u << 10) || now - sent > std::chrono::milliseconds(50)) {
            if (!host::send_lines_to_parent(replies)) return false;
            replies.clear();
            sent = now;
        }
    }
    return true;
}

}  // namespace

int serve_worker() {
    prepare_worker();
    void* library = nullptr;
    std::string line;
    std::vector<std::string> calls;
    std::string replies;
    while (host::receive_from_parent(&line)) {
        const Words w = words(line);
        if (w[0] == "calls" && w.size() == 2) {
            if (!serve_calls(library, number<std::size_t>(w[1]), calls, replies)) break;
            continue;
        }
        std::string reply;
        if (w[0] == "ready" && w.size() == 1) {
            reply = "ready";
        } else if (w[0] == "load" && w.size() == 2) {
            std::string error;
            library = host::load_library_file(unhex(w[1]), &error);
            reply = library ? "loaded" : "error " + hex(error);
        } else {
            served(library, line, reply);
        }
        if (!host::send_to_parent(reply)) break;
    }
    return 0;
}

}  // namespace probe
