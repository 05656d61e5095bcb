// What records tell, taken a line at a time: the calls of each load, the
// device as the host left it, and the mistakes the interface lets a host
// make in silence.  summary, export and watch all read records through
// this.
#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "interface/export_names.h"
#include "interface/layout.h"
#include "record/reader.h"

namespace analysis {

enum class FindingKind {
    decimal_comma,      // "2,5": the device reads numbers with a '.'
    not_a_number,       // a text with more than a number, or none
    empty_text,         // an empty text or a null pointer, read as 0
    absent_channel,     // a channel the device does not have
    unwritten_memory,   // a memory of the analog output read back, never written
    binary32_rounding,  // a value written through a text comes back otherwise
    concurrent_call,    // entered while another thread's call was running
    unfinished_call,    // entered, never returned
    no_device,          // answered by the trace library: the target could not be loaded, or lacks the name
};

// The name of a kind in JSON and in the exported trace.
const char* finding_kind_name(FindingKind kind);

struct Finding {
    FindingKind kind;
    std::string key;         // tells findings of one kind apart: the channel, the memory
    std::uint64_t first = 0; // the number of the call where it first happens
    std::size_t line = 0;    // and its line in the record
    std::size_t load = 0;    // the load it is in: its index, from 1
    std::int64_t t = 0;      // its time, in microseconds since that load's header
    std::uint64_t count = 0;
    std::string text;        // one line for people, about the first
};

// Durations of one exported name; the median from a histogram of 64 steps
// per power of two, so that it needs no list of every call.
struct Durations {
    std::uint64_t count = 0;
    std::int64_t min = 0, max = 0;
    std::vector<std::uint64_t> steps;  // made at the first call
};
std::int64_t median(const Durations& durations);
void add(Durations& to, const Durations& from);

struct LoadAnalysis;

// A value the host wrote or read, and the call that did it.
struct Seen {
    bool seen = false;
    record::Value value;
    std::uint64_t n = 0;
    const char* call = "";  // an exported name
    const LoadAnalysis* by = nullptr;  // the load of that call when it is another's: a forked child's parent
};

// The device as a load of the record shows it.
struct Device {
    std::string title;                  // as the host last read it
    Seen integer_memory, real_memory;   // analog output 0: what sa and sad (and their forms) wrote and it took
    bool wrote_integer = false, wrote_real = false;  // what the host wrote, taken or not
    Seen relays[af::relay_count];       // the state written: 0 or 1
    Seen analog_inputs[af::analog_input_count], binary_inputs[af::binary_input_count];  // as last read
};

// The first read-back of a memory of the analog output that a forked
// child made before writing it, while the device it began with is not yet
// known, and how many there were: a finding if the parent had not written
// it either.
struct ReadBack {
    std::uint64_t count = 0;
    record::Call call;
    record::Value result;
    std::size_t line = 0;
};

// What one load tells.
struct LoadAnalysis {
    std::size_t index = 0;        // among the loads of every record read, from 1
    std::string file;             // the record it is in
    int version = 0;              // of its header
    record::Header header;
    std::bitset<af::export_count> unanswered;  // the names no device answered: the trace library did
    std::uint64_t calls = 0, finished = 0;
    std::vector<std::uint64_t> threads;  // in order
    std::int64_t first_t = -1, last_t = -1;  // of its calls
    Durations durations[af::export_count];
    Device device;
    std::vector<std::string> errors;  // what its error lines say
    // The calls running now, by thread: a call entered while one of
    // another thread runs is concurrent.
    std::uint64_t running = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> running_by_thread;
    std::map<FindingKind, std::uint64_t> kinds;  // how many times each kind of finding happened in it
    // The device where the process forked, by the calls made before: what
    // its children begin with.
    std::deque<std::pair<std::uint64_t, Device>> forks;
    // A forked child: waiting for the device it began with (its parent's
    // where it forked), and then its parent (null when it is not among the
    // loads read) and that device (null: it began from a zero device).
    bool waiting = false;
    ReadBack read_backs[2];  // integer, real: made while waiting
    const LoadAnalysis* parent = nullptr;
    const Device* began_with = nullptr;
    bool answered(int export_index) const { return !unanswered[std::size_t(export_index)]; }
    bool any_device() const { return header.forwarded > 0; }
};

struct Analysis {
    std::vector<std::string> files;             // the records read
    std::vector<std::unique_ptr<LoadAnalysis>> loads;  // of every record, in order
    std::vector<Finding> findings;              // in the order found
    std::map<std::pair<FindingKind, std::string>, std::size_t> found;  // into findings
    std::vector<std::string> notes;             // what the reader read around
    std::unordered_map<const record::Load*, LoadAnalysis*> of;  // the loads of the record being read
    // The last of them looked up: most lines are of the same load as the one before.
    const record::Load* last_from = nullptr;
    LoadAnalysis* last = nullptr;
    std::vector<LoadAnalysis*> waiting;  // forked children waiting for the device they began with
    std::vector<LoadAnalysis*> inherited;  // children given it since the caller last took them
};

// The load of the record being read that `from` is, null before its header
// is taken.
LoadAnalysis* load_of(Analysis& analysis, const record::Load* from);

// Takes the line just read from `reader`; returns how many findings it added.
std::size_t take(Analysis& analysis, const record::Reader& reader, const record::Line& line);
// At the end of a record: the calls still open never returned; the
// reader's notes.
void finish(Analysis& analysis, const record::Reader& reader);
// Adds an analysis of other records, read apart.
void merge(Analysis& analysis, Analysis&& other);
// Once every record is read: each forked child still waiting for its
// parent's device (not among the records read, or not where it forked)
// begins from a zero device, with a note that says so.
void settle(Analysis& analysis);

// Every call of every load, and the calls by name of them all.
struct Totals {
    std::uint64_t calls = 0, finished = 0;
    Durations durations[af::export_count];
};
Totals totals(const Analysis& analysis);

// A call and its arguments for people: stdsadstr("0", "2,5").
std::string call_text(const record::Call& enter);

}  // namespace analysis
