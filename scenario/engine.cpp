// The reads a host makes of a scenario, call by call.
#include <cmath>
#include <utility>

#include "interface/layout.h"
#include "interface/truncate.h"
#include "scenario/expressions.h"
#include "scenario/model.h"

namespace scenario {

using std::chrono::steady_clock;

void Release::operator()(Scenario* scenario) const { delete scenario; }

bool covers(const Scenario& scenario, int slot) { return scenario.inputs[slot].covered; }

bool notes_reads(const Scenario& scenario, int slot) { return scenario.inputs[slot].covered || scenario.reads_inputs; }

std::string input_name(int slot) {
    return is_binary(slot) ? "binary input " + std::to_string(slot - af::analog_input_count)
                           : "analog input " + std::to_string(slot);
}

namespace {

// The answer's fields are written one at a time and read so by the
// caller: on 32-bit x86 a real returned goes through the x87 and memory,
// which costs a read through the scenario more than its expression.
void raw(double value, Answer* answer) {
    answer->source = AnswerFrom::raw;
    answer->real = value;
    answer->integer = af::truncate(value);
}

// A value of the input, in its forms: the integer forms are worked out
// only for a read that answers one.
void value_of(Scenario& scenario, int slot, double value, ReadForm form, Answer* answer) {
    if (!std::isfinite(value)) [[unlikely]]
        return raw(value, answer);
    answer->source = AnswerFrom::value;
    answer->real = value;
    if (form == ReadForm::ea || is_binary(slot)) answer->integer = integer_of(scenario, slot, value);
}

void evaluate_into(Scenario& scenario, Input& in) {
    in.dt = scenario.t - in.last_read;
    in.prev = in.value ? (*in.value)() : in.table->value_at(scenario.t);
    in.last_read = scenario.t;
}

void take_answer(const std::vector<double>& answers, std::size_t* taken, bool repeat, Answer* answer) {
    const std::size_t k = (*taken)++;
    raw(k < answers.size() ? answers[k] : repeat ? answers[k % answers.size()] : answers.back(), answer);
}

[[gnu::cold, gnu::noinline]] void notice_once(Scenario& scenario, Input& in, int slot, double value) {
    if (in.noticed) return;
    in.noticed = true;
    scenario.notices.push_back(input_name(slot) + ": its expression gave " +
                               std::string(std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf") + " at t = " +
                               std::to_string(scenario.t) + " s (call " + std::to_string(std::int64_t(scenario.n)) +
                               "), answered as it is, and by its truncation in the integer forms");
}

// A fault in effect replaces what the input answers: the first of them.
// A stuck: last takes the value the input answered at its last read
// before the fault, the one before this read if it was not in effect then.
[[gnu::noinline]] void fault(Scenario& scenario, int slot, ReadForm form, Answer* answer) {
    bool decided = false;
    for (Fault& f : scenario.inputs[slot].faults) {
        const bool in_effect = scenario.t >= f.from && scenario.t < f.to;
        if (f.kind == FaultKind::stuck_last) {
            if (in_effect && !f.holding) f.value = scenario.last_answers[slot];
            f.holding = in_effect;
        }
        if (!in_effect || decided) continue;
        decided = true;
        if (f.kind == FaultKind::absent) answer->source = AnswerFrom::absent;
        else if (f.kind == FaultKind::value) raw(f.value, answer);
        else value_of(scenario, slot, f.value, form, answer);
    }
}

// The real value a read answered, as analog(k) and binary(k) read it:
// before an integer form's truncation and a text form's text, what a
// binary input's real forms answer.
double real_answer(const Scenario& scenario, int slot, const Answer& answer) {
    switch (answer.source) {
        case AnswerFrom::device: return scenario.device.inputs[slot];
        case AnswerFrom::absent: return is_binary(slot) ? double(af::absent_int) : af::absent_real;
        case AnswerFrom::value:
        case AnswerFrom::raw: break;
    }
    return is_binary(slot) ? double(answer.integer) : answer.real;
}

[[gnu::noinline]] double wall_time(const Scenario& scenario) {
    return std::chrono::duration<double>(steady_clock::now() - scenario.start).count();
}

inline double time_of(const Scenario& scenario, const Moment& at) {
    if (scenario.clock == Clock::calls) return (at.call - 1) * scenario.step;
    if (scenario.clock == Clock::reads) return (at.read - 1) * scenario.step;
    return wall_time(scenario);
}

}  // namespace

void start_clock(Scenario& scenario) { scenario.start = steady_clock::now(); }

std::int64_t latency_ns(const Scenario& scenario,
                        af::Export export_number) { return scenario.latency_ns[export_number]; }

double time_at(const Scenario& scenario, Moment at) { return time_of(scenario, at); }

void fix_constant_answers(Scenario& scenario) {
    for (int slot = 0; slot < slot_count; ++slot) {
        Input& in = scenario.inputs[slot];
        Answer& a = in.fixed_answer;
        in.fixed = in.value && in.value->is_constant() && (!in.integer || in.integer->is_constant()) &&
                   in.faults.empty();
        if (!in.fixed) continue;
        // What any read answers: the integer forms' answer goes unread in
        // the others.
        value_of(scenario, slot, (*in.value)(), ReadForm::ea, &a);
        a.notice = false;
        // Not finite: said at its first read, by the general way.
        in.fixed = a.source == AnswerFrom::value;
        in.fixed_real = real_answer(scenario, slot, a);
    }
}

// The one way a read goes: the input's expression or table, or its
// record, else the device; a fault in effect in its place; then what it
// answered noted for the other inputs' analog(k) and binary(k).  The
// expression and the record go on underneath a fault, as a room warms
// while its sensor is stuck.  Only the reads that compute need the time.
void read_varying(Scenario& scenario, int slot, ReadForm form, const Moment& at, Answer* answer) {
    Input& in = scenario.inputs[slot];
    if (in.has_value() || !in.faults.empty()) {
        scenario.n = at.call;
        scenario.t = time_of(scenario, at);
    }
    answer->source = AnswerFrom::device;
    answer->integer = 0;
    answer->notice = false;
    if (in.has_value()) {
        evaluate_into(scenario, in);
        value_of(scenario, slot, in.prev, form, answer);
        if (answer->source == AnswerFrom::raw) [[unlikely]] {
            notice_once(scenario, in, slot, in.prev);
            answer->notice = true;
        }
    } else if (const std::vector<double>* answers = in.answers[int(form)]) {
        take_answer(*answers, &in.answered[int(form)], scenario.repeat, answer);
    }
    if (!in.faults.empty()) [[unlikely]]
        fault(scenario, slot, form, answer);
    scenario.last_answers[slot] = real_answer(scenario, slot, *answer);
}

bool reads_real_plainly(const Scenario& scenario, int slot) {
    const Input& in = scenario.inputs[slot];
    return !is_binary(slot) && !in.fixed && in.has_value() && in.faults.empty();
}

// read_varying's way for such an input, without an answer in memory.
double read_real(Scenario& scenario, int slot, const Moment& at, bool* notice) {
    Input& in = scenario.inputs[slot];
    scenario.n = at.call;
    scenario.t = time_of(scenario, at);
    evaluate_into(scenario, in);
    const double value = in.prev;
    *notice = !std::isfinite(value);
    if (*notice) [[unlikely]]
        notice_once(scenario, in, slot, value);
    scenario.last_answers[slot] = value;
    return value;
}

// A constant's answer was worked out once; the rest apart, so that a
// constant's read saves no registers and realigns no stack.
void read(Scenario& scenario, int slot, ReadForm form, const Moment& at, Answer* answer) {
    Input& in = scenario.inputs[slot];
    if (!in.fixed) return read_varying(scenario, slot, form, at, answer);
    answer->source = in.fixed_answer.source;
    answer->integer = in.fixed_answer.integer;
    answer->real = in.fixed_answer.real;
    answer->notice = false;
    scenario.last_answers[slot] = in.fixed_real;
}

bool constant_answer(Scenario& scenario, int slot, Answer* answer, double* noted, double** noted_at) {
    const Input& in = scenario.inputs[slot];
    if (!in.fixed) return false;
    *answer = in.fixed_answer;
    *noted = in.fixed_real;
    *noted_at = &scenario.last_answers[slot];
    return true;
}

std::int32_t integer_of(Scenario& scenario, int slot, double value) {
    Input& in = scenario.inputs[slot];
    if (is_binary(slot)) return value != 0 && !std::isnan(value);
    if (!in.integer) return af::truncate(value);
    in.reading = value;
    return af::truncate((*in.integer)());
}

bool computes(const Scenario& scenario, int slot) {
    const Input& in = scenario.inputs[slot];
    return !in.fixed && (in.has_value() || !in.faults.empty());
}

bool calls_c_library(const Scenario& scenario, int slot) { return scenario.inputs[slot].calls_c_library; }

bool has_integer_expression(const Scenario& scenario, int slot) { return scenario.inputs[slot].integer.has_value(); }

Clock clock_of(const Scenario& scenario) { return scenario.clock; }

void use_call_clock(Scenario& scenario, double step) {
    scenario.clock = Clock::calls;
    scenario.step = step;
}

std::vector<std::string> take_notices(Scenario& scenario) { return std::exchange(scenario.notices, {}); }

}  // namespace scenario
