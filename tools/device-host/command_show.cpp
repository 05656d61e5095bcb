// show: the device as a host sees it, every channel of every group.
#include <algorithm>
#include <vector>

#include "interface/export_names.h"
#include "record/values.h"
#include "tools/device-host/commands.h"
#include "tools/device-host/output.h"

namespace commands {

namespace {

// The groups as show prints them, each with the operations whose values
// it shows: an input's reads, an output's read-backs.
struct ShownGroup {
    // The title heads the group's block in the text output, while key becomes the "group" value in
    // the JSON document. Keys are written there without escaping, so they must stay free of quotes
    // and backslashes.
    const char* title;
    const char* key;
    // Matched by address against the group of each entry in af::operations, so this must point at
    // the af object itself; a copy with equal contents would match nothing.
    const af::Group* group;
    af::Role values;
};

// The order here is the order of the output. show pushes one channel list per entry, and
// text_lines and json_document pair all[i] with groups[i] by position.
const ShownGroup groups[] = {
    {"Analog inputs", "analog_inputs", &af::analog_inputs, af::Role::read},
    {"Analog output (read back)", "analog_output", &af::analog_outputs, af::Role::read_back},
    {"Binary inputs", "binary_inputs", &af::binary_inputs, af::Role::read},
    {"Relays (read back)", "relays", &af::relays, af::Role::read_back},
};

// Every form that names a channel of the group, in the table's order.
std::vector<const af::Operation*> name_operations(const ShownGroup& g) {
    std::vector<const af::Operation*> found;
    for (const af::Operation& op : af::operations)
        if (op.group == g.group && op.role == af::Role::name) found.push_back(&op);
    return found;
}

// The group's value in its integer form, and in the first form that
// answers a real (null for none).
const af::Operation* integer_operation(const ShownGroup& g) {
    // The first match in table order wins. A group without such an operation gives null, which
    // callers test before they ask or print, since ask dereferences its operation.
    for (const af::Operation& op : af::operations)
        if (op.group == g.group && op.role == g.values && op.form == af::Form::integer) return &op;
    return nullptr;
}
const af::Operation* real_operation(const ShownGroup& g) {
    // Chosen by the kind of the result, not by the form, so where several forms answer a REAL only
    // the earliest in the table is called and shown.
    for (const af::Operation& op : af::operations)
        if (op.group == g.group && op.role == g.values && op.result == af::Kind::REAL) return &op;
    return nullptr;
}

// Channels are found as a host finds them: by asking for names until no
// form names the next one.
constexpr int most_channels = 1000;

// What ask gathers over all groups and the two device texts. show reads it at the end to decide
// what to report and which exit status to return.
struct Shown {
    probe::Session& session;
    std::vector<std::string> missing;   // names show needed and the library lacks
    std::vector<std::string> failures;  // calls that crashed, hung or returned nothing readable
    // Calls that gave a result. Zero here together with no failures means that every name asked
    // for was missing, which show reports as a library without the device interface.
    int found = 0;
};

// The stdcall name of `op` called with channel n in the kind its first
// argument takes; false, noted, when the call gave nothing.
bool ask(Shown& s, const af::Operation* op, int channel, probe::Outcome* result) {
    const std::string name = af::export_names[af::export_of(*op, true)];
    const std::string text = std::to_string(channel);
    // The channel is given as integer, double and text at once, so 3 becomes 3, 3.0 and "3", and
    // op->first says which one counts. The text lives in a named local because the argument keeps
    // only a pointer to it during the call.
    const af::HostValue args[2] = {{op->first, channel, double(channel), text.c_str()}, {}};
    probe::Outcome out = probe::call(s.session, name, args);
    if (out.status == probe::Status::missing) {
        // The same operation is asked for channel after channel, so a missing name is listed once,
        // while failures get an entry for each failed call with its channel number.
        if (std::find(s.missing.begin(), s.missing.end(), name) == s.missing.end()) s.missing.push_back(name);
        return false;
    }
    if (out.status != probe::Status::ok) {
        s.failures.push_back(name + " " + std::to_string(channel) + ": " +
                             (out.status == probe::Status::bad_text ? "returned a text pointer to nothing readable"
                                                                    : out.what));
        return false;
    }
    // An answer with empty text counts too: a library that exports the names but names no channel
    // is still recognised as one with the interface.
    ++s.found;
    *result = std::move(out);
    return true;
}

// The first member of each pair is the op->name pointer of the table entry asked. value_of
// compares these pointers, not their letters, so they must keep coming from af::operations.
struct Channel {
    int number;
    std::vector<std::pair<const char*, std::string>> names;   // op, name
    std::vector<std::pair<const char*, af::HostValue>> values;  // op, value
};

std::vector<Channel> channels_of(Shown& s, const ShownGroup& g) {
    std::vector<Channel> channels;
    // Numbers run from 0 to 999 at most. The limit ends the loop for a library that returns a name
    // for any number it is given.
    for (int n = 0; n < most_channels; ++n) {
        Channel c{n, {}, {}};
        bool named = false;
        for (const af::Operation* op : name_operations(g)) {
            probe::Outcome out;
            if (ask(s, op, n, &out)) {
                // Tested before the next line moves the text away. One form with a non-empty name
                // is enough, so a failing or empty form beside it does not end the search.
                named = named || !out.text.empty();
                c.names.emplace_back(op->name, std::move(out.text));
            }
        }
        // Leaving before the values are read means that only named channels are asked for values.
        // The unnamed channel is dropped, but failures noted while asking for its names stay in
        // the list.
        if (!named) break;
        for (const af::Operation* op : {integer_operation(g), real_operation(g)}) {
            probe::Outcome out;
            // A value that could not be had is left out: the table then shows "-" for it, and the
            // JSON document has no member for it.
            if (op && ask(s, op, n, &out)) c.values.emplace_back(op->name, out.value);
        }
        channels.push_back(std::move(c));
    }
    return channels;
}

// The distinct names a channel has, in the order of its forms.
std::string names_of(const Channel& c) {
    // Forms that answer "A", "", "A" and "B" give "A / B". Names are compared as the library
    // returned them, before output::plain changes them for printing.
    std::vector<std::string> distinct;
    for (const auto& [op, name] : c.names)
        if (!name.empty() && std::find(distinct.begin(), distinct.end(), name) == distinct.end())
            distinct.push_back(name);
    std::string joined;
    for (const std::string& name : distinct) joined += (joined.empty() ? "" : " / ") + output::plain(name);
    return joined;
}

std::string value_of(const Channel& c, const af::Operation* op) {
    for (const auto& [o, v] : c.values)
        if (op && o == op->name) return output::shown(v);
    // "-" marks a form that exists but gave no value for this channel; a group without the form
    // gets an empty cell.
    return op ? "-" : "";
}

using output::padded;
using output::width;

std::string text_lines(const std::string& title, const std::string& detail,
                       const std::vector<std::vector<Channel>>& all) {
    std::string out = output::plain(title) + "\n" + output::plain(detail) + "\n";
    for (std::size_t i = 0; i < std::size(groups); ++i) {
        const ShownGroup& g = groups[i];
        const af::Operation *integer = integer_operation(g), *real = real_operation(g);
        // Six is the heading "name" and a gap of two. A longest name of 20 columns widens the
        // column to 22.
        int name_width = 6;
        for (const Channel& c : all[i]) name_width = std::max(name_width, width(names_of(c)) + 2);
        out += "\n" + std::string(g.title) + "\n  " + padded("channel", 9) + padded("name", name_width) +
               (real ? padded("integer", 10) + "real" : "integer") + "\n";
        for (const Channel& c : all[i]) {
            // Trailing spaces are trimmed below. The loop needs no test for an empty row, because
            // the channel number stops it at the latest.
            std::string row = "  " + padded(std::to_string(c.number), 9) + padded(names_of(c), name_width) +
                              padded(value_of(c, integer), 10) + value_of(c, real);
            while (row.back() == ' ') row.pop_back();
            out += row + "\n";
        }
    }
    out.pop_back();
    return out;
}

std::string json_document(const std::string& path, const std::string& title, const std::string& detail,
                          const std::vector<std::vector<Channel>>& all, const Shown& s) {
    std::string out = "{\"library\":";
    record::append_utf8(out, path);
    out += ",\"title\":";
    record::append_text(out, title);
    out += ",\"detail\":";
    record::append_text(out, detail);
    out += ",\"groups\":[";
    for (std::size_t i = 0; i < std::size(groups); ++i) {
        out += std::string(i ? "," : "") + "{\"group\":\"" + groups[i].key + "\",\"channels\":[";
        for (std::size_t k = 0; k < all[i].size(); ++k) {
            const Channel& c = all[i][k];
            out += std::string(k ? "," : "") + "{\"channel\":" + std::to_string(c.number) + ",\"names\":{";
            for (std::size_t n = 0; n < c.names.size(); ++n) {
                // Unlike the table, the document keeps each form's name under its operation, with
                // repeated and empty names included.
                out += std::string(n ? "," : "") + "\"" + c.names[n].first + "\":";
                record::append_text(out, c.names[n].second);
            }
            out += "},\"values\":{";
            for (std::size_t n = 0; n < c.values.size(); ++n)
                out += std::string(n ? "," : "") + "\"" + c.values[n].first + "\":" + output::json(c.values[n].second);
            out += "}}";
        }
        out += "]}";
    }
    out += "],\"missing\":";
    record::append_utf8_array(out, s.missing);
    out += ",\"failures\":";
    record::append_utf8_array(out, s.failures);
    return out + "}";
}

int show(const LibraryOptions& options) {
    probe::Session session;
    host::BinaryImage image;
    if (!open_library(options, &session, &image)) return 1;
    Shown s{session, {}, {}, 0};
    probe::Outcome title, detail;
    // The result of ask is not needed here: on failure the outcome keeps its empty text, and the
    // reason is already noted in s.
    ask(s, af::find_operation("titre"), 0, &title);
    ask(s, af::find_operation("detail"), 0, &detail);
    std::vector<std::vector<Channel>> all;
    for (const ShownGroup& g : groups) all.push_back(channels_of(s, g));
    probe::close_session(session);
    if (s.found == 0 && s.failures.empty()) {
        output::error(options.path + " does not export the device interface: none of the names show asks for");
        return 1;
    }
    const std::string &t = title.text, &d = detail.text;
    output::line(options.json ? json_document(session.path, t, d, all, s) : text_lines(t, d, all));
    if (!s.missing.empty()) {
        std::string names;
        for (const std::string& m : s.missing) names += " " + m;
        output::error("note: the library lacks" + names + "; 'device-host check' tells more");
    }
    for (const std::string& f : s.failures) output::error(f);
    // Missing names alone leave the status at 0 and are only noted; a failed call makes it 1.
    return s.failures.empty() ? 0 : 1;
}

}  // namespace

void add_show(CLI::App& app, int* status) {
    CLI::App* command = app.add_subcommand(
        "show", "the title and description, then every channel of every group: its number, its name in "
                "every form that names it, and its values in the integer and real forms (for outputs, "
                "the read-back)");
    // Static because the parser fills it and the callback reads it after add_show has returned.
    static LibraryOptions options;
    add_library_options(*command, &options);
    command->callback([status] { *status = show(options); });
}

}  // namespace commands
