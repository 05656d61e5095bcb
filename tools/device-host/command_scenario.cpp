// scenario check and scenario run: a scenario file for the scenario library
// validated, or its inputs shown over time as a host would read them, before
// any host runs against it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "record/values.h"
#include "scenario/scenario.h"
#include "tools/device-host/commands.h"
#include "tools/device-host/output.h"

namespace commands {

namespace {

// What the expressions read of the device here: a host that writes none,
// and no device behind the inputs the scenario leaves to it.
const std::int32_t no_sa = 0;
const double no_sad = 0.0;
const std::uint8_t no_relays[af::relay_count] = {};
constexpr double no_device = std::numeric_limits<double>::quiet_NaN();
const scenario::Device unwritten{&no_sa, &no_sad, no_relays, {no_device, no_device, no_device, no_device, no_device}};

scenario::Loaded loaded(const std::string& file) {
    std::vector<scenario::Problem> problems;
    scenario::Loaded s = scenario::load_file(file, unwritten, &problems);
    for (const scenario::Problem& p : problems) output::line(scenario::describe(file, p));
    if (!s)
        output::line((problems.size() > scenario::most_problems ? "more than " + std::to_string(scenario::most_problems)
                                                                : std::to_string(problems.size())) +
                     " problem(s) in " + file);
    else
        for (const std::string& notice : scenario::take_notices(*s)) output::line(file + ": note: " + notice);
    return s;
}

int check(const std::string& file) {
    if (!loaded(file)) return 1;
    output::line(file + ": no problem found");
    return 0;
}

struct RunOptions {
    std::string file;
    double seconds = 0;
    double every = -1;  // a twentieth of `seconds` unless given
    double step = 0.01;
    bool json = false;
};

// A column of the table: an input the scenario covers, in the form a host
// reads it in, and for an analog input with integer: its integer form too.
struct Column {
    int slot;
    bool integer;
    std::string name;
};

std::vector<Column> columns_of(const scenario::Scenario& scenario) {
    std::vector<Column> columns;
    for (int slot = 0; slot < scenario::slot_count; ++slot) {
        if (!scenario::covers(scenario, slot)) continue;
        const bool binary = scenario::is_binary(slot);
        const std::string name = binary ? "binary " + std::to_string(slot - af::analog_input_count)
                                        : "analog " + std::to_string(slot);
        columns.push_back({slot, binary, name});
        if (!binary && scenario::has_integer_expression(scenario, slot))
            columns.push_back({slot, true, name + " integer"});
    }
    return columns;
}

// A cell as text for people, or as JSON in the record's encoding.
std::string cell(const scenario::Answer& answer, bool integer_form, bool json) {
    if (answer.source == scenario::AnswerFrom::device) return json ? "\"device\"" : "device";
    if (answer.source == scenario::AnswerFrom::absent) return json ? "\"absent\"" : "absent";
    if (integer_form) return std::to_string(answer.integer);
    if (!json) return record::real_text(answer.real);
    std::string out;
    record::append_real(out, answer.real);
    return out;
}

struct Row {
    double t;
    double call;
    std::vector<std::string> cells;
};

// One round: each covered input read once, one call each, as the host of
// `scenario run --help` does.
Row read_round(scenario::Scenario& scenario, const std::vector<Column>& columns, double* calls, bool json) {
    Row row{0, 0, {}};
    scenario::Answer a{scenario::AnswerFrom::device, 0, 0.0, false};
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const Column& column = columns[c];
        const bool binary = scenario::is_binary(column.slot);
        if (c == 0 || columns[c - 1].slot != column.slot) {
            *calls += 1;
            const scenario::Moment at{*calls, *calls};  // each call here a read
            scenario::read(scenario, column.slot, binary ? scenario::ReadForm::eb : scenario::ReadForm::ead, at, &a);
            for (const std::string& notice : scenario::take_notices(scenario)) output::error(notice);
            if (c == 0) row = {scenario::time_at(scenario, at), *calls, {}};
        } else if (a.source == scenario::AnswerFrom::value) {  // the integer form of the same read
            a.integer = scenario::integer_of(scenario, column.slot, a.real);
        }
        row.cells.push_back(cell(a, column.integer, json));
    }
    return row;
}

// The rows printed as they are made, so that a run of any length holds
// one row at a time: as one JSON document, or as a table whose columns are
// as wide as the first rows_sized rows need (each kept until then), a
// column widened from then on where a later value needs it.
class Rows {
public:
    static constexpr std::size_t rows_sized = 1000;

    Rows(const std::string& file, const std::vector<Column>& columns, bool json) : columns_(columns), json_(json) {
        if (json) {
            std::string out = "{\"scenario\":";
            record::append_utf8(out, file);
            output::write(out + ",\"rows\":[");
            return;
        }
        std::vector<std::string> names{"t (s)", "call"};
        for (const Column& c : columns) names.push_back(c.name);
        widths_.assign(names.size(), 0);
        add(std::move(names));
    }

