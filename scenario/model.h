// A scenario as the engine keeps it, between its loading (load.cpp) and
// the reads a host makes of it (engine.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scenario/evaluator.h"
#include "scenario/playback.h"
#include "scenario/random.h"
#include "scenario/scenario.h"
#include "scenario/csv_table.h"

namespace scenario {

enum class FaultKind { stuck, stuck_last, value, absent };

struct Fault {
    double from = 0.0, to = 0.0;  // in effect for from <= t < to
    FaultKind kind = FaultKind::stuck;
    double value = 0.0;   // stuck:, value:; for stuck: last, the value held
    bool holding = false;  // stuck: last, in effect at the input's last read
};

struct Input {
    std::optional<Expression> value;    // none: the input has no expression
    std::optional<Expression> integer;  // none: its integer forms truncate the value
    std::unique_ptr<Table> table;         // a csv: column in place of an expression
    double initial = 0.0;
    // The variables its expressions read: prev in value: is the value of
    // the last read, in integer: the value of this one.
    double prev = 0.0;
    double dt = 0.0;
    double reading = 0.0;
    double last_read = 0.0;  // the time of the last read; 0, the start, before the first
    random::Generator generator;
    std::vector<Fault> faults;
    // The record's answers for each form (null: none), and how many of
    // them the reads in that form have taken.
    const std::vector<double>* answers[form_count] = {};
    std::size_t answered[form_count] = {};
    // An input whose every read answers the same, a constant without
    // faults: that answer, and what analog(k) and binary(k) read of it.
    bool fixed = false;
    Answer fixed_answer{};
    double fixed_real = 0.0;
    bool covered = false;         // by an expression, a table, a record's answers or a fault
    bool calls_c_library = false;  // its expressions do
    bool noticed = false;  // a value that is not a number has been said
    bool has_value() const { return value || table; }
};

struct Scenario {
    Clock clock = Clock::calls;
    double step = 0.01;  // the seconds of a call, or of a read, on Clock::calls and Clock::reads
    std::uint64_t seed = 0;
    Input inputs[slot_count];
    std::int64_t latency_ns[af::export_count] = {};
    bool repeat = false;  // playback_end: repeat
    bool live = true;     // live: on, the default
    Answers recorded;
    Device device{};
    // The real value each input last answered the host, its initial:
    // before its first read: what analog(k) and binary(k) read, when an
    // expression does.
    double last_answers[slot_count] = {};
    bool reads_inputs = false;
    // The variables every expression reads.
    double n = 0.0;
    double t = 0.0;
    std::chrono::steady_clock::time_point start;
    std::vector<std::string> notices;
};

// Works out, once the scenario is read, the answer of each input whose
// every read answers the same.
void fix_constant_answers(Scenario& scenario);

}  // namespace scenario
