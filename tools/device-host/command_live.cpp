// live: the live blocks of the processes that use the scenario library.
// With no process id, a list of them; with one, its panel (the inputs as
// the host read them, the outputs and relays as it wrote them, calls per
// second), with keys to set its inputs by hand; with --once or --json one
// snapshot; with an action (set, release, reload), that action, for
// scripts.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "interface/export_names.h"
#include "interface/layout.h"
#include "live/place.h"
#include "live/panel_side.h"
#include "record/values.h"
#include "tools/device-host/commands.h"
#include "tools/device-host/output.h"
#include "tools/device-host/terminal.h"

namespace commands {

namespace {

using nlohmann::json;

// Shows and steers the live block of a running process. live_command picks the path: no words
// gives the list, a process id alone a snapshot or the interactive panel, and further words one
// action. Except for the list, each path starts with open_watched, which fills the Watched that
// the rest read; snapshot_json and lines turn its snapshot into output, while act and key_pressed
// send requests back through the same block. Inputs are one flat index throughout, the analog ones
// first and the binary ones after them.
struct LiveOptions {
    std::vector<std::string> words;  // PID, then an action and its arguments
    bool once = false, json = false, plain = false;
    double interval = 0.1;
};

// The border in the flat index: below it an input is analog, and index analog_count itself is
// binary 0.
constexpr int analog_count = af::analog_input_count;

std::string input_text(int input) {
    return input < analog_count ? "analog " + std::to_string(input) : "binary " + std::to_string(input - analog_count);
}

// The device's names, Windows-1252 in the block: for people, and for JSON.
std::string name_text(const std::string& windows_1252) { return output::plain(windows_1252); }
std::string name_utf8(const std::string& windows_1252) { return record::utf8_of(windows_1252); }

// The reference points into the snapshot, so it must not be kept beyond it or across the next
// take.
const std::string& input_name(const live::Snapshot& snapshot, int input) {
    return snapshot.names[input < analog_count ? live::analog_input_name + input
                                               : live::binary_input_name + input - analog_count];
}

// The index comes from the block, so one outside the table gives "?" instead of a read past its
// end.
std::string export_text(int e) { return e >= 0 && e < af::export_count ? af::export_names[e] : "?"; }

// A time of the block (microseconds since 1970) as UTC, to the second.
std::string utc_text(std::int64_t us) {
    // Whole seconds, the fraction dropped: 1500000 becomes 1, shown as 1970-01-01T00:00:01Z.
    const std::time_t seconds = std::time_t(us / 1000000);
    std::tm t{};
#ifdef _WIN32
    // Microsoft's gmtime_s takes the result first and the time second, the reverse of gmtime_r
    // below.
    gmtime_s(&t, &seconds);
#else
    gmtime_r(&seconds, &t);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t);
    return text;
}

std::string real_text(double value) { return record::real_text(value); }

// The file's name alone, for the list.
std::string base_name(const std::string& path) {
    // Both separators count on every platform: C:\a\host.exe and /a/host.exe both give host.exe. A
    // path without either is returned whole.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The block of a process, opened, and a snapshot of it.
struct Watched {
    // Must be set and not null before look, asked, act or panel is called, since they dereference
    // it unchecked.
    std::unique_ptr<live::Opened> opened;
    live::Snapshot now;
};

// Gives up after 50 tries 20 ms apart, about one second in all; why then holds what the last try
// left there.
bool look(Watched& watched, std::string* why) {
    for (int tries = 0; tries < 50; ++tries) {
        if (live::take(*watched.opened->block, &watched.now, why)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a library still starting, or very busy
    }
    return false;
}

// On failure the error has been printed and status set to 1, so the caller only returns it; on
// success status is left alone.
bool open_watched(const std::string& id, Watched* watched, int* status) {
    std::string why;
    watched->opened = live::open(id, &why);
    if (!watched->opened) {
        output::error(why);
        *status = 1;
        return false;
    }
    // Tested before look, so that an ended process is reported as such and not by whatever state
    // its block was left in. A process that ends later is handled by the panel, which keeps
    // running and says so.
    if (watched->opened->gone()) {
        output::error("process " + id + " has ended");
        *status = 1;
        return false;
    }
    if (!look(*watched, &why)) {
        output::error("the live block of process " + id + ": " + why);
        *status = 1;
        return false;
    }
    return true;
}

// ---- the list

int list(const LiveOptions& options) {
    std::string why;
    const std::vector<live::Entry> entries = live::list(&why);
    // An error does not end the listing: the entries that were found are still shown.
    if (!why.empty()) output::error(why);
    json out = json::array();
    std::vector<std::vector<std::string>> rows;
    for (const live::Entry& e : entries) {
        std::string ignored;
        Watched w;
        w.opened = live::open(e.id, &ignored);
        // One try only, unlike look, so a single busy process cannot hold up the list. Entries
        // that cannot be opened, have ended or give no snapshot are left out without a message.
        if (!w.opened || w.opened->gone() || !live::take(*w.opened->block, &w.now, &ignored)) continue;
        const live::Snapshot& s = w.now;
        const std::string scenario = s.state == live::ScenarioState::followed ? s.file
                                     : s.state == live::ScenarioState::none   ? "(none)"
                                                                              : "(refused) " + s.file;
        out.push_back({{"id", e.id}, {"pid", s.pid}, {"program", s.program}, {"library", s.library},
                       {"platform", live::name_of(s.platform)}, {"scenario", live::name_of(s.state)},
                       {"file", s.file}, {"calls", s.calls}, {"started", utc_text(s.started)}});
        rows.push_back({e.id, base_name(s.program), base_name(s.library), scenario, std::to_string(s.calls),
                        utc_text(s.started)});
    }
    // Comes before the test for no rows, so that a script gets an empty array and not a sentence.
    if (options.json) {
        output::line(out.dump());
        return 0;
    }
    if (rows.empty()) {
        output::line("no process of this user's publishes a live block");
        return 0;
    }
    // The order and number must match the cells pushed into rows above, because the width loop
    // indexes each row by the heading's position.
    const std::vector<std::string> heads = {"process", "program", "library", "scenario", "calls", "started"};
    std::vector<int> widths;
    for (std::size_t c = 0; c < heads.size(); ++c) {
        int width = output::width(heads[c]);
        for (const auto& row : rows) width = std::max(width, output::width(row[c]));
        // One more than the widest cell, which leaves a blank between columns: if "process" is the
        // widest at 7, the column takes 8.
        widths.push_back(width + 1);
    }
    const auto print = [&](const std::vector<std::string>& row) {
        std::string line;
        // The last cell is not padded, so lines do not end in blanks.
        for (std::size_t c = 0; c < row.size(); ++c) line += c + 1 < row.size() ? output::padded(row[c], widths[c]) : row[c];
        output::line(line);
    };
    print(heads);
    for (const auto& row : rows) print(row);
    return 0;
}

// ---- a snapshot, as text and as JSON

json reading_json(const live::Read& r, bool integer) {
    // Null stands for an input the host has not read through this kind of call, which keeps it
    // apart from a reading of 0.
    if (!r.seen) return nullptr;
    json value = integer ? json(r.integer) : json(r.real);
    // JSON has no infinity or NaN, and the library would write them as null, the same as never
    // read; they go out as text instead.
    if (!integer && !std::isfinite(r.real)) value = real_text(r.real);
    return {{"call", r.call}, {"export", export_text(r.exported)}, {"source", live::name_of(r.source)}, {"value", value}};
}

json change_json(std::uint64_t call, int input, live::Mode mode, double value) {
    json c = {{"call", call}, {"input", input_text(input)}, {"mode", live::name_of(mode)}};
    // Only these two modes have a value to tell; for absent and released the key is left out, so
    // that no reader takes a leftover number for a setting.
    if (mode == live::Mode::value || mode == live::Mode::stuck) c["value"] = value;
    return c;
}

json snapshot_json(const live::Snapshot& snapshot, bool gone) {
    json inputs = json::array();
    for (int i = 0; i < live::input_count; ++i) {
        const live::InputNow& in = snapshot.inputs[i];
        json hand = {{"mode", live::name_of(in.mode)}, {"since", in.since}};
        if (in.mode == live::Mode::value || in.mode == live::Mode::stuck) hand["value"] = in.value;
        // A binary input has no real reading, so its "real" is null whatever the host has done;
        // for an analog input null there means not read yet.
        inputs.push_back({{"input", input_text(i)}, {"name", name_utf8(input_name(snapshot, i))},
                          {"real", i < analog_count ? reading_json(in.real, false) : json(nullptr)},
                          {"integer", reading_json(in.integer, true)}, {"hand", hand}});
    }
    json relays = json::array();
    for (int r = 0; r < af::relay_count; ++r)
        relays.push_back({{"relay", r},
                          {"name", name_utf8(snapshot.names[live::relay_name + r])},
                          {"on", snapshot.relays[r]},
                          {"changed", snapshot.relay_changed[r]}});
    json last = json::array();
    for (const live::CallNow& c : snapshot.last) {
        json call = {{"call", c.call}, {"export", export_text(c.exported)}};
        // A write counts only with a channel of 0 or more; a negative one means there is no output
        // to name, and then the value is left out as well.
        if (c.read || (c.wrote && c.channel >= 0)) call["channel"] = c.channel;
        if (c.has_value && (c.read || c.channel >= 0)) call["value"] = c.value;
        if (c.read) call["source"] = live::name_of(c.source);
        last.push_back(call);
    }
    // All the changes the snapshot holds are given here, where the text panel shows only the last
    // five.
    json changes = json::array();
    for (const live::ChangeNow& c : snapshot.changes) changes.push_back(change_json(c.call, c.input, c.mode, c.value));
    // Stays null until the scenario has been read again at least once, since before that there is
    // no call or result to give.
    json reload = nullptr;
    if (snapshot.reloads)
        reload = {{"call", snapshot.reload_call},
                  {"result", snapshot.reload_result == live::ReloadResult::read ? "read" : "kept"}};
    return {{"pid", snapshot.pid}, {"program", snapshot.program}, {"library", snapshot.library},
            {"platform", live::name_of(snapshot.platform)}, {"started", utc_text(snapshot.started)},
            {"title", name_utf8(snapshot.title)}, {"gone", gone},
            {"scenario", {{"state", live::name_of(snapshot.state)}, {"file", snapshot.file},
                          {"message", snapshot.message}, {"reloads", snapshot.reloads}, {"reload", reload}}},
            {"calls", snapshot.calls},
            {"analog_output", {{"name", name_utf8(snapshot.names[live::analog_output_name])}, {"integer", snapshot.sa},
                               {"real", snapshot.sad}, {"integer_changed", snapshot.sa_changed},
                               {"real_changed", snapshot.sad_changed}}},
            {"relays", relays}, {"inputs", inputs}, {"last_calls", last}, {"changes", changes}};
}

// Gives the value with its origin, as in 12 (#340 NAME, SOURCE), where 340 is the number of the
// call that read it. A dash means not read yet.
std::string reading_text(const live::Read& r, bool integer) {
    if (!r.seen) return "-";
    return (integer ? std::to_string(r.integer) : real_text(r.real)) + " (#" + std::to_string(r.call) + " " +
           export_text(r.exported) + ", " + live::name_of(r.source) + ")";
}

std::string hand_text(const live::InputNow& in) {
    // There is no default case, so a compiler can warn when a mode is added; a value outside the
    // enumeration reaches the empty return at the end. The leading blanks set the text off from
    // the reading it is appended to.
    switch (in.mode) {
        case live::Mode::released: return "";
        case live::Mode::value: return "   BY HAND " + real_text(in.value) + " since #" + std::to_string(in.since);
        case live::Mode::absent: return "   BY HAND absent since #" + std::to_string(in.since);
        case live::Mode::stuck: return "   BY HAND stuck at " + real_text(in.value) + " since #" + std::to_string(in.since);
    }
    return "";
}

// What the panel shows, and what the keys have chosen and typed.
struct Keys {
    // An index into the flat list of inputs, kept in range by the modulo in key_pressed.
    int chosen = 0;
    std::string typed;
    std::string said;  // the last action's outcome
};

// Without keys this is the one-time print: no rate, no marks and no help for the keys. The panel
// compares the result with what it last drew, so anything that changes on each call of this
// function would make it redraw each time.
std::vector<std::string> lines(const live::Snapshot& snapshot, bool gone, double per_second, const Keys* keys) {
    std::vector<std::string> out;
    out.push_back("process " + std::to_string(snapshot.pid) + "  " + snapshot.program +
                  (gone ? "   THE HOST HAS ENDED" : ""));
    out.push_back("library " + snapshot.library + " (" + live::name_of(snapshot.platform) + "), started " +
                  utc_text(snapshot.started));
    out.push_back("scenario: " + std::string(live::name_of(snapshot.state)) +
                  (snapshot.file.empty() ? "" : " " + snapshot.file) +
                  (snapshot.reloads ? ", read again " + std::to_string(snapshot.reloads) + " time(s), last at #" +
                                   std::to_string(snapshot.reload_call) +
                                   (snapshot.reload_result == live::ReloadResult::kept
                                        ? " (problems: the running one kept)"
                                        : "")
                             : ""));
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.0f", per_second);
    out.push_back("calls " + std::to_string(snapshot.calls) + (keys ? std::string(", ") + rate + " per second" : ""));
    out.push_back("");
    out.push_back("analog output 0   integer " + std::to_string(snapshot.sa) + " (#" +
                  std::to_string(snapshot.sa_changed) + "), real " + real_text(snapshot.sad) + " (#" +
                  std::to_string(snapshot.sad_changed) + ")");
    std::string relays = "relays           ";
    // "ON " has a trailing blank to be as wide as "off", so the relays to its right do not move
    // when one switches.
    for (int r = 0; r < af::relay_count; ++r)
        relays += " relay " + std::to_string(r) + ": " + (snapshot.relays[r] ? "ON " : "off");
    out.push_back(relays);
    out.push_back("");
    for (int i = 0; i < live::input_count; ++i) {
        const live::InputNow& in = snapshot.inputs[i];
        const std::string mark = keys ? (keys->chosen == i ? "> " : "  ") : "";
        // "analog 0" and "binary 0" are 8 wide, so 9 leaves one blank before the name.
        std::string line = mark + output::padded(input_text(i), 9) +
                           output::padded(name_text(input_name(snapshot, i)), 21);
        if (i < analog_count) line += "real " + reading_text(in.real, false) + "  integer " + reading_text(in.integer, true);
        else line += reading_text(in.integer, true);
        out.push_back(line + hand_text(in));
    }
    out.push_back("");
    out.push_back("last calls");
    // At most the first eight, and fewer when the snapshot holds fewer.
    for (std::size_t k = 0; k < std::min<std::size_t>(snapshot.last.size(), 8); ++k) {
        const live::CallNow& c = snapshot.last[k];
        std::string line = "  #" + std::to_string(c.call) + " " + export_text(c.exported);
        if (c.read)
            line += "(" + std::to_string(c.channel) + ")" + (c.has_value ? " -> " + real_text(c.value) : "") + " (" +
                    live::name_of(c.source) + ")";
        else if (c.wrote && c.channel >= 0) line += ": output " + std::to_string(c.channel) + " now " + real_text(c.value);
        out.push_back(line);
    }
    if (!snapshot.changes.empty()) {
        out.push_back("");
        out.push_back("set by hand (a record made meanwhile differs from the scenario at these calls)");
        // Skips all but the last five: with 7 changes first is 2 and the entries 2 to 6 are shown.
        // The size test keeps the unsigned subtraction from wrapping when there are fewer than
        // five.
        const std::size_t first = snapshot.changes.size() > 5 ? snapshot.changes.size() - 5 : 0;
        for (std::size_t k = first; k < snapshot.changes.size(); ++k) {
            const live::ChangeNow& c = snapshot.changes[k];
            out.push_back("  #" + std::to_string(c.call) + " " + input_text(c.input) + " " + live::name_of(c.mode) +
                          (c.mode == live::Mode::value || c.mode == live::Mode::stuck ? " " + real_text(c.value) : ""));
        }
    }
    if (keys) {
        out.push_back("");
        out.push_back("value: " + keys->typed + "_");
        // Added even when empty, so the help below it stays in place when a message appears.
        out.push_back(keys->said);
        out.push_back("Tab next input, a number then Enter sets it, a absent, s stuck, r release, R release all,");
        out.push_back("l read the scenario again, q leaves");
    }
    return out;
}

// ---- actions

// An input named on the command line: "analog 1", "binary 0".
bool input_of(const std::string& kind, const std::string& number, int* input, std::string* why) {
    // 0 marks an unknown kind, which is refused before the number is looked at.
    const int count = kind == "analog" ? analog_count : kind == "binary" ? af::binary_input_count : 0;
    if (!count) {
        *why = "'" + kind + "' is not an input: analog or binary";
        return false;
    }
    char* end = nullptr;
    const long n = std::strtol(number.c_str(), &end, 10);
    // The whole word must be a number, so "1x" is refused. One too large for long comes back as
    // the largest long and fails the range test, so the conversion to int below loses nothing.
    if (number.empty() || *end || n < 0 || n >= count) {
        *why = "there is no " + kind + " input " + number + " (the device has " + kind + " inputs 0 to " +
               std::to_string(count - 1) + ")";
        return false;
    }
    *input = (kind == "binary" ? analog_count : 0) + int(n);
    return true;
}

// The number is written to value even when it is then refused, so callers must go by the return
// value.
bool value_of(const std::string& text, int input, double* value, std::string* why) {
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan" and turns 1e999 into infinity; isfinite refuses all three.
    if (text.empty() || *end || !std::isfinite(*value)) {
        *why = "'" + text + "' is not a value: a number, absent or stuck";
        return false;
    }
    // Tests the number, not its spelling, so "1.0" is as good as "1" for a binary input.
    if (input >= analog_count && *value != 0 && *value != 1) {
        *why = "a binary input is 0 or 1, not " + text;
        return false;
    }
    return true;
}

int asked(Watched& watched, const std::vector<live::Ask>& asks, const std::string& what, bool as_json) {
    std::uint32_t change = 0;
    std::string why;
    // Taken before the request goes out. The host does not wait, so it may have made further calls
    // by the time the change takes effect.
    const std::uint64_t at = live::newest_call(*watched.opened->block);
    if (!live::ask(*watched.opened->block, live::this_process(), asks, &change, &why)) {
        output::error(why);
        return 1;
    }
    if (as_json) output::line(json{{"asked", what}, {"call", at}, {"change", change}}.dump());
    else output::line(what + " at call " + std::to_string(at) + ": in effect from the host's next read");
    return 0;
}

// Needs at least two words, the process and the action, which live_command has tested. The number
// of words is part of each match, so an action with too few or too many falls through to the usage
// message. Status 1 means an unknown input or a refused request, 2 a bad value or action.
int act(Watched& watched, const std::vector<std::string>& words, bool as_json) {
    std::string why;
    const std::string& action = words[1];
    if (action == "set" && words.size() == 5) {
        live::Ask a{0, live::Mode::value, 0};
        if (!input_of(words[2], words[3], &a.input, &why)) {
            output::error(why);
            return 1;
        }
        // The two words are tried before value_of, which would refuse them as not being numbers.
        if (words[4] == "absent") a.mode = live::Mode::absent;
        else if (words[4] == "stuck") a.mode = live::Mode::stuck;
        else if (!value_of(words[4], a.input, &a.value, &why)) {
            output::error(why);
            return 2;
        }
        return asked(watched, {a}, input_text(a.input) + " set " +
                     (a.mode == live::Mode::value ? "to " + words[4] : words[4]), as_json);
    }
    if (action == "release" && words.size() == 3 && words[2] == "all") {
        std::vector<live::Ask> asks;
        // Asks only for the inputs that the snapshot taken on opening shows as set by hand, so the
        // list may be empty.
        for (int i = 0; i < live::input_count; ++i)
            if (watched.now.inputs[i].mode != live::Mode::released) asks.push_back({i, live::Mode::released, 0});
        return asked(watched, asks, "every input released", as_json);
    }
    if (action == "release" && words.size() == 4) {
        live::Ask a{0, live::Mode::released, 0};
        if (!input_of(words[2], words[3], &a.input, &why)) {
            output::error(why);
            return 1;
        }
        return asked(watched, {a}, input_text(a.input) + " released", as_json);
    }
    if (action == "reload" && words.size() == 2) {
        std::uint32_t request = 0;
        const std::uint64_t at = live::newest_call(*watched.opened->block);
        if (!live::ask_reload(*watched.opened->block, live::this_process(), &request, &why)) {
            output::error(why);
            return 1;
        }
        output::line("the scenario read again from the host's next read after call " + std::to_string(at));
        return 0;
    }
    output::error("the actions are: set analog|binary N VALUE|absent|stuck, release analog|binary N, release all, "
                  "reload");
    return 2;
}

// ---- the panel

// What a key does in the panel.
void key_pressed(Watched& watched, Keys& k, int key) {
    std::string why;
    std::uint32_t change = 0;
    // Acts on the chosen input and leaves the outcome in said, to be drawn on the next pass. The
    // call number is that of the last snapshot, so it can lag a little behind the host.
    const auto ask = [&](live::Mode mode, double value, const std::string& what) {
        k.said = live::ask(*watched.opened->block, live::this_process(), {{k.chosen, mode, value}}, &change, &why)
                     ? input_text(k.chosen) + " " + what + " at call " + std::to_string(watched.now.calls)
                     : why;
    };
    // What was typed was meant for the input being left, so it is dropped and cannot be sent to
    // the next one.
    if (key == '\t') k.chosen = (k.chosen + 1) % live::input_count, k.typed.clear();
    else if ((key >= '0' && key <= '9') || key == '.' || key == '-' || key == 'e') k.typed += char(key);
    else if ((key == 8 || key == 127) && !k.typed.empty()) k.typed.pop_back();
    else if ((key == '\r' || key == '\n') && !k.typed.empty()) {
        double value = 0;
        if (value_of(k.typed, k.chosen, &value, &why)) ask(live::Mode::value, value, "set to " + k.typed);
        else k.said = why;
        // Cleared after a refusal too; the reason stays visible in said.
        k.typed.clear();
    } else if (key == 'a') ask(live::Mode::absent, 0, "set absent");
    else if (key == 's') ask(live::Mode::stuck, 0, "stuck");
    else if (key == 'r') ask(live::Mode::released, 0, "released");
    else if (key == 'R') {
        std::vector<live::Ask> asks;
        // Goes over all inputs without looking at their mode, so one set since the last snapshot
        // is released as well.
        for (int i = 0; i < live::input_count; ++i) asks.push_back({i, live::Mode::released, 0});
        k.said = live::ask(*watched.opened->block, live::this_process(), asks, &change,
                           &why) ? "every input released" : why;
    } else if (key == 'l') {
        std::uint32_t request = 0;
        k.said = live::ask_reload(*watched.opened->block, live::this_process(), &request, &why)
                     ? "the scenario read again from the host's next read"
                     : why;
    }
}

int panel(Watched& watched, const LiveOptions& options) {
    const bool sequences = terminal::enter(!options.plain);
    // Switches to the alternate screen and hides the cursor, so the user's earlier output is back
    // when the panel ends. The write after the loop undoes both, so the loop must be left by break
    // or its condition, not by return.
    if (sequences) output::write("\x1b[?1049h\x1b[?25l");
    Keys keys;
    std::vector<std::string> drawn;
    auto last_time = std::chrono::steady_clock::now();
    std::uint64_t last_calls = watched.now.calls;
    double per_second = 0;
    while (!terminal::interrupted()) {
        std::string why;
        // A failed take is not reported; the next pass tries again.
        live::take(*watched.opened->block, &watched.now, &why);
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - last_time).count();
        // The rate is renewed once at least a second has passed, and divided by the time really
        // taken: 250 calls in 1.25 seconds give 200. It reads 0 until the first second is over.
        if (seconds >= 1) {
            per_second = double(watched.now.calls - last_calls) / seconds;
            last_calls = watched.now.calls;
            last_time = now;
        }
        const std::vector<std::string> shown = lines(watched.now, watched.opened->gone(), per_second, &keys);
        // Draws only on a change, which with --plain also keeps equal panels from piling up below
        // each other.
        if (shown != drawn) {
            // Goes to the top left and writes over the old panel instead of clearing it first,
            // which would flicker.
            std::string screen = sequences ? "\x1b[H" : "\n";
            const int width = terminal::width();
            for (const std::string& line : shown) {
                // Cut to the terminal's width, as a longer line would wrap and push those below it
                // out of place.
                const std::string cut = sequences ? output::fitted(line, width) : line;
                // The blanks wipe what a longer line left behind: at width 80 a line of 60 gets
                // 20. Without the max, a negative difference would become a huge count when made
                // unsigned. The carriage return is there for a terminal that does not add one to a
                // newline itself.
                screen += cut + (sequences ? std::string(std::size_t(std::max(width - output::width(cut), 0)), ' ') + "\r\n"
                                           : "\n");
            }
            // Clears below the last line, where a taller panel may have left its end.
            output::write(screen + (sequences ? "\x1b[J" : ""));
            output::failed();  // flushes
            drawn = shown;
        }
        // This wait sets the pace of the loop: without a key, the block is looked at again after
        // the interval.
        const int key = terminal::key(options.interval);
        // 3 is Ctrl-C when the terminal delivers it as a character; when it comes as a signal, the
        // loop's condition sees it.
        if (key == 'q' || key == 'Q' || key == 3) break;
        if (key) key_pressed(watched, keys, key);
    }
    if (sequences) output::write("\x1b[?25h\x1b[?1049l");
    terminal::leave();
    return 0;
}

int live_command(const LiveOptions& options) {
    if (options.words.empty()) return list(options);
    Watched w;
    int status = 0;
    if (!open_watched(options.words[0], &w, &status)) return status;
    // Tested before --json and --once, so with an action --json shapes the action's output and
    // does not ask for a snapshot.
    if (options.words.size() > 1) return act(w, options.words, options.json);
    if (options.json) {
        output::line(snapshot_json(w.now, w.opened->gone()).dump());
        return 0;
    }
    // With output that is not a terminal the panel is printed once, so a pipe or a file gets plain
    // text that ends. The rate is passed as 0 because one snapshot cannot give one, and without
    // keys it is not shown.
    if (options.once || !terminal::is_terminal()) {
        for (const std::string& line : lines(w.now, w.opened->gone(), 0, nullptr)) output::line(line);
        return 0;
    }
    return panel(w, options);
}

}  // namespace

void add_live(CLI::App& app, int* status) {
    CLI::App* command = app.add_subcommand(
        "live", "with no PID, lists the processes of this user's that publish a live block (those using the "
                "scenario library); with a PID, shows its panel: the inputs as the host read them, the outputs "
                "and relays as it wrote them, calls per second, and keys to set an input by hand, make it "
                "absent, hold it stuck and release it; q or Ctrl-C leaves.  Without a terminal, or with "
                "--once, it prints the panel once as text.  An ACTION does one thing and ends: set analog|binary "
                "N VALUE|absent|stuck, release analog|binary N, release all, reload (the scenario file read "
                "again)");
    // Static, as the parser holds references to these fields and the callback reads them after
    // this function has returned.
    static LiveOptions options;
    command->add_flag("--once", options.once, "print the panel once as text and end");
    command->add_flag("--json", options.json, "print the list, the snapshot or the action's outcome as JSON");
    command->add_flag("--plain", options.plain, "print the panel again below itself each time it changes");
    // Zero and negative numbers are refused, since the panel waits this long for a key on each
    // pass and would otherwise spin.
    command->add_option("--interval", options.interval, "seconds between looks at the block (default 0.1)")
        ->check(CLI::PositiveNumber);
    // Takes any number of words without judging them; live_command and act decide what they mean.
    command->add_option("PID ACTION", options.words, "the process, then an action and its arguments");
    command->callback([status] { *status = live_command(options); });
}

}  // namespace commands
