// A live block as a panel takes it: a snapshot whose every group agrees
// with itself, and the table of inputs set by hand, written one panel at a
// time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "live/block.h"

namespace live {

// The last read of an input in the forms of one kind.
struct Read {
    bool seen = false;
    std::uint64_t call = 0;
    int exported = 0;      // af::Export
    Origin source = Origin::device;
    double real = 0;       // the real forms' answer
    std::int32_t integer = 0;  // the integer forms'
};

struct InputNow {
    Read real, integer;
    Mode mode = Mode::released;  // by hand, as the library took it
    double value = 0;            // set, or held while stuck
    std::uint64_t since = 0;
};

struct CallNow {
    std::uint64_t call = 0;
    int exported = 0;
    bool read = false;           // a read of an input: `channel` and `value` are what it read and answered
    bool wrote = false;          // a write of an output: `channel` the relay it changed, or 0 the analog
                                 // output, or -1 for none, and `value` its new value
    std::int32_t channel = 0;
    Origin source = Origin::device;
    bool has_value = false;      // a read's answer is known while its input's last read is that call
    double value = 0;
};

struct ChangeNow {
    std::uint64_t call = 0;
    int input = 0;
    Mode mode = Mode::released;
    double value = 0;
};

struct Snapshot {
    std::uint32_t pid = 0;
    Platform platform = Platform::linux_x86_64;
    std::int64_t started = 0;    // microseconds since 1970
    std::string program, library;  // UTF-8
    std::string title;           // Windows-1252
    std::string names[name_count];  // Windows-1252

    ScenarioState state = ScenarioState::none;
    Clock clock = Clock::calls;
    double step = 0;
    std::int64_t clock_start = 0;
    std::uint32_t reloads = 0, reload_request = 0;
    std::uint64_t reload_call = 0;
    ReloadResult reload_result = ReloadResult::none;
    std::string file, message;   // UTF-8

    std::uint64_t calls = 0, reads = 0;
    std::int32_t sa = 0;
    double sad = 0;
    bool relays[af::relay_count] = {};
    std::uint64_t sa_changed = 0, sad_changed = 0, relay_changed[af::relay_count] = {};

    InputNow inputs[input_count];
    std::uint32_t taken = 0;     // the table's changes the library took last
    std::vector<CallNow> last;   // the last calls, newest first
    std::vector<ChangeNow> changes;  // the last changes by hand, oldest first
    std::uint64_t changes_made = 0;
};

// The names device-host and the panel show and print in JSON.
const char* name_of(Mode mode);          // released, value, absent, stuck
const char* name_of(Origin source);      // device, scenario, absent, by hand
const char* name_of(ScenarioState state);  // none, followed, refused
const char* name_of(Platform platform);  // linux-x86_64, windows-x86, windows-x86_64

// The block whole and agreeing with itself, or false with why: not a live
// block, a version this code does not read, or one not yet ready.
bool take(const Block& block, Snapshot* snapshot, std::string* why);

// The newest call's number, 0 before any: the calls the host has made.
std::uint64_t newest_call(const Block& block);

// The scenario's time at the snapshot, as its clock counts it;
// `now_us` the microseconds since 1970 now.
double time_of(const Snapshot& snapshot, std::int64_t now_us);

// What a panel asks of an input.
struct Ask {
    int input;                   // as the scenario numbers them: analog 0 to 2, binary 3 and 4
    Mode mode;
    double value = 0;
};

// Writes the asks into the table under its lock, as one change, `writer`
// the process id of the panel; the library takes them at the host's next
// read.  Returns the table's `changes` they made, which the hand state's
// `taken` reaches when they are taken; false with why when the lock stays
// held by a live panel.
bool ask(Block& block, std::uint32_t writer, const std::vector<Ask>& asks, std::uint32_t* change, std::string* why);
// Asks the library to read its scenario file again at the host's next
// read; returns the reload's number, which the scenario's reload_request
// reaches once it is done.
bool ask_reload(Block& block, std::uint32_t writer, std::uint32_t* request, std::string* why);

// Whether the library has taken the change (table changes go round).
inline bool reached(std::uint32_t taken, std::uint32_t change) { return std::int32_t(taken - change) >= 0; }

}  // namespace live
