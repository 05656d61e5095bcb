// A scenario file read with yaml-cpp into the engine's model, every
// problem in it found with its line and column.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "host/files.h"
#include "host/paths.h"
#include "interface/export_names.h"
#include "interface/parse.h"
#include "scenario/expressions.h"
#include "scenario/model.h"
#include "scenario/csv_table.h"
#include "scenario/text_checks.h"

namespace scenario {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

struct Loading {
    Scenario& s;
    std::vector<Problem>* problems;
    std::vector<std::string> lines;  // the file's, for the columns inside expressions
    std::string folder;              // the file's, for the record it names
    bool reads_inputs = false;       // an expression reads analog(k) or binary(k)
};

// In double quotes YAML reads a backslash as the start of an escape, so
// that a Windows path there is refused ("\w") or changed ("\n", a new
// line): a problem on a line with one says what to write instead.
std::string backslash_hint(const Loading& loading, int line) {
    if (line < 0 || std::size_t(line) >= loading.lines.size()) return {};
    const std::string& text = loading.lines[std::size_t(line)];
    const std::size_t quote = text.find('"');
    if (quote == std::string::npos || text.find('\\', quote) == std::string::npos) return {};
    return " (in double quotes a backslash begins an escape: write a Windows path in single quotes, "
           "'C:\\work\\rec.jsonl', or with /, C:/work/rec.jsonl)";
}

void problem(Loading& loading, const YAML::Mark& mark, const std::string& message) {
    loading.problems->push_back(
        {std::max(mark.line, -1) + 1, std::max(mark.column, -1) + 1, message + backslash_hint(loading, mark.line)});
}

// The column of a place in an expression: exact for an expression on one
// line, plain or quoted without escapes; else that of the expression.
int column_of(const Loading& loading, const YAML::Mark& mark, const std::string& text, int position) {
    if (mark.line >= 0 && std::size_t(mark.line) < loading.lines.size()) {
        const std::string& line = loading.lines[std::size_t(mark.line)];
        for (int quote : {0, 1}) {
            const std::size_t at = std::size_t(mark.column + quote);
            if (at <= line.size() && line.compare(at, text.size(), text) == 0) return int(at) + position + 1;
        }
    }
    return mark.column + 1;
}

void expression_problem(Loading& loading, const YAML::Node& node, const std::string& message, const std::string& text,
                        int position) {
    const YAML::Mark mark = node.Mark();
    loading.problems->push_back({mark.line + 1, column_of(loading, mark, text, position), message, text, position});
}

// A number as YAML and the device's parse write it (2.5, -1e39), or a
// NaN or an infinity in YAML's words or the usual ones (.nan, -.inf, inf).
bool number_of(std::string text, double* value) {
    if (text.empty()) return false;
    const char* end = text.c_str();
    *value = af::parse(text.c_str(), &end);
    if (end != text.c_str() && *end == '\0') return true;
    const bool negative = text[0] == '-';
    if (text[0] == '-' || text[0] == '+') text.erase(0, 1);
    if (!text.empty() && text[0] == '.') text.erase(0, 1);
    for (char& c : text) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (text == "nan") *value = std::numeric_limits<double>::quiet_NaN();
    else if (text == "inf" || text == "infinity") *value = negative ? -infinity : infinity;
    else return false;
    return true;
}

// A duration or a time: a number of seconds, or a number followed by s,
// ms, us or ns, from 0 to longest_time seconds.
bool seconds_of(const std::string& text, double* seconds) {
    const char* end = text.c_str();
    *seconds = af::parse(text.c_str(), &end);
    if (end == text.c_str()) return false;
    std::string unit(end);
    unit.erase(0, unit.find_first_not_of(' '));
    const std::map<std::string, double> units = {{"", 1}, {"s", 1}, {"ms", 1e-3}, {"us", 1e-6}, {"ns", 1e-9}};
    const auto at = units.find(unit);
    if (at == units.end()) return false;
    *seconds *= at->second;
    return *seconds >= 0 && *seconds <= longest_time;
}

// What a duration's or a time's problem says of it.
const std::string seconds_rule = "from 0 to 1e9 seconds";

// The keys of a mapping, each one of `known` and given once; false, with
// the problem said, for a node that is no mapping.
bool known_keys(Loading& loading, const YAML::Node& node, const std::string& what,
                const std::vector<std::string>& known) {
    std::string list;
    for (const std::string& k : known) list += (list.empty() ? "" : ", ") + k;
    if (!node.IsMap()) {
        problem(loading, node.Mark(), what + " is a mapping of " + list);
        return false;
    }
    std::set<std::string> seen;
    for (const auto& item : node) {
        const std::string key = item.first.Scalar();
        if (std::find(known.begin(), known.end(), key) == known.end())
            problem(loading, item.first.Mark(), what + ": unknown key \"" + key + "\" (the keys are " + list + ")");
        else if (!seen.insert(key).second)
            problem(loading, item.first.Mark(), what + ": \"" + key + "\" is given twice");
    }
    return true;
}

std::optional<Expression> compiled(Loading& loading, int slot, const std::string& what, const YAML::Node& node,
                                   double* prev) {
    if (!node.IsScalar() || node.Scalar().empty()) {
        problem(loading, node.Mark(), what + " is an expression");
        return std::nullopt;
    }
    Input& in = loading.s.inputs[slot];
    const Bindings bindings{&loading.s.t, &loading.s.n, &in.dt, prev, &in.generator, &loading.s.device,
                            loading.s.last_answers};
    Expression expression;
    std::string message;
    int position = 0;
    if (compile(bindings, node.Scalar(), &expression, &message, &position)) return expression;
    expression_problem(loading, node, what + ": " + message, node.Scalar(), position);
    return std::nullopt;
}

// A column of a CSV file, in place of an expression.
void load_table(Loading& loading, Input& in, const std::string& name, const YAML::Node& csv, const YAML::Node& column) {
    if (!column || !column.IsScalar() || column.Scalar().empty()) {
        problem(loading, (column ? column : csv).Mark(), name +
                ": csv: names its column: {csv: oven.csv, column: temperature}");
        return;
    }
    const std::string path = path_from(loading.folder, csv.Scalar());
    std::string text, why;
    auto table = std::make_unique<Table>();
    if (!csv.IsScalar() || csv.Scalar().empty()) {
        problem(loading, csv.Mark(), name + ": csv: is the path of a CSV file");
    } else if (host::read_small_file(path, largest_table, &text, &why) != host::Opened::open) {
        problem(loading, csv.Mark(), name + ": csv: cannot read " + path + ": " + why);
    } else if (!read_table(text, column.Scalar(), table.get(), &why)) {
        problem(loading, csv.Mark(), name + ": csv: " + path + ":" + why);
    } else {
        in.table = std::move(table);
    }
}

// The parts of an input: an expression alone is its value:.
struct InputParts {
    YAML::Node value, csv, column, initial, integer;
};

// An expression, or a mapping of value: (or csv: and column:), initial:
// and integer:, with one source of values; nothing, with the problem
// said, for any other node.  (Nodes are never assigned: yaml-cpp's
// assignment rewrites the node referred to.)
std::optional<InputParts> input_parts(Loading& loading, const std::string& name, const YAML::Node& node) {
    if (node.IsMap() && !known_keys(loading, node, name, {"value", "csv", "column", "initial", "integer"}))
        return std::nullopt;
    const YAML::Node none(YAML::NodeType::Undefined);
    const bool map = node.IsMap();
    const InputParts parts{map ? node["value"] : node, map ? node["csv"] : none, map ? node["column"] : none,
                           map ? node["initial"] : none, map ? node["integer"] : none};
    if (parts.value && parts.csv) {
        problem(loading, parts.csv.Mark(), name + " has either a value: expression or a csv: column, not both");
        return std::nullopt;
    }
    if (!parts.value && !parts.csv) {
        problem(loading, node.Mark(), name + " has no value: expression (or csv: column)");
        return std::nullopt;
    }
    if (parts.column && !parts.csv) problem(loading, parts.column.Mark(), name + ": column: is a csv:'s");
    return parts;
}

// The input's values: a column of a table, or an expression with the
// initial value its prev starts from.
void load_value(Loading& loading, int slot, const std::string& name, const InputParts& parts) {
    Input& in = loading.s.inputs[slot];
    if (parts.initial && !number_of(parts.initial.Scalar(), &in.initial))
        problem(loading, parts.initial.Mark(), name + ": initial: is a number");
    if (parts.csv) load_table(loading, in, name, parts.csv, parts.column);
    else in.value = compiled(loading, slot, name, parts.value, &in.prev);
    in.prev = in.initial;
    if (in.value && !parts.initial) {
        const int prev = position_of_name(parts.value.Scalar(), "prev");
        if (prev >= 0)
            expression_problem(loading, parts.value, name +
                               ": prev without initial: (prev starts from the initial value)",
                               parts.value.Scalar(), prev);
    }
}

// The integer the integer reads answer, an expression of the reading.
void load_integer(Loading& loading, int slot, const std::string& name, const YAML::Node& integer) {
    if (integer && is_binary(slot))
        problem(loading, integer.Mark(), name +
                " has no integer: expression: a binary input answers 1 for a non-zero value");
    else if (integer)
        loading.s.inputs[slot].integer = compiled(loading, slot, name + " (integer:)", integer,
                                                  &loading.s.inputs[slot].reading);
}

// What the input's expressions ask of a read: the C library's functions
// (and so the x87's state where they run on it), the other inputs.
void note_needs(Loading& loading, int slot, const InputParts& parts) {
    Input& in = loading.s.inputs[slot];
    in.calls_c_library = (in.value && calls_c_library(parts.value.Scalar())) ||
                         (in.integer && calls_c_library(parts.integer.Scalar()));
    loading.reads_inputs = loading.reads_inputs || (in.value && reads_inputs(parts.value.Scalar())) ||
                           (in.integer && reads_inputs(parts.integer.Scalar()));
}

void load_input(Loading& loading, int slot, const YAML::Node& node) {
    const std::string name = input_name(slot);
    const std::optional<InputParts> parts = input_parts(loading, name, node);
    if (!parts) return;
    load_value(loading, slot, name, *parts);
    load_integer(loading, slot, name, parts->integer);
    note_needs(loading, slot, *parts);
}

// "analog 1", "binary 0": the slot, or -1 with the problem said.
int slot_named(Loading& loading, const YAML::Mark& mark, const std::string& group_name, const std::string& channel) {
    const std::string name = group_name + (channel.empty() ? "" : " " + channel);
    const af::Group* group = group_name == "analog" ? &af::analog_inputs
                             : group_name == "binary" ? &af::binary_inputs
                                                      : nullptr;
    int number = -1;
    const auto [end, error] = std::from_chars(channel.data(), channel.data() + channel.size(), number);
    if (group && error == std::errc() && end == channel.data() + channel.size() && af::has_channel(*group, number))
        return slot_of(*group, number);
    problem(loading, mark, "unknown input \"" + name + "\": the device has analog inputs 0 to " +
                         std::to_string(af::analog_input_count - 1) + " and binary inputs 0 to " +
                         std::to_string(af::binary_input_count - 1));
    return -1;
}

void load_inputs(Loading& loading, const YAML::Node& node) {
    if (!known_keys(loading, node, "inputs", {"analog", "binary"})) return;
    for (const auto& group : node) {
        const std::string group_name = group.first.Scalar();
        if (group_name != "analog" && group_name != "binary") continue;
        if (!group.second.IsMap()) {
            problem(loading, group.second.Mark(), "inputs: " + group_name +
                    " is a mapping of channel numbers to inputs");
            continue;
        }
        std::set<int> seen;
        for (const auto& input : group.second) {
            const int slot = slot_named(loading, input.first.Mark(), group_name, input.first.Scalar());
            if (slot < 0) continue;
            if (!seen.insert(slot).second) problem(loading, input.first.Mark(), input_name(slot) + " is given twice");
            else load_input(loading, slot, input.second);
        }
    }
}

void load_fault(Loading& loading, const YAML::Node& node) {
    if (!known_keys(loading, node, "a fault", {"input", "from", "to", "stuck", "value", "absent"})) return;
    const YAML::Node input = node["input"];
    if (!input) {
        problem(loading, node.Mark(), "a fault names its input: input: analog 1, for one");
        return;
    }
    std::istringstream words(input.Scalar());
    std::string group, channel, extra;
    words >> group >> channel >> extra;
    const int slot = extra.empty() ? slot_named(loading, input.Mark(), group, channel) : -1;
    if (!extra.empty())
        problem(loading, input.Mark(), "a fault's input: is two words, analog 1 for one: \"" + extra +
                "\" is one too many");
    Fault fault{0.0, infinity};
    const YAML::Node from = node["from"], to = node["to"];
    if (from && !seconds_of(from.Scalar(), &fault.from))
        problem(loading, from.Mark(), "from: is a time in seconds, " + seconds_rule);
    if (to && !seconds_of(to.Scalar(), &fault.to))
        problem(loading, to.Mark(), "to: is a time in seconds, " + seconds_rule);
    else if (to && fault.to <= fault.from) problem(loading, to.Mark(), "to: comes after from:");
    int kinds = 0;
    if (const YAML::Node stuck = node["stuck"]) {
        ++kinds;
        fault.kind = stuck.Scalar() == "last" ? FaultKind::stuck_last : FaultKind::stuck;
        if (fault.kind == FaultKind::stuck && !number_of(stuck.Scalar(), &fault.value))
            problem(loading, stuck.Mark(), "stuck: is a number, or last (the value answered before the fault)");
    }
    if (const YAML::Node value = node["value"]) {
        ++kinds;
        fault.kind = FaultKind::value;
        if (!number_of(value.Scalar(), &fault.value)) problem(loading, value.Mark(), "value: is a number");
    }
    if (const YAML::Node absent = node["absent"]) {
        ++kinds;
        fault.kind = FaultKind::absent;
        bool yes = false;
        if (!YAML::convert<bool>::decode(absent, yes) || !yes) problem(loading, absent.Mark(), "absent: is true");
    }
    if (kinds != 1) problem(loading, node.Mark(), "a fault is one of stuck: VALUE, value: VALUE or absent: true");
    if (slot >= 0) loading.s.inputs[slot].faults.push_back(fault);
}

void load_faults(Loading& loading, const YAML::Node& node) {
    if (!node.IsSequence()) {
        problem(loading, node.Mark(), "faults is a list of faults: - {input: analog 1, from: 30, to: 35, stuck: 3.3}");
        return;
    }
    for (const YAML::Node& fault : node) load_fault(loading, fault);
}

void load_latency(Loading& loading, const YAML::Node& node) {
    if (!node.IsMap()) {
        problem(loading, node.Mark(), "latency is a mapping of exported names to durations: {stdeadstr: 2ms}");
        return;
    }
    std::string named[af::export_count];  // the key that gave each export its latency
    for (const auto& item : node) {
        const std::string name = item.first.Scalar();
        bool stdcall = false;
        std::vector<int> exports;
        if (const af::Operation* op = af::operation_of_export(name.c_str(), &stdcall))
            exports.push_back(af::export_of(*op, stdcall));
        else if (const af::Operation* op = af::find_operation(name.c_str()))
            exports = {af::export_of(*op, true), af::export_of(*op, false)};
        double seconds = 0;
        if (exports.empty()) {
            problem(loading, item.first.Mark(), "latency: \"" + name + "\" is no exported name (stdeadstr, _cea, ...)");
            continue;
        }
        if (!seconds_of(item.second.Scalar(), &seconds))
            problem(loading, item.second.Mark(), "latency: " + name + " is a duration, " + seconds_rule +
                    ": 2ms, 500us, 0.1s");
        for (int e : exports) {
            if (!named[e].empty()) {
                problem(loading, item.first.Mark(), "latency: " + name + " is given twice" +
                                                  (named[e] == name ? "" : " (" + named[e] + " names it too)"));
                break;
            }
        }
        for (int e : exports) {
            if (named[e].empty()) named[e] = name;
            loading.s.latency_ns[e] = std::llround(seconds * 1e9);
        }
    }
}

void load_clock(Loading& loading, const YAML::Node& node) {
    std::istringstream words(node.Scalar());
    std::string kind, step, extra;
    words >> kind >> step >> extra;
    if (kind == "seconds" && step.empty()) {
        loading.s.clock = Clock::seconds;
    } else if ((kind == "calls" || kind == "reads") && extra.empty() && (step.empty() || seconds_of(step,
                                                                                                    &loading.s.step))) {
        loading.s.clock = kind == "calls" ? Clock::calls : Clock::reads;
    } else {
        problem(loading, node.Mark(), "clock is \"calls\" or \"reads\" followed by the seconds of each, " +
                                    seconds_rule + " (calls 0.01), or \"seconds\"");
    }
}

void load_live(Loading& loading, const YAML::Node& node) {
    if (node.Scalar() != "on" && node.Scalar() != "off")
        problem(loading, node.Mark(), "live is \"on\" (the library publishes its live block, the default) or \"off\"");
    loading.s.live = node.Scalar() != "off";
}

void load_seed(Loading& loading, const YAML::Node& node) {
    const std::string text = node.Scalar();
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), loading.s.seed);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        problem(loading, node.Mark(), "seed is a whole number from 0 to 18446744073709551615");
}

