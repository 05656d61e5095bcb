// The reads a host makes of a scenario, call by call.
#include <cmath>
#include <utility>

#include "interface/truncate.h"
#include "scenario/expressions.h"
#include "scenario/model.h"

namespace scenario {

using std::chrono::steady_clock;

void Release::operator()(Scenario* scenario) const { delete scenario; }

bool covers(const Scenario& s, int slot) { return s.inputs[slot].covered; }

namespace {

std::string input_name(int slot) {
    return is_binary(slot) ? "binary input " + std::to_string(slot - af::analog_input_count)
                           : "analog input " + std::to_string(slot);
}

double raw(double value, Source* source, std::int32_t* integer) {
    *source = Source::raw;
    *integer = af::truncate(value);
    return value;
}

// A value of the input, in its forms: the integer forms are worked out
// only for a read that answers one.
double value_of(Scenario& s, int slot, double value, Form form, Source* source, std::int32_t* integer) {
    if (!std::isfinite(value)) [[unlikely]]
        return raw(value, source, integer);
    *source = Source::value;
    if (form == Form::ea || is_binary(slot)) *integer = integer_of(s, slot, value);
    return value;
}

double evaluated(Scenario& s, Input& in) {
    in.dt = s.t - in.last_read;
    in.prev = evaluate(*in.value);
    in.last_read = s.t;
    return in.prev;
}

double next_answer(const std::vector<double>& answers, std::size_t* taken, bool repeat) {
    const std::size_t k = (*taken)++;
    if (k < answers.size()) return answers[k];
    return repeat ? answers[k % answers.size()] : answers.back();
}

[[gnu::cold, gnu::noinline]] void notice_once(Scenario& s, Input& in, int slot, double value) {
    if (in.noticed) return;
    in.noticed = true;
    s.notices.push_back(input_name(slot) + ": its expression gave " + std::string(std::isnan(value) ? "nan" : "inf") +
                        " at t = " + std::to_string(s.t) + " s (call " + std::to_string(std::int64_t(s.n)) +
                        "), answered as it is, and by its truncation in the integer forms");
}

// A fault in effect replaces what the input answers.
[[gnu::noinline]] double faulted(Scenario& s, int slot, Form form, double value, Source* source,
                                 std::int32_t* integer) {
    for (const Fault& f : s.inputs[slot].faults) {
        if (!(s.t >= f.from && s.t < f.to)) continue;
        if (f.kind == FaultKind::absent) {
            *source = Source::absent;
            return value;
        }
        if (f.kind == FaultKind::value) return raw(f.value, source, integer);
        return value_of(s, slot, f.value, form, source, integer);
    }
    return value;
}

[[gnu::noinline]] double wall_time(const Scenario& s) {
    return std::chrono::duration<double>(steady_clock::now() - s.start).count();
}

}  // namespace

void start_clock(Scenario& s) { s.start = steady_clock::now(); }

std::int64_t latency_ns(const Scenario& s, af::Export export_number) { return s.latency_ns[export_number]; }

double time_at(const Scenario& s, double call) {
    return s.clock == Clock::calls ? (call - 1) * s.step : wall_time(s);
}

// The input's expression, or its record, else the device; a fault in
// effect in its place.  The expression and the record go on underneath a
// fault, as a room warms while its sensor is stuck.
double read(Scenario& s, int slot, Form form, double call, Source* source, std::int32_t* integer) {
    Input& in = s.inputs[slot];
    s.n = call;
    s.t = time_at(s, call);
    double value = 0.0;
    *source = Source::device;
    if (in.value) {
        value = value_of(s, slot, evaluated(s, in), form, source, integer);
        if (*source == Source::raw) [[unlikely]]
            notice_once(s, in, slot, value);
    } else if (const std::vector<double>* answers = in.answers[int(form)]) {
        value = raw(next_answer(*answers, &in.answered[int(form)], s.repeat), source, integer);
    }
    if (!in.faults.empty()) [[unlikely]]
        value = faulted(s, slot, form, value, source, integer);
    return value;
}

std::int32_t integer_of(Scenario& s, int slot, double value) {
    Input& in = s.inputs[slot];
    if (is_binary(slot)) return value != 0 && !std::isnan(value);
    if (!in.integer) return af::truncate(value);
    in.reading = value;
    return af::truncate(evaluate(*in.integer));
}

bool has_integer_expression(const Scenario& s, int slot) { return s.inputs[slot].integer != nullptr; }

Clock clock_of(const Scenario& s) { return s.clock; }

void use_call_clock(Scenario& s, double step) {
    s.clock = Clock::calls;
    s.step = step;
}

std::vector<std::string> take_notices(Scenario& s) { return std::exchange(s.notices, {}); }

}  // namespace scenario
