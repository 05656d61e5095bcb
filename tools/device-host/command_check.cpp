// check: whether a library meets the interface, asking only what the
// interface promises, so that any maker's library can be checked.
#include <vector>

#include "interface/export_names.h"
#include "record/reader.h"
#include "record/values.h"
#include "tools/device-host/commands.h"
#include "tools/device-host/output.h"

namespace commands {

namespace {

// Calls the operations of the interface under both of their exported names in a loaded library and
// reports where the answers break its promises. check opens the library, has check_operation probe
// one operation at a time, closes the session, and then compares the library's export list with
// the interface. Report is the state they share: findings decide the exit status, while notes are
// only information. In text mode findings are printed as they come; in JSON mode nothing is
// printed until print_json writes one object at the end.
struct Finding {
    std::string name;  // the export it is about
    std::string text;
};

struct Report {
    bool json = false;
    std::vector<Finding> findings;
    std::vector<std::string> notes;

    // Each finding is printed, and flushed, as it is found: what was
    // printed survives whatever a later export does.
    void fail(const std::string& name, const std::string& text) {
        findings.push_back({name, text});
        if (!json) output::line("FAIL " + name + " " + text);
    }
};

bool exported(const host::BinaryImage& image, const std::string& name) {
    for (const std::string& e : image.exports)
        if (e == name) return true;
    return false;
}

// The name a decorating compiler would have given instead, when the file
// exports it.
std::string decorated(const host::BinaryImage& image, const std::string& name, bool stdcall,
                      const af::Operation& op) {
    // The size of the arguments in bytes is part of a decorated stdcall name: with 8 bytes, name X
    // is looked for as X@8, _X@8 and _X, in that order. The other convention has no size, so there
    // only a leading character dropped or an underscore added is tried.
    const std::string size = std::to_string(op.stack_bytes);
    const std::vector<std::string> forms = stdcall
        ? std::vector<std::string>{name + "@" + size, "_" + name + "@" + size, "_" + name}
        : std::vector<std::string>{name.substr(1), "_" + name};
    for (const std::string& f : forms)
        if (exported(image, f)) return f;
    // Empty means that no form was found; check_operation then reports the missing name without a
    // hint.
    return {};
}


// Calls both names of `op` with arguments it accepts; reports what is wrong
// with each and whether the two answer alike.  Returns how many of the two
// are exported.
int check_operation(probe::Session& session, const host::BinaryImage& image, const af::Operation& op,
                    Report& report) {
    // Both names get these same arguments, without which their answers could not be compared.
    af::HostValue args[2];
    host::sample_arguments(op, args);
    probe::Outcome outcomes[2];
    int present = 0;
    for (bool stdcall : {true, false}) {
        const std::string name = af::export_names[af::export_of(op, stdcall)];
        // The stdcall outcome goes to index 0 and the _c outcome to index 1, the order the
        // comparison below relies on.
        probe::Outcome& out = outcomes[!stdcall];
        out = probe::call(session, name, args);
        switch (out.status) {
            case probe::Status::missing: {
                const std::string other = decorated(image, name, stdcall, op);
                report.fail(name, "is not exported" +
                                      (other.empty() ? "" : "; found the decorated name " + other + " instead"));
                // Continues the for loop, not the switch, so a missing name is neither counted as
                // present nor tested for its convention. A name that crashed, hung or returned bad
                // text is still counted.
                continue;
            }
            case probe::Status::crashed: report.fail(name, "crashed: " + out.what); break;
            case probe::Status::timed_out: report.fail(name, "hung: " + out.what); break;
            case probe::Status::bad_text:
                report.fail(name, "returned a text that is not a readable NUL-terminated string");
                break;
            case probe::Status::ok: break;
        }
        ++present;
        if (const std::string fault = host::convention_fault(op, stdcall, out.report); !fault.empty())
            report.fail(name, fault);
    }
    // Two results are compared only when both calls ended well; otherwise a failure already
    // reported would bring a second, meaningless finding. A difference is charged to the _c name,
    // with the stdcall answer as the reference.
    if (outcomes[0].status == probe::Status::ok && outcomes[1].status == probe::Status::ok) {
        const af::HostValue s = probe::result_of(outcomes[0]), c = probe::result_of(outcomes[1]);
        if (!record::same(record::of_host(s), record::of_host(c)))
            report.fail(af::export_names[af::export_of(op, false)],
                        "returned " + output::shown(c) + " where " + af::export_names[af::export_of(op, true)] +
                            " returned " + output::shown(s));
    }
    return present;
}

void print_json(const Report& report, const std::string& library, int present, int expected) {
    std::string out = "{\"library\":";
    record::append_utf8(out, library);
    out += ",\"passed\":" + std::string(report.findings.empty() ? "true" : "false") +
           ",\"exports_present\":" + std::to_string(present) + ",\"exports_expected\":" + std::to_string(expected) +
           ",\"findings\":[";
    for (std::size_t i = 0; i < report.findings.size(); ++i) {
        // The export's name goes between the quotes unescaped, so it must hold nothing JSON would
        // escape; the finding's text goes through append_utf8, which writes its own quotes.
        out += std::string(i ? "," : "") + "{\"export\":\"" + report.findings[i].name + "\",\"finding\":";
        record::append_utf8(out, report.findings[i].text);
        out += "}";
    }
    out += "],\"notes\":";
    record::append_utf8_array(out, report.notes);
    output::line(out + "}");
}

int check(const LibraryOptions& options) {
    probe::Session session;
    host::BinaryImage image;
    if (!open_library(options, &session, &image)) return 1;
    Report report{options.json, {}, {}};
    int present = 0;
    for (const af::Operation& op : af::operations) present += check_operation(session, image, op, report);
    probe::close_session(session);
    for (const std::string& e : image.exports) {
        bool stdcall;
        // Names with an @ get no note: a decorated form of an interface name is already mentioned
        // in the finding for the missing one.
        if (!af::operation_of_export(e.c_str(), &stdcall) && e.find('@') == std::string::npos) {
            report.notes.push_back(e + " is exported but is not part of the interface");
            if (!options.json) output::line("note " + report.notes.back());
        }
    }
    const int expected = af::export_count;
    // Notes do not count here: a library with extra exports still passes.
    const bool passed = report.findings.empty();
    if (options.json)
        print_json(report, session.path, present, expected);
    else
        output::line(std::string(passed ? "passed" : "FAILED") + ": " + std::to_string(present) + " of " +
                     std::to_string(expected) + " exports present, " + std::to_string(report.findings.size()) +
                     " finding(s)");
    return passed ? 0 : 1;
}

}  // namespace

void add_check(CLI::App& app, int* status) {
    CLI::App* command = app.add_subcommand(
        "check", "checks that LIB meets the interface: all " + std::to_string(af::export_count) +
                     " names, undecorated; the calling conventions "
                 "(32-bit Windows); texts that are readable NUL-terminated strings; each _c name answering "
                 "as its std twin; no export that crashes or hangs.  One line per finding, then a summary; "
                 "the exit status is 1 when anything fails");
    // Static because the parser keeps references to its fields and the callback runs during
    // parsing, after this function has returned.
    static LibraryOptions options;
    add_library_options(*command, &options);
    command->callback([status] { *status = check(options); });
}

}  // namespace commands