// Where a form that the record never read takes its answers: the forms of
// the same input that answer the same value, the integer form of an analog
// input the truncation of its real ones.
constexpr ReadForm answered_by[form_count][4] = {
    {ReadForm::ea, ReadForm::ead, ReadForm::eadouble, ReadForm::eadstr},
    {ReadForm::ead, ReadForm::eadouble, ReadForm::eadstr, ReadForm::none},
    {ReadForm::eadouble, ReadForm::ead, ReadForm::eadstr, ReadForm::none},
    {ReadForm::eadstr, ReadForm::ead, ReadForm::eadouble, ReadForm::none},
    {ReadForm::eb, ReadForm::ebdouble, ReadForm::ebstr, ReadForm::none},
    {ReadForm::ebdouble, ReadForm::eb, ReadForm::ebstr, ReadForm::none},
    {ReadForm::ebstr, ReadForm::eb, ReadForm::ebdouble, ReadForm::none},
};

void load_playback(Loading& loading, const YAML::Node& node, const YAML::Node& end) {
    if (end && end.Scalar() != "last" && end.Scalar() != "repeat")
        problem(loading, end.Mark(), "playback_end is \"last\" (the last answer again) or \"repeat\" (from the first)");
    loading.s.repeat = end && end.Scalar() == "repeat";
    if (!node) return;
    const std::string name = node.Scalar();
    const std::string path = path_from(loading.folder, name);
    std::string error;
    std::vector<std::string> notes;
    if (name.empty() || !read_answers(path, &loading.s.recorded, &error, &notes)) {
        problem(loading, node.Mark(), "playback: " +
                (name.empty() ? "the record of the trace library to play back" : error));
        return;
    }
    for (const std::string& note : notes) loading.s.notices.push_back("playback: " + note);
    for (int slot = 0; slot < slot_count; ++slot) {
        Input& in = loading.s.inputs[slot];
        if (in.value) continue;  // an expression overrides the record
        for (int form = 0; form < form_count; ++form)
            for (ReadForm source : answered_by[form])
                if (source != ReadForm::none && !in.answers[form] && !loading.s.recorded[slot][int(source)].empty())
                    in.answers[form] = &loading.s.recorded[slot][int(source)];
    }
}

