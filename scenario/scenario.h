// The scenario engine: a scenario file read into inputs that follow
// expressions, faults, latencies and a record's answers, and the reads a
// host makes of them.  The scenario library answers its inputs through it;
// device-host checks and previews scenario files with it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "interface/export_names.h"
#include "interface/layout.h"
#include "interface/operations.h"

namespace scenario {

// The device's inputs as the scenario numbers them: analog inputs 0 to 2
// are slots 0 to 2, binary inputs 0 and 1 slots 3 and 4.
inline constexpr int slot_count = af::analog_input_count + af::binary_input_count;
inline constexpr int slot_of(const af::Group& group, int channel) {
    return &group == &af::binary_inputs ? af::analog_input_count + channel : channel;
}
inline constexpr bool is_binary(int slot) { return slot >= af::analog_input_count; }
// "analog input 2", "binary input 0".
std::string input_name(int slot);

// The forms in which a host reads an input, whichever family it calls.
enum class ReadForm { ea, ead, eadouble, eadstr, eb, ebdouble, ebstr, none };
inline constexpr int form_count = int(ReadForm::none);

// The form of a read of an input's value, by the operation's group and
// form in the table; none for every other operation.
inline constexpr ReadForm form_of(const af::Operation& op) {
    if (op.role != af::Role::read) return ReadForm::none;
    const bool binary = op.group == &af::binary_inputs;
    switch (op.form) {
        case af::Form::integer: return binary ? ReadForm::eb : ReadForm::ea;
        case af::Form::real: return binary ? ReadForm::none : ReadForm::ead;
        case af::Form::real_argument: return binary ? ReadForm::ebdouble : ReadForm::eadouble;
        case af::Form::text: return binary ? ReadForm::ebstr : ReadForm::eadstr;
        case af::Form::none: break;
    }
    return ReadForm::none;
}
inline constexpr std::array<ReadForm, af::export_count> export_forms = [] {
    std::array<ReadForm, af::export_count> forms{};
    for (int e = 0; e < af::export_count; ++e) forms[e] = form_of(af::operation_of(e));
    return forms;
}();

// The device around the scenario: what the host wrote, as the expressions
// read it (sa(), sad(), relay(k)), and the real value the device answers
// for each input, which analog(k) and binary(k) read of an input the
// scenario leaves to it (NaN where there is no device: device-host).
struct Device {
    const std::int32_t* sa;
    const double* sad;
    const std::uint8_t* relays;  // af::relay_count of them
    double inputs[slot_count];
};

// The limits of a scenario, each refused with its line and column.
inline constexpr std::size_t largest_scenario = 1u << 20;  // bytes of the file
inline constexpr std::size_t largest_table = 16u << 20;    // bytes of a csv: file
inline constexpr int deepest_nesting = 64;                 // levels of YAML's collections
inline constexpr std::size_t most_values = 100'000;        // YAML's scalars, lists and mappings
inline constexpr double longest_time = 1e9;                // seconds of a time or a duration
// Past this many problems the rest are counted, not listed.
inline constexpr std::size_t most_problems = 100;

// Something wrong with a scenario file, and where.
struct Problem {
    int line = 0;            // from 1; 0 when it concerns the whole file
    int column = 0;          // from 1
    std::string message;
    std::string expression;  // the expression concerned, if any
    int position = -1;       // where in it, from 0
};

struct Scenario;
struct Release {
    void operator()(Scenario* scenario) const;
};
using Loaded = std::unique_ptr<Scenario, Release>;

// The scenario of a YAML file (a UTF-8 path), or null with every problem
// found in it, placed in that file (at most most_problems of them, then one
// that says how many more); a problem of the record it plays back or of a
// table it reads is placed at its key and says where in that file.
// *missing (when given) tells a file that is not there from one refused.
Loaded load_file(const std::string& path, const Device& device, std::vector<Problem>* problems,
                 bool* missing = nullptr);
// The same from the text of a file in `folder` (where a record named in it is).
Loaded load_text(std::string_view text, const std::string& folder, const Device& device,
                 std::vector<Problem>* problems);

// A path as a scenario names it: an absolute one as it is, else one
// within `folder`.  A drive or a leading separator makes a path absolute on
// every platform, as under Wine.
std::string path_from(const std::string& folder, const std::string& path);

// A problem as people read it: "file:line:column: message", then the
// expression with a caret under the place.
std::string describe(const std::string& file, const Problem& problem);

// Whether the scenario says anything of the input: an expression, a
// table, a record's answers or a fault.  The others answer as the device
// does.
bool covers(const Scenario& scenario, int slot);
// Whether the input's reads go through the scenario: those it covers, and
// every input when an expression reads what the inputs answered.
bool notes_reads(const Scenario& scenario, int slot);

// How a read answers.
enum class AnswerFrom {
    device,  // with what the device answers for that channel
    value,   // with a value of the input: the real forms with `real`, the integer forms with `integer`
    raw,     // with a value as it is (a fault's value:, a record's answer, a value that is not
             // finite): the real forms with `real`, the integer forms with its truncation
    absent,  // with what the device answers for a channel it does not have
};
struct Answer {
    AnswerFrom source;
    std::int32_t integer;  // for a read in an integer form, or of a binary input
    double real;
    bool notice;  // the scenario has a message for the host (take_notices)
};

// When a read is made: the number of its call, of any export, and of the
// read among the reads of inputs (any input export, any channel), each
// from 1.
struct Moment {
    double call;
    double read;
};

// Starts the scenario's clock: at the first call of any export.
void start_clock(Scenario& scenario);
// The clock of `from` goes on in `scenario`: a scenario read again.
void continue_clock(Scenario& scenario, const Scenario& from);
// The least time each call of the export takes, in nanoseconds.
std::int64_t latency_ns(const Scenario& scenario, af::Export export_number);
// A read of an input in a form, at a moment.  An expression that fails
// gives NaN; only a lack of memory throws.  The scenario is one state: the
// caller makes one read at a time.
void read(Scenario& scenario, int slot, ReadForm form, const Moment& at, Answer* answer);
// The same for an input that is not a constant worked out when the
// scenario was read, as computes() says of any input that computes.
void read_varying(Scenario& scenario, int slot, ReadForm form, const Moment& at, Answer* answer);
// Whether a read of the input in a real form may be read_real's: an
// analog input whose value is an expression or a table that is no
// constant, with no faults (an expression for its integer forms is not
// evaluated by a read in a real form).
bool reads_real_plainly(const Scenario& scenario, int slot);
// Such a read: what read() answers in `real` (a value, or raw when it is
// not finite), in a register, and noted for analog(k) alike; `*notice`
// set when the scenario has a message for the host.
double read_real(Scenario& scenario, int slot, const Moment& at, bool* notice);
// Whether the input is a constant worked out when the scenario was read:
// then `answer` is what every read of it answers, in any form, and `noted`
// what such a read leaves at `*noted_at` for analog(k) and binary(k), for
// a caller that answers it without calling read().  `noted_at` stays
// valid while the scenario does.
bool constant_answer(Scenario& scenario, int slot, Answer* answer, double* noted, double** noted_at);
// What the integer forms of an input would answer for this real value,
// without reading it (device-host shows both forms of a read).
std::int32_t integer_of(Scenario& scenario, int slot, double value);
// Whether a read of the input computes with reals, and so needs the
// default floating-point state: not one that answers as the device does,
// plays a record back, or answers a constant worked out when the scenario
// was read.
bool computes(const Scenario& scenario, int slot);
// Whether the input's expressions call the C library's mathematical
// functions (sin, exp, ^...), which on 32-bit x86 compute on the x87.
bool calls_c_library(const Scenario& scenario, int slot);
// Whether the input has an expression for its integer forms.
bool has_integer_expression(const Scenario& scenario, int slot);

// The scenario's clock, as its file gives it.
enum class Clock { calls, reads, seconds };
Clock clock_of(const Scenario& scenario);
// From now on the clock advances `step` seconds at each call, whatever the
// file says: a preview of a scenario on the wall clock need not wait.
void use_call_clock(Scenario& scenario, double step);
// The scenario's time in seconds at a moment.
double time_at(const Scenario& scenario, Moment at);
// The seconds a call or a read advances the clock on Clock::calls and Clock::reads.
double clock_step(const Scenario& scenario);

// Whether the library publishes its live block (live: on, the default).
bool live_link(const Scenario& scenario);
// The host was answered otherwise than the scenario said (an input set by
// hand): `real` is what analog(k) and binary(k) read of the input from now
// on, as a real form answered it.
void note_answer(Scenario& scenario, int slot, double real);

// The messages a scenario has for the host: a record played back whose
// last line is cut, when it is read; an input whose expression gave a
// value that is not finite, once per input, while it runs.  Each is taken
// once.
std::vector<std::string> take_notices(Scenario& scenario);

}  // namespace scenario