    void add(const Row& r) {
        if (json_) {
            std::string out = std::string(count_++ ? "," : "") + "{\"t\":";
            record::append_real(out, r.t);
            out += ",\"call\":" + std::to_string(std::int64_t(r.call));
            for (std::size_t c = 0; c < columns_.size(); ++c) out += ",\"" + columns_[c].name + "\":" + r.cells[c];
            output::write(out + "}");
            return;
        }
        std::vector<std::string> cells{record::real_text(r.t), std::to_string(std::int64_t(r.call))};
        cells.insert(cells.end(), r.cells.begin(), r.cells.end());
        add(std::move(cells));
    }

    void finish() {
        if (json_) return output::line("]}");
        for (const auto& cells : pending_) print(cells);
        pending_.clear();
    }

private:
    void add(std::vector<std::string> cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) widths_[i] = std::max(widths_[i], output::width(cells[i]) + 2);
        if (streaming_) return print(cells);
        pending_.push_back(std::move(cells));
        if (pending_.size() <= rows_sized) return;
        for (const auto& kept : pending_) print(kept);
        pending_.clear();
        streaming_ = true;  // from now on each row is printed as it comes
    }

    void print(const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t i = 0; i < cells.size(); ++i) text += output::padded(cells[i], widths_[i]);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        output::write(text + "\n");
    }

    const std::vector<Column>& columns_;
    bool json_;
    std::size_t count_ = 0;
    std::vector<int> widths_;
    std::vector<std::vector<std::string>> pending_;  // the header and the first rows, until rows_sized of them
    bool streaming_ = false;
};

int run(const RunOptions& options) {
    const scenario::Loaded s = loaded(options.file);
    if (!s) return 1;
    if (scenario::clock_of(*s) == scenario::Clock::seconds) scenario::use_call_clock(*s, options.step);
    const std::vector<Column> columns = columns_of(*s);
    if (columns.empty()) {
        output::line(options.file + ": the scenario gives no input; every input answers as the device does");
        return 0;
    }
    const double every = options.every >= 0 ? options.every : options.seconds / 20;
    Rows rows(options.file, columns, options.json);
    double next = 0;
    constexpr long max_rounds = 10'000'000;
    long round = 0;
    double calls = 0;
    scenario::start_clock(*s);
    for (double last = -1; round < max_rounds; ++round) {
        Row row = read_round(*s, columns, &calls, options.json);
        if (row.t > options.seconds || row.t == last) break;  // over, or a clock that stands still (calls 0)
        last = row.t;
        if (row.t < next) continue;
        next = every > 0 ? (std::floor(row.t / every) + 1) * every : 0;
        rows.add(row);
    }
    rows.finish();
    if (round == max_rounds) output::error("stopped after " + std::to_string(max_rounds) + " rounds of reads");
    return 0;
}

}  // namespace

void add_scenario(CLI::App& app, int* status) {
    CLI::App* command = app.add_subcommand(
        "scenario", "checks a scenario file of the scenario library, or shows its inputs over time");
    command->require_subcommand(1);

    CLI::App* check_command = command->add_subcommand(
        "check", "reads FILE as the scenario library does and prints every problem in it, each with its line "
                 "and column, and for an expression the expression with a caret under the place.  Exit "
                 "status: 0 no problem, 1 problems");
    static std::string check_file;
    check_command->add_option("FILE", check_file, "the scenario, a YAML file")->required();
    check_command->callback([status] { *status = check(check_file); });

    CLI::App* run_command = command->add_subcommand(
        "run", "shows the inputs of the scenario FILE over time as a host reads them: round after round, the "
               "host reads each input the scenario gives once, one call each (an analog input in its real "
               "form ead, a binary one in its integer form eb, and an analog input with integer: in both, "
               "from the same read), until the scenario's clock passes --seconds; it writes no output, so "
               "sa(), sad() and relay(k) read 0.  A row is printed each time the clock passes a multiple of "
               "--every, its t and call those of the round's first read.  'device' is an input answered by "
               "the device's own value, 'absent' one answered as a channel the device does not have.  Exit "
               "status: 0, or 1 for a scenario with problems (printed as check prints them)");
    static RunOptions run_options;
    run_command->add_option("FILE", run_options.file, "the scenario, a YAML file")->required();
    run_command->add_option("--seconds", run_options.seconds, "how long, in seconds of the scenario's clock")
        ->required()
        ->check(CLI::NonNegativeNumber);
    run_command->add_option("--every", run_options.every,
                            "the seconds between rows (default: a twentieth of --seconds; 0: every round)")
        ->check(CLI::NonNegativeNumber);
    run_command->add_option("--step", run_options.step,
                            "for a scenario on clock: seconds, the seconds each call stands for here, so that "
                            "the run does not wait (default 0.01)")
        ->check(CLI::PositiveNumber);
    run_command->add_flag("--json", run_options.json,
                          "print one JSON document: the rows, each with t, call and a member per input (a real "
                          "in the record's encoding, an integer, or \"device\" or \"absent\")");
    run_command->callback([status] { *status = run(run_options); });
}

}  // namespace commands
