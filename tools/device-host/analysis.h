// What a record tells, taken a line at a time: the calls, the device as the
// host left it, and the mistakes the interface lets a host make in silence.
// summary, export and watch all read a record through this.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "interface/layout.h"
#include "tools/device-host/record_file.h"

namespace analysis {

enum class Kind {
    decimal_comma,      // "2,5": the device reads numbers with a '.'
    not_a_number,       // a text with more than a number, or none
    empty_text,         // an empty text or a null pointer, read as 0
    absent_channel,     // a channel the device does not have
    unwritten_memory,   // a memory of the analog output read back, never written
    binary32_rounding,  // a value written through a text comes back otherwise
    concurrent_call,    // entered while another thread's call was running
    unfinished_call,    // entered, never returned
};

// The name of a kind in JSON and in the exported trace.
const char* kind_name(Kind kind);

struct Finding {
    Kind kind;
    std::string key;         // tells findings of one kind apart: the channel, the memory
    std::uint64_t first = 0; // the number of the call where it first happens
    std::size_t line = 0;    // and its line in the record
    std::size_t load = 0;    // the load (header) it is in, from 1
    std::int64_t t = 0;      // its time, in microseconds since that header
    std::uint64_t count = 0;
    std::string text;        // one line for people, about the first
};

// Durations of one exported name; the median from a histogram of 64 steps
// per power of two, so that it needs no list of every call.
struct Durations {
    std::uint64_t count = 0;
    std::int64_t min = 0, max = 0;
    std::map<int, std::uint64_t> steps;
};
std::int64_t median(const Durations& d);

// A value the host wrote or read, and the call that did it.
struct Seen {
    bool seen = false;
    record::Value value;
    std::uint64_t n = 0;
    std::string call;
};

// The device as the record shows it, in the latest load.
struct Device {
    std::string title;                  // as the host last read it
    Seen integer_memory, real_memory;   // analog output 0: what sa and sad (and their forms) wrote
    Seen relays[af::relay_count];       // the state written: 0 or 1
    Seen analog_inputs[af::analog_input_count], binary_inputs[af::binary_input_count];  // as last read
};

struct Analysis {
    record::Header first_header;  // of the first load
    std::size_t loads = 0;
    std::uint64_t calls = 0, finished = 0;
    std::set<std::uint64_t> threads;
    std::int64_t first_t = -1, last_t = -1;  // of the calls, in their loads' time
    std::map<std::string, Durations> durations;  // by exported name
    Device device;
    std::vector<Finding> findings;  // in the order found
    std::vector<std::string> errors;  // what the record's error lines say
    std::map<std::pair<Kind, std::string>, std::size_t> found;  // into findings
};

// Takes the line just read from `reading`; returns how many findings it added.
std::size_t take(Analysis& a, const records::Reading& reading, const records::Line& line);
// At the end of the record: the calls still open never returned.
void finish(Analysis& a, const records::Reading& reading);

// A call and its arguments for people: stdsadstr("0", "2,5").
std::string call_text(const record::Entry& enter);

}  // namespace analysis
