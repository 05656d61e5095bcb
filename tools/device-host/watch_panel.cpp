/*
 * Keeps a panel of one or more records current while they are being written, and turns it into
 * lines of text. catch_up first settles which file each folder stands for, then reads what was
 * added to each source; take_line passes every new line through that source's reader into the one
 * analysis all sources share. lines only reads this state, so catch_up has to run before it for
 * fresh text. When a file is restarted or a folder gets a newer record, the whole panel is rebuilt
 * and all sources are read again, since their lines are mixed in the shared analysis.
 */
#include "tools/device-host/watch_panel.h"

#include <algorithm>

#include "interface/layout.h"
#include "tools/device-host/output.h"
#include "tools/device-host/records.h"

namespace panel {

namespace {

constexpr std::size_t last_calls = 8;

// A line whose status is not ok adds nothing to the panel. If it also left a problem text, the
// later lines of this source are dropped too, while the other sources go on.
void take_line(Panel& panel, FollowedRecord& source, const std::string& text) {
    if (!source.problem.empty()) return;  // nothing past a line that cannot be read
    record::Line line;
    if (record::feed_line(*source.reader, text, &line, &source.problem) != record::Status::ok) return;
    analysis::take(panel.analysis, *source.reader, line);
    const record::Entry& e = line.entry;
    if (e.type == record::Type::header) {
        panel.target = e.header.target;
        // The counts and the latest time belong to one load's clock. Were latest_t still 50000000
        // from before, a new call at 1000 would land in tenth 0 and be erased at once as older
        // than tenth 490.
        panel.per_tenth.clear();
        panel.latest_t = 0;
    }
    if (e.type == record::Type::enter) {
        panel.latest_t = std::max(panel.latest_t, e.t);
        // Times are in microseconds: a call at 1234567 is counted in tenth 12.
        ++panel.per_tenth[e.t / 100000];
        // The map is ordered, so the oldest tenth is at its beginning. With the latest call in
        // tenth 45, tenths 35 to 45 stay, enough for the one-second sum in lines and no more,
        // however long the record grows.
        while (!panel.per_tenth.empty() && panel.per_tenth.begin()->first < panel.latest_t / 100000 - 10)
            panel.per_tenth.erase(panel.per_tenth.begin());
    }
    if (e.type == record::Type::leave) {
        // Built when the call returns, since only then is there a result; the arguments come from
        // the enter entry the reader hands over with it. A call that has not returned is therefore
        // not in this list.
        panel.last.push_front("#" + std::to_string(e.n) + " " + analysis::call_text(*line.enter) + " -> " +
                              output::shown(e.result));
        if (panel.last.size() > last_calls) panel.last.pop_back();
    }
}

std::string seen_value(const analysis::Seen& seen) {
    if (!seen.seen) return "-";
    return output::shown(seen.value) + " (#" + std::to_string(seen.n) + " " + seen.call +
           (seen.by ? " of load " + std::to_string(seen.by->index) : std::string()) + ")";
}

// Where the device of a load comes from: a forked child's parent, and a
// target that takes not every name, whose calls the trace library answers.
void origin_lines(const analysis::LoadAnalysis& load, std::vector<std::string>* out) {
    const record::Header& h = load.header;
    // A parent process number of 0 means the load was not forked. The parent's load may be unknown
    // although its process is known; then the process alone is named.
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

void device_lines(const analysis::Device& device, std::vector<std::string>* out) {
    out->push_back("analog output 0   integer " + seen_value(device.integer_memory) + ", real " +
                   seen_value(device.real_memory));
    std::string relays = "relays            ";
    for (int r = 0; r < af::relay_count; ++r)
        relays += "relay " + std::to_string(r) + ": " +
                  (device.relays[r].seen && device.relays[r].value.integer ? "on" : "off") +
                  (r + 1 < af::relay_count ? "   " : "");
    out->push_back(relays);
    for (int i = 0; i < af::analog_input_count; ++i)
        out->push_back("analog input " + std::to_string(i) + "    " + seen_value(device.analog_inputs[i]));
    for (int i = 0; i < af::binary_input_count; ++i)
        out->push_back("binary input " + std::to_string(i) + "    " + seen_value(device.binary_inputs[i]));
}

// A record to take from its start.
void follow_from_start(FollowedRecord& followed, const std::string& file) {
    followed.record = follow::Follower{file};
    // The reader has to be new as well: the old one holds what it learned from the lines before,
    // and the file is now read from its first line.
    followed.reader = std::make_unique<record::Reader>();
    followed.reader->source.name = file;
    followed.problem.clear();
}

// The folder's newest record: at the first look the one last written, and
// from then on one that was not there at the look before (the one last
// written of them), so that records written side by side do not take turns
// on the panel.  True when it is another than the one followed.
bool choose_newest(FollowedRecord& followed) {
    // At the first look `known` is empty, so every record is a candidate. Later, with a and b
    // known and c and d new, the one of c and d written last wins, even if a was written to after
    // both.
    const std::vector<records::Found> found = records::records_in(followed.name);
    const records::Found* newest = nullptr;
    for (const records::Found& f : found)
        if (!followed.known.count(f.file) && (!newest || f.written > newest->written)) newest = &f;
    // Replaced, not added to: a record that was deleted and appears again after a look without it
    // counts as new.
    followed.known.clear();
    for (const records::Found& f : found) followed.known.insert(f.file);
    if (!newest || newest->file == followed.record.path) return false;
    follow_from_start(followed, newest->file);
    return true;
}

// The panel made anew, its records to be taken again from their start, but
// for `kept`, whose follower has read on from a start of its own.
void start_anew(Panel& panel, const FollowedRecord* kept = nullptr) {
    Panel fresh;
    for (FollowedRecord& s : panel.sources) {
        FollowedRecord& again = fresh.sources.emplace_back();
        again.name = s.name;
        again.folder = s.folder;
        again.known = std::move(s.known);
        follow_from_start(again, s.record.path);
        // The follower is moved only after follow_from_start, which would otherwise overwrite it.
        // The reader stays the new one, because the lines are taken into an empty analysis.
        if (&s == kept) again.record = std::move(s.record);
    }
    panel = std::move(fresh);
}

// What the panel follows, for its first line.
std::string watched(const Panel& panel) {
    std::string out;
    for (const FollowedRecord& s : panel.sources) {
        if (!out.empty()) out += ", ";
        out += s.name;
        if (!s.folder) continue;
        // Without a separator find_last_of gives npos, and npos + 1 is 0, so the whole path is
        // kept.
        const std::string file = s.record.path.substr(s.record.path.find_last_of("/\\") + 1);
        out += file.empty() ? " (no record yet)" : " (newest: " + file + ")";
    }
    return out;
}

}  // namespace

Panel panel_of(const std::vector<std::string>& names) {
    Panel p;
    for (const std::string& name : names) {
        FollowedRecord& s = p.sources.emplace_back();
        s.name = name;
        s.folder = records::is_folder(name);
        // A folder starts with an empty path; choose_newest gives it one at the first catch_up
        // that finds a record.
        follow_from_start(s, s.folder ? "" : name);
    }
    return p;
}

std::vector<std::string> lines(const Panel& panel) {
    const analysis::Analysis& a = panel.analysis;
    const analysis::LoadAnalysis* load = a.loads.empty() ? nullptr : a.loads.back().get();
    const analysis::Device d = load ? load->device : analysis::Device{};
    std::vector<std::string> out;
    out.push_back((d.title.empty() ? std::string("Appareil fictif") : output::plain(d.title)) + " - watching " +
                  watched(panel));
    // Waits only while there is neither a load nor a file. A file that exists but holds no load
    // yet gets the full panel with an empty device.
    if (!load && std::none_of(panel.sources.begin(), panel.sources.end(),
                              [](const FollowedRecord& followed) { return followed.record.exists; })) {
        out.push_back(panel.sources.size() == 1 ? "waiting for the record to be written"
                                             : "waiting for the records to be written");
        return out;
    }
    std::uint64_t recent = 0;
    for (const auto& [tenth, count] : panel.per_tenth)
        if (tenth * 100000 > panel.latest_t - 1000000) recent += count;
    out.push_back("target " + panel.target + ", load " + std::to_string(a.loads.size()) + ", " +
                  std::to_string(load ? load->calls : 0) + " calls, " + std::to_string(recent) + " calls/s");
    out.push_back("");
    if (load) origin_lines(*load, &out);
    if (!load || load->any_device()) device_lines(d, &out);
    out.push_back("");
    out.push_back("last calls");
    for (const std::string& call : panel.last) out.push_back("  " + call);
    if (load)
        for (const std::string& e : load->errors) out.push_back("the record says: " + e);
    for (const FollowedRecord& s : panel.sources)
        for (const std::string& note : s.reader->notes) out.push_back("note: " + note);
    out.push_back("");
    out.push_back(a.findings.empty() ? "no finding" : std::to_string(a.findings.size()) + " finding(s)");
    for (const analysis::Finding& f : a.findings)
        out.push_back("  call " + std::to_string(f.first) + " (" + std::to_string(f.count) + "x): " + f.text);
    for (const FollowedRecord& s : panel.sources)
        if (!s.problem.empty()) out.push_back("the record cannot be read further: " + s.problem);
    return out;
}

void catch_up(Panel& panel) {
    bool newer = false;
    // choose_newest stands before the ||, so that it runs for each folder; the other way round,
    // one newer record would keep the folders after it from being looked at.
    for (FollowedRecord& s : panel.sources) newer = (s.folder && choose_newest(s)) || newer;
    if (newer) start_anew(panel);
    // `i` moves on only when a look finds nothing, so a source is read until it has no more to
    // give before the next one has its turn.
    for (std::size_t i = 0; i < panel.sources.size();) {
        const bool followed = !panel.sources[i].record.path.empty();
        const follow::Look looked = followed ? follow::look(panel.sources[i].record, 1 << 16) : follow::Look::nothing;
        if (looked == follow::Look::nothing) {
            ++i;
            continue;
        }
        if (looked == follow::Look::restarted) start_anew(panel, &panel.sources[i]);
        // Taken only now, because start_anew replaces the vector and a reference from before it
        // would point at a destroyed source.
        FollowedRecord& s = panel.sources[i];
        for (std::string line; follow::next_line(s.record, &line);) take_line(panel, s, line);
        if (looked == follow::Look::restarted) i = 0;  // the others again from their start
    }
}

}  // namespace panel