void load_root(Loading& loading, const YAML::Node& root) {
    if (root.IsNull()) return;  // an empty file: the device as it is
    if (!known_keys(loading, root, "a scenario",
                    {"clock", "seed", "inputs", "faults", "latency", "playback", "playback_end", "live"}))
        return;
    if (root["live"]) load_live(loading, root["live"]);
    if (root["clock"]) load_clock(loading, root["clock"]);
    if (root["seed"]) load_seed(loading, root["seed"]);
    if (root["inputs"]) load_inputs(loading, root["inputs"]);
    if (root["faults"]) load_faults(loading, root["faults"]);
    if (root["latency"]) load_latency(loading, root["latency"]);
    load_playback(loading, root["playback"], root["playback_end"]);
}

// The YAML parser's values for a text, counted before any is built, and
// its documents: a scenario needs far fewer than most_values, whose nodes
// take a few hundred bytes each, and a text the parser goes round in
// circles on gives more without end (for one, a ',' where YAML has none
// made it build empty nodes until the host had no memory left).
class Counted final : public YAML::EventHandler {
public:
    YAML::Mark second;  // where a second document begins, if any
    bool seconded = false;

    void OnDocumentStart(const YAML::Mark& mark) override {
        if (++documents_ == 2) second = mark, seconded = true;
        count(mark);
    }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark& mark, YAML::anchor_t) override { count(mark); }
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override { count(mark); }
    void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t, const std::string&) override {
        count(mark);
    }
    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
        count(mark);
    }
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
        count(mark);
    }
    void OnMapEnd() override {}

