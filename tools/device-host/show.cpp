// show: the device as a host sees it, every channel of every group.
#include <algorithm>
#include <vector>

#include "interface/operations.h"
#include "record/values.h"
#include "tools/device-host/commands.h"
#include "tools/device-host/output.h"

namespace commands {

namespace {

struct Group {
    const char* title;
    const char* key;
    std::vector<const char*> name_ops;  // every form that names the channel
    const char* integer_op;             // the integer form, or the read-back for an output
    const char* real_op;                // the real form or its read-back; null for none
};

// The order here is the order of the output, and the lists show collects are matched to these
// groups by position.
const Group groups[] = {
    {"Analog inputs", "analog_inputs", {"nea", "nead", "neadouble", "neadstr"}, "ea", "ead"},
    {"Analog output (read back)", "analog_output", {"nsa", "nsad", "nsadouble", "nsadstr"}, "rsa", "rsad"},
    {"Binary inputs", "binary_inputs", {"neb", "nebdouble", "nebstr"}, "eb", "ebdouble"},
    {"Relays (read back)", "relays", {"nsb", "nsbdouble", "nsbstr"}, "rsb", nullptr},
};

// Channels are found as a host finds them: by asking for names until no
// form names the next one.
constexpr int most_channels = 1000;

// What all the calls of one show share: ask adds to it, and show decides from it what to report
// and which status to give.
struct Shown {
    probe::Session& session;
    std::vector<std::string> missing;   // names show needed and the library lacks
    std::vector<std::string> failures;  // calls that crashed, hung or returned nothing readable
    int found = 0;
};

// The stdcall name of `op` called with channel n in the kind its first
// argument takes; false, noted, when the call gave nothing.
bool ask(Shown& s, const char* op_name, int channel, probe::Outcome* result) {
    // The operation is used without a test, so `op_name` must be one that find_operation knows.
    const af::Operation* op = af::find_operation(op_name);
    const std::string name = std::string("std") + op_name;
    const std::string text = std::to_string(channel);
    // The channel is filled in as an integer, a real and a text together, and the kind says which
    // one counts: channel 12 is 12, 12.0 and "12". The text points into `text`, which has to live
    // until the call is over.
    const af::Value args[2] = {{op->first, channel, double(channel), text.c_str()}, {}};
    probe::Outcome out = probe::call(s.session, name, args);
    if (out.status == probe::Status::missing) {
        // A missing form is asked for again at each channel, so it is noted once: with eight named
        // channels it is asked nine times. Failures below are kept one by one, as each names its
        // channel.
        if (std::find(s.missing.begin(), s.missing.end(), name) == s.missing.end()) s.missing.push_back(name);
        return false;
    }
    if (out.status != probe::Status::ok) {
        s.failures.push_back(name + " " + std::to_string(channel) + ": " +
                             (out.status == probe::Status::bad_text ? "returned a text pointer to nothing readable"
                                                                    : out.what));
        return false;
    }
    // Counts calls that returned something usable, even an empty name; show reads a zero as a
    // library of another kind.
    ++s.found;
    *result = std::move(out);
    return true;
}

// Only forms that answered have an entry, so a missing or failed one is absent from these lists,
// while an empty name is present.
struct Channel {
    int number;
    std::vector<std::pair<const char*, std::string>> names;   // op, name
    std::vector<std::pair<const char*, af::Value>> values;  // op, value
};

// Asks every name form of a channel first and the values only if one of them gave a name. With
// names at 0, 1 and 2 and none at 3, it returns three channels and never asks for a value of 3. A
// gap ends the list, even if later channels have names.
std::vector<Channel> channels_of(Shown& s, const Group& g) {
    std::vector<Channel> channels;
    // The limit ends the search in a library that has a name for every number.
    for (int n = 0; n < most_channels; ++n) {
        Channel c{n, {}, {}};
        bool named = false;
        for (const char* op : g.name_ops) {
            probe::Outcome out;
            if (ask(s, op, n, &out)) {
                // Tested before the next line moves the text away. One form with a name is enough,
                // so a library lacking some forms still has its channels listed.
                named = named || !out.text.empty();
                c.names.emplace_back(op, std::move(out.text));
            }
        }
        if (!named) break;
        // The real form is null for a group without one and is passed over.
        for (const char* op : {g.integer_op, g.real_op}) {
            probe::Outcome out;
            if (op && ask(s, op, n, &out)) c.values.emplace_back(op, out.value);
        }
        channels.push_back(std::move(c));
    }
    return channels;
}

// The distinct names a channel has, in the order of its forms.
std::string names_of(const Channel& c) {
    // Forms that agree are shown once and empty ones left out: "Pot", "Pot", "" and "Pot 1" give
    // "Pot / Pot 1".
    std::vector<std::string> distinct;
    for (const auto& [op, name] : c.names)
        if (!name.empty() && std::find(distinct.begin(), distinct.end(), name) == distinct.end())
            distinct.push_back(name);
    std::string joined;
    for (const std::string& name : distinct) joined += (joined.empty() ? "" : " / ") + output::plain(name);
    return joined;
}

// A form that gave no value shows as "-", a form the group does not have as nothing. The names are
// compared as pointers, not as text, which works because the channel's values keep the very
// pointers of its group: `op` must come from that same group.
std::string value_of(const Channel& c, const char* op) {
    for (const auto& [o, v] : c.values)
        if (op && o == op) return output::shown(v);
    return op ? "-" : "";
}

using output::padded;
using output::width;

std::string text_lines(const std::string& title, const std::string& detail,
                       const std::vector<std::vector<Channel>>& all) {
    std::string out = output::plain(title) + "\n" + output::plain(detail) + "\n";
    for (std::size_t i = 0; i < std::size(groups); ++i) {
        const Group& g = groups[i];
        // The least width is that of the heading "name" and two spaces; longer names widen the
        // column for their whole group.
        int name_width = 6;
        for (const Channel& c : all[i]) name_width = std::max(name_width, width(names_of(c)) + 2);
        out += "\n" + std::string(g.title) + "\n  " + padded("channel", 9) + padded("name", name_width) +
               (g.real_op ? padded("integer", 10) + "real" : "integer") + "\n";
        for (const Channel& c : all[i]) {
            // The padding of an empty last column is cut off, as for relays, which have no real
            // form. The channel number stops the cutting, so the row never becomes empty.
            std::string row = "  " + padded(std::to_string(c.number), 9) + padded(names_of(c), name_width) +
                              padded(value_of(c, g.integer_op), 10) + value_of(c, g.real_op);
            while (row.back() == ' ') row.pop_back();
            out += row + "\n";
        }
    }
    // The whole text is printed as one line by show, so its own last line end is dropped.
    out.pop_back();
    return out;
}

// Gives more than the table does: each form that answered is listed under its operation's name,
// with empty and repeated names kept. The library's texts go through append_text, this program's
// own strings through append_utf8.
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

// Collects everything while the worker lives, then ends it and prints. The status is 1 when the
// library cannot be opened, answers to none of the names or fails in any call; missing names alone
// give a note and 0.
int show(const LibraryOptions& options) {
    probe::Session session;
    host::BinaryImage image;
    if (!open_library(options, &session, &image)) return 1;
    Shown s{session, {}, {}, 0};
    probe::Outcome title, detail;
    // The answers are not tested: a title or detail that could not be had stays an empty text, and
    // ask has noted why.
    ask(s, "titre", 0, &title);
    ask(s, "detail", 0, &detail);
    std::vector<std::vector<Channel>> all;
    for (const Group& g : groups) all.push_back(channels_of(s, g));
    probe::close_session(session);
    // Nothing found and nothing failed means that every name asked for was missing.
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
    return s.failures.empty() ? 0 : 1;
}

}  // namespace

void add_show(CLI::App& app, int* status) {
    CLI::App* command = app.add_subcommand(
        "show", "the title and description, then every channel of every group: its number, its name in "
                "every form that names it, and its values in the integer and real forms (for outputs, "
                "the read-back)");
    // Static because the callback reads it after this function has returned.
    static LibraryOptions options;
    add_library_options(*command, &options);
    command->callback([status] { *status = show(options); });
}

}  // namespace commands
