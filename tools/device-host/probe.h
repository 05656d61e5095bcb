// The library under examination runs in a worker process of its own, a
// second copy of device-host that loads it and makes each call it is asked
// for.  Whatever an export does (crash, hang, return a wild pointer), this
// process sees a finding and goes on: a worker that dies or overruns its
// time is ended and the next call starts a new one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/child_process.h"
#include "host/invoke.h"

namespace probe {

struct Session {
    std::string path;       // the full path of the library
    double seconds = 5;     // the time each call, and the load, may take (not the worker's own start)
    host::Child worker;
    bool running = false;
    std::string unstarted;  // why the worker could not be started again for the calls sent last
};

enum class Status {
    ok,         // it returned; a text result is readable
    missing,    // the library does not export the name
    bad_text,   // it returned a text pointer to nothing readable
    crashed,    // the call ended the worker: `what` says how
    timed_out,  // it did not return in time
};

struct Outcome {
    Status status = Status::missing;
    af::HostValue value;          // a text result's bytes are in `text`
    std::string text;
    bool null = false;            // a null text result
    std::uintptr_t pointer = 0;   // a text result as returned
    host::CallReport report;
    std::string what;             // how a crashed or overrun call ended
};

// The result as a value, a text pointing into the outcome's own bytes.
inline af::HostValue result_of(const Outcome& out) {
    af::HostValue v = out.value;
    if (v.kind == af::Kind::TEXT) v.text = out.null ? nullptr : out.text.c_str();
    return v;
}

// Starts a worker and loads the library at `path` in it; false with a
// one-line reason when the load fails, crashes or overruns.
bool open_session(const std::string& path, double seconds, Session* session, std::string* error);
// Calls the export `name` (a std or _c name of the interface) with the
// arguments of its operation's kinds.
Outcome call(Session& session, const std::string& name, const af::HostValue* args);
void close_session(Session& session);

// Calls asked of the worker at once, each request written into the one
// message as it is added (no text made for each call apart), with the
// operation of each, for its answer.
struct Batch {
    std::string requests;                   // each after a line end
    std::vector<const af::Operation*> ops;  // of each request
};
// Adds a call of the export of `op` named `name` with its arguments.
void add_call(Batch& batch, const af::Operation& op, const char* name, const af::HostValue* args);
void clear(Batch& batch);

// Makes the calls asked for at once, the worker answering them together:
// a few system calls for many calls.  Each outcome is that of its request;
// when one crashed or hung, the outcomes stop at the first the worker did
// not answer, whose status says so (which of the unanswered calls it was
// is not known: a call's request, sent alone, tells).
void call_all(Session& session, const Batch& batch, std::vector<Outcome>* outcomes);
// The same in two halves, so that the worker makes the calls while this
// process does something else: the requests sent (the worker started again
// if it was ended), then their outcomes taken.  Nothing else may be sent
// between the two.
bool send_calls(Session& session, const Batch& batch);
void receive_calls(Session& session, const Batch& batch, std::vector<Outcome>* outcomes);

// The worker's side: loads and calls as the lines on its input ask.
int serve_worker();

}  // namespace probe