private:
    void count(const YAML::Mark& mark) {
        if (++values_ > most_values)
            throw YAML::Exception(mark, "more than " + std::to_string(most_values) + " YAML values: a scenario needs far fewer");
    }
    std::size_t values_ = 0, documents_ = 0;
};

// The first document of a text, when it is the only one and the parser
// comes to its end.
void load_document(Loading& loading, const std::string& text) {
    std::stringstream stream(text);
    YAML::Parser parser(stream);
    Counted counted;
    while (parser.HandleNextDocument(counted)) {
        if (counted.seconded)
            return problem(loading, counted.second, "a second YAML document: a scenario is one document");
    }
    load_root(loading, YAML::Load(text));
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

Loaded load_text(std::string_view text, const std::string& folder, const Device& device,
                 std::vector<Problem>* problems) {
    Loaded s(new Scenario);
    s->device = device;
    Loading l{*s, problems, {}, folder};
    const std::size_t before = problems->size();
    check_text(text, problems);
    if (problems->size() != before) return nullptr;
    l.lines = lines_of(text);
    try {
        load_document(l, std::string(text));
    } catch (const YAML::Exception& e) {
        problem(l, e.mark, e.msg);
    }
    if (problems->size() - before > most_problems) {
        const std::size_t more = problems->size() - before - most_problems;
        problems->resize(before + most_problems);
        problems->push_back({0, 0, "and " + std::to_string(more) + " more problem(s)"});
    }
    if (problems->size() != before) return nullptr;
    // Every expression has been evaluated once, drawing from the
    // generators: each starts afresh for the first read.
    s->reads_inputs = l.reads_inputs;
    for (int slot = 0; slot < slot_count; ++slot) {
        Input& in = s->inputs[slot];
        in.generator = random::generator_for(s->seed, slot);
        in.covered = in.has_value() || !in.faults.empty();
        for (const auto* answers : in.answers) in.covered = in.covered || answers;
        s->last_answers[slot] = in.initial;
    }
    fix_constant_answers(*s);
    return s;
}

Loaded load_file(const std::string& path, const Device& device, std::vector<Problem>* problems, bool* missing) {
    std::string text, why;
    const host::Opened opened = host::read_small_file(path, largest_scenario, &text, &why);
    if (missing) *missing = opened == host::Opened::missing;
    if (opened != host::Opened::open) {
        problems->push_back({0, 0, "cannot read the scenario: " + why});
        return nullptr;
    }
    return load_text(text, host::folder_of(host::full_path(path)), device, problems);
}

std::string path_from(const std::string& folder, const std::string& path) {
    if (host::is_absolute(path)) return path;
    return folder + (folder.find('\\') != std::string::npos ? '\\' : '/') + path;
}

std::string describe(const std::string& file, const Problem& p) {
    std::string out = file;
    if (p.line) out += ":" + std::to_string(p.line) + ":" + std::to_string(p.column);
    out += ": " + p.message;
    if (!p.expression.empty()) {
        std::string shown = p.expression;
        for (char& c : shown) c = c == '\n' || c == '\r' || c == '\t' ? ' ' : c;
        out += "\n    " + shown;
        if (p.position >= 0) out += "\n    " + std::string(std::size_t(p.position), ' ') + "^";
    }
    return out;
}

}  // namespace scenario
