#include "tools/device-host/panel.h"

#include <algorithm>

#include "interface/layout.h"
#include "tools/device-host/output.h"

namespace panel {

namespace {

constexpr std::size_t last_calls = 8;

void take_line(Panel& p, const std::string& text) {
    if (!p.problem.empty()) return;  // nothing past a line that cannot be read
    record::Line line;
    if (!record::feed_line(*p.reader, text, &line, &p.problem)) return;
    analysis::take(p.analysis, *p.reader, line);
    const record::Entry& e = line.entry;
    if (e.type == record::Type::header) {
        p.target = e.header.target;
        p.per_tenth.clear();
        p.latest_t = 0;
    }
    if (e.type == record::Type::enter) {
        p.latest_t = std::max(p.latest_t, e.t);
        ++p.per_tenth[e.t / 100000];
        while (!p.per_tenth.empty() && p.per_tenth.begin()->first < p.latest_t / 100000 - 10)
            p.per_tenth.erase(p.per_tenth.begin());
    }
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
    for (int r = 0; r < af::relay_count; ++r)
        relays += "relay " + std::to_string(r) + ": " + (d.relays[r].seen && d.relays[r].value.integer ? "on" : "off") +
                  (r + 1 < af::relay_count ? "   " : "");
    out->push_back(relays);
    for (int i = 0; i < af::analog_input_count; ++i)
        out->push_back("analog input " + std::to_string(i) + "    " + seen_value(d.analog_inputs[i]));
    for (int i = 0; i < af::binary_input_count; ++i)
        out->push_back("binary input " + std::to_string(i) + "    " + seen_value(d.binary_inputs[i]));
}

}  // namespace

Panel panel_of(const std::string& path) {
    Panel p;
    p.record.path = path;
    p.reader = std::make_unique<record::Reader>();
    p.reader->source.name = path;
    return p;
}

std::vector<std::string> lines(const Panel& p) {
    const analysis::Analysis& a = p.analysis;
    const analysis::Load* load = a.loads.empty() ? nullptr : a.loads.back().get();
    const analysis::Device d = load ? load->device : analysis::Device{};
    std::vector<std::string> out;
    out.push_back((d.title.empty() ? std::string("Appareil fictif") : output::plain(d.title)) + " - watching " +
                  p.record.path);
    if (!p.record.exists && !load) {
        out.push_back("waiting for the record to be written");
        return out;
    }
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
    for (const std::string& note : p.reader->notes) out.push_back("note: " + note);
    out.push_back("");
    out.push_back(a.findings.empty() ? "no finding" : std::to_string(a.findings.size()) + " finding(s)");
    for (const analysis::Finding& f : a.findings)
        out.push_back("  call " + std::to_string(f.first) + " (" + std::to_string(f.count) + "x): " + f.text);
    if (!p.problem.empty()) out.push_back("the record cannot be read further: " + p.problem);
    return out;
}

void catch_up(Panel& p) {
    for (;;) {
        const follow::Look looked = follow::look(p.record, 1 << 16);
        if (looked == follow::Look::nothing) return;
        if (looked == follow::Look::restarted) {
            Panel fresh = panel_of(p.record.path);
            fresh.record = std::move(p.record);
            p = std::move(fresh);
        }
        for (std::string line; follow::next_line(p.record, &line);) take_line(p, line);
    }
}

}  // namespace panel
