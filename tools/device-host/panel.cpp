/*
 * Keeps a live picture of a device from records that are still being written, and renders it as
 * lines of text. catch_up() settles which record each folder stands for, then hands every newly
 * read line to take_line(), which updates the analysis, the call rate and the last calls. The
 * sources share one analysis, so when one of them starts over the whole panel is rebuilt and the
 * other records are read again. lines() changes nothing and shows what the last catch_up() left.
 */
#include "tools/device-host/panel.h"

#include <algorithm>

#include "interface/layout.h"
#include "tools/device-host/output.h"
#include "tools/device-host/records.h"

namespace panel {

namespace {

constexpr std::size_t last_calls = 8;

void take_line(Panel& p, Source& source, const std::string& text) {
    if (!source.problem.empty()) return;  // nothing past a line that cannot be read
    record::Line line;
    if (record::feed_line(*source.reader, text, &line, &source.problem) != record::Status::ok) return;
    analysis::take(p.analysis, *source.reader, line);
    const record::Entry& e = line.entry;
    if (e.type == record::Type::header) {
        p.target = e.header.target;
        // The clock goes back with the counts: kept from the load before, a later `latest_t` would
        // make the new load's first calls look too old, and they would be erased at once.
        p.per_tenth.clear();
        p.latest_t = 0;
    }
    if (e.type == record::Type::enter) {
        p.latest_t = std::max(p.latest_t, e.t);
        // At t = 2350000 the call counts in tenth 23, and tenths below 13 are erased. The map is
        // ordered by tenth, so the oldest are at its beginning.
        ++p.per_tenth[e.t / 100000];
        while (!p.per_tenth.empty() && p.per_tenth.begin()->first < p.latest_t / 100000 - 10)
            p.per_tenth.erase(p.per_tenth.begin());
    }
    // A call is listed when it returns, so one still running counts in the rate but is not among
    // the last calls.
    if (e.type == record::Type::leave) {
        p.last.push_front("#" + std::to_string(e.n) + " " + analysis::call_text(*line.enter) + " -> " +
                          output::shown(e.result));
        if (p.last.size() > last_calls) p.last.pop_back();
    }
}

std::string seen_value(const analysis::Seen& s) {
    if (!s.seen) return "-";
    return output::shown(s.value) + " (#" + std::to_string(s.n) + " " + s.call +
           (s.by ? " of load " + std::to_string(s.by->index) : std::string()) + ")";
}

// Where the device of a load comes from: a forked child's parent, and a
// target that takes not every name, whose calls the trace library answers.
void origin_lines(const analysis::Load& load, std::vector<std::string>* out) {
    const record::Header& h = load.header;
    // A pid of 0 means that the load was not forked. The parent's load can be null even when its
    // pid is known, and then the line names the process alone.
    if (h.parent.pid)
        out->push_back("forked from " + (load.parent ? "load " + std::to_string(load.parent->index) + ", " : std::string()) +
                       "process " + std::to_string(h.parent.pid) + ", after its call " + std::to_string(h.parent.calls) +
                       (load.waiting ? ": the device there is not read yet" : ""));
    const std::string why = h.target_error.empty() ? "the record says why" : h.target_error;
    if (!load.any_device()) {
        out->push_back("no device: the target " + h.target + " could not be loaded (" + why +
                       "); the trace library answers every call");
        return;
    }
    if (!h.lacks.empty())
        out->push_back("the target lacks " + std::to_string(h.lacks.size()) + " of the " +
                       std::to_string(int(af::export_count)) + " names: the trace library answers their calls");
}

void device_lines(const analysis::Device& d, std::vector<std::string>* out) {
    out->push_back("analog output 0   integer " + seen_value(d.integer_memory) + ", real " + seen_value(d.real_memory));
    std::string relays = "relays            ";
    // A relay not seen yet reads as off, where an input not seen yet shows a dash.
    for (int r = 0; r < af::relay_count; ++r)
        relays += "relay " + std::to_string(r) + ": " + (d.relays[r].seen && d.relays[r].value.integer ? "on" : "off") +
                  (r + 1 < af::relay_count ? "   " : "");
    out->push_back(relays);
    for (int i = 0; i < af::analog_input_count; ++i)
        out->push_back("analog input " + std::to_string(i) + "    " + seen_value(d.analog_inputs[i]));
    for (int i = 0; i < af::binary_input_count; ++i)
        out->push_back("binary input " + std::to_string(i) + "    " + seen_value(d.binary_inputs[i]));
}

// A record to take from its start.
void follow_from_start(Source& s, const std::string& file) {
    s.record = follow::Follower{file};
    // The reader is replaced along with the follower, as lines read from the start must not meet
    // the state left by earlier ones. An empty `file` stands for a folder without a record, which
    // catch_up() passes over.
    s.reader = std::make_unique<record::Reader>();
    s.reader->source.name = file;
    s.problem.clear();
}

// The folder's newest record: at the first look the one last written, and
// from then on one that was not there at the look before (the one last
// written of them), so that records written side by side do not take turns
// on the panel.  True when it is another than the one followed.
bool choose_newest(Source& s) {
    const std::vector<records::Found> found = records::records_in(s.name);
    const records::Found* newest = nullptr;
    for (const records::Found& f : found)
        if (!s.known.count(f.file) && (!newest || f.written > newest->written)) newest = &f;
    // Replaced rather than added to, so a file missing at one look counts as new if it comes back.
    // With a and b known, a later write to a changes nothing, but a new c is chosen.
    s.known.clear();
    for (const records::Found& f : found) s.known.insert(f.file);
    if (!newest || newest->file == s.record.path) return false;
    follow_from_start(s, newest->file);
    return true;
}

// The panel made anew, its records to be taken again from their start, but
// for `kept`, whose follower has read on from a start of its own.
void start_anew(Panel& p, const Source* kept = nullptr) {
    Panel fresh;
    for (Source& s : p.sources) {
        Source& again = fresh.sources.emplace_back();
        again.name = s.name;
        again.folder = s.folder;
        again.known = std::move(s.known);
        follow_from_start(again, s.record.path);
        // Only the follower is kept; the reader is new here too. The comparison needs the old
        // sources, which the assignment below replaces, so `kept` and any reference into them must
        // not be used after this function.
        if (&s == kept) again.record = std::move(s.record);
    }
    p = std::move(fresh);
}

// What the panel follows, for its first line.
std::string watched(const Panel& p) {
    std::string out;
    for (const Source& s : p.sources) {
        if (!out.empty()) out += ", ";
        out += s.name;
        if (!s.folder) continue;
        // Without a separator find_last_of gives npos, and adding 1 wraps to 0, which keeps the
        // whole name.
        const std::string file = s.record.path.substr(s.record.path.find_last_of("/\\") + 1);
        out += file.empty() ? " (no record yet)" : " (newest: " + file + ")";
    }
    return out;
}

}  // namespace

Panel panel_of(const std::vector<std::string>& names) {
    Panel p;
    for (const std::string& name : names) {
        Source& s = p.sources.emplace_back();
        s.name = name;
        s.folder = records::is_folder(name);
        follow_from_start(s, s.folder ? "" : name);
    }
    return p;
}

std::vector<std::string> lines(const Panel& p) {
    const analysis::Analysis& a = p.analysis;
    const analysis::Load* load = a.loads.empty() ? nullptr : a.loads.back().get();
    // Without a load an empty device stands in, so the panel keeps its layout, with dashes for the
    // values.
    const analysis::Device d = load ? load->device : analysis::Device{};
    std::vector<std::string> out;
    out.push_back((d.title.empty() ? std::string("Appareil fictif") : output::plain(d.title)) + " - watching " +
                  watched(p));
    if (!load && std::none_of(p.sources.begin(), p.sources.end(), [](const Source& s) { return s.record.exists; })) {
        out.push_back(p.sources.size() == 1 ? "waiting for the record to be written"
                                             : "waiting for the records to be written");
        return out;
    }
    // With the latest call at 2350000, tenths 14 to 23 are added up and tenth 13, though still
    // kept, is not. Time here is that of the latest call, so the rate stands still while the host
    // makes none.
    std::uint64_t recent = 0;
    for (const auto& [tenth, count] : p.per_tenth)
        if (tenth * 100000 > p.latest_t - 1000000) recent += count;
    out.push_back("target " + p.target + ", load " + std::to_string(a.loads.size()) + ", " +
                  std::to_string(load ? load->calls : 0) + " calls, " + std::to_string(recent) + " calls/s");
    out.push_back("");
    if (load) origin_lines(*load, &out);
    if (!load || load->any_device()) device_lines(d, &out);
    out.push_back("");
    out.push_back("last calls");
    for (const std::string& call : p.last) out.push_back("  " + call);
    if (load)
        for (const std::string& e : load->errors) out.push_back("the record says: " + e);
    for (const Source& s : p.sources)
        for (const std::string& note : s.reader->notes) out.push_back("note: " + note);
    out.push_back("");
    out.push_back(a.findings.empty() ? "no finding" : std::to_string(a.findings.size()) + " finding(s)");
    for (const analysis::Finding& f : a.findings)
        out.push_back("  call " + std::to_string(f.first) + " (" + std::to_string(f.count) + "x): " + f.text);
    for (const Source& s : p.sources)
        if (!s.problem.empty()) out.push_back("the record cannot be read further: " + s.problem);
    return out;
}

void catch_up(Panel& p) {
    bool newer = false;
    // choose_newest() stands left of the ||, so it runs for every folder even when an earlier one
    // has changed. The rebuild waits until all have chosen, and so happens once.
    for (Source& s : p.sources) newer = (s.folder && choose_newest(s)) || newer;
    if (newer) start_anew(p);
    for (std::size_t i = 0; i < p.sources.size();) {
        const bool followed = !p.sources[i].record.path.empty();
        // The index moves on only when a look brings nothing, so a source is read to its present
        // end before the next one.
        const follow::Look looked = followed ? follow::look(p.sources[i].record, 1 << 16) : follow::Look::nothing;
        if (looked == follow::Look::nothing) {
            ++i;
            continue;
        }
        // The follower has already read from the new start of its record, so it is kept while
        // everything else begins again. The reference below is taken after this call because the
        // rebuild replaces the sources.
        if (looked == follow::Look::restarted) start_anew(p, &p.sources[i]);
        Source& s = p.sources[i];
        for (std::string line; follow::next_line(s.record, &line);) take_line(p, s, line);
        // After a restart of source 2, sources 0 and 1 are back at their start too; going on from
        // 2 would leave them out of the panel until the next catch_up().
        if (looked == follow::Look::restarted) i = 0;  // the others again from their start
    }
}

}  // namespace panel
