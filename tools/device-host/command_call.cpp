// call: one export or several, in one process, so that a value written can
// be read back.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "interface/export_names.h"
#include "interface/parse.h"
#include "record/values.h"
#include "tools/device-host/commands.h"
#include "tools/device-host/output.h"

namespace commands {

namespace {

struct Request {
    std::string name;
    const af::Operation* op = nullptr;
    bool stdcall = true;
    af::HostValue args[2];
    std::string texts[2];
};

bool integer_argument(std::string_view text, std::int32_t* value) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    const auto r = std::from_chars(text.data(), text.data() + text.size(), *value);
    return !text.empty() && r.ec == std::errc{} && r.ptr == text.data() + text.size();
}

// A decimal as the device reads it, wholly a number, or a word of the
// record's encoding: inf, -inf, nan, nan:0x and the 16 hex digits of its bits.
bool real_argument(const std::string& text, double* value) {
    if (record::real_of_word(text == "+inf" ? "inf" : text, value)) return true;
    if (text == "nan") {
        *value = NAN;
        return true;
    }
    // The device's parse, which also skips white space before the number.
    const char* end = nullptr;
    *value = af::parse(text.c_str(), &end);
    return !text.empty() && !std::strchr(" \t\n\v\f\r", text[0]) && end == text.c_str() + text.size();
}

// The length of the UTF-8 sequence a byte begins, 0 when it begins none.
std::size_t sequence_length(unsigned char lead) {
    return lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
}

std::string escapes_of(std::string_view bytes) {
    std::string escaped;
    for (unsigned char b : bytes) {
        char e[5];
        std::snprintf(e, sizeof e, "\\x%02X", b);
        escaped += e;
    }
    return escaped;
}

// A text argument, the terminal's UTF-8, as the device reads texts: each
// character as its Windows-1252 byte ("é" as E9), \xNN as the byte NN
// itself and \\ as a backslash, so that any bytes can be sent (a host's
// UTF-8, for one); false, with the character and its place, for a
// character the code page lacks or a byte that is not UTF-8.
bool text_argument(const std::string& word, std::string* bytes, std::string* error) {
    bytes->clear();
    std::size_t character = 0;
    for (std::size_t at = 0; at < word.size();) {
        ++character;
        if (word.compare(at, 2, "\\\\") == 0) {
            *bytes += '\\';
            at += 2;
            continue;
        }
        if (word.compare(at, 2, "\\x") == 0 && at + 4 <= word.size()) {
            unsigned byte = 0;
            const char* const digits = word.data() + at + 2;
            if (std::from_chars(digits, digits + 2, byte, 16).ptr == digits + 2) {
                *bytes += char(byte);
                at += 4;
                continue;
            }
        }
        const std::size_t length = sequence_length(static_cast<unsigned char>(word[at]));
        const std::string_view sequence = std::string_view(word).substr(at, length ? length : 1);
        const std::string place = "character " + std::to_string(character);
        std::string b;
        if (!length || !record::is_utf8(sequence)) {
            *error = "the byte " + escapes_of(sequence.substr(0, 1)) + ", " + place +
                     ", is not UTF-8, the terminal's text; write " + escapes_of(sequence.substr(0, 1)) +
                     " to send it as it is";
            return false;
        }
        if (!record::bytes_of(sequence, &b)) {
            *error = "\"" + std::string(sequence) + "\", " + place +
                     ", is not in Windows-1252, the device's code page; write " + escapes_of(sequence) +
                     " to send its UTF-8 bytes as they are";
            return false;
        }
        *bytes += b;
        at += sequence.size();
    }
    return true;
}

// One request from its words, or a usage error.
bool request_of(const std::vector<std::string>& words, Request* r, std::string* error) {
    r->name = words[0];
    r->op = af::operation_of_export(r->name.c_str(), &r->stdcall);
    if (!r->op) {
        *error = "unknown export name " + r->name + " (a std or _c name of the interface, such as stdea)";
        return false;
    }
    const int count = af::argument_count(*r->op);
    if (int(words.size()) - 1 != count) {
        *error = r->name + " takes " + std::to_string(count) + " argument(s), not " +
                 std::to_string(words.size() - 1);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const af::Kind kind = i == 0 ? r->op->first : r->op->second;
        const std::string& word = words[i + 1];
        af::HostValue& v = r->args[i];
        v.kind = kind;
        bool ok = true;
        if (kind == af::Kind::INT) ok = integer_argument(word, &v.integer);
        else if (kind == af::Kind::REAL) ok = real_argument(word, &v.real);
        else if (std::string why; !text_argument(word, &r->texts[i], &why)) {
            *error = "argument " + std::to_string(i + 1) + " of " + r->name + ": " + why;
            return false;
        }
        if (!ok) {
            *error = "argument " + std::to_string(i + 1) + " of " + r->name + " must be " + af::kind_name(kind) +
                     ", not \"" + word + "\"";
            return false;
        }
    }
    return true;
}


struct CallOptions {
    LibraryOptions library;
    std::vector<std::string> words;
};

// The calls, separated by "--", all read before any is made; false after a
// usage error, which it has reported.
bool requests_of(std::vector<std::string> words, std::vector<Request>* requests) {
    std::vector<std::string> call;
    words.push_back("--");
    for (const std::string& w : words) {
        if (w != "--") {
            call.push_back(w);
            continue;
        }
        if (call.empty()) {
            output::error("a call names an export and its arguments; run 'device-host call --help'");
            return false;
        }
        Request r;
        std::string error;
        if (!request_of(call, &r, &error)) {
            output::error(error + "; run 'device-host call --help'");
            return false;
        }
        requests->push_back(std::move(r));
        call.clear();
    }
    return true;
}

// Makes one call, prints its result unless `json`, and appends its entry to
// the JSON document; false when it failed, which it has reported.
bool make_call(probe::Session& session, Request& r, bool json, std::string* entry) {
    for (int a = 0; a < 2; ++a)
        if (r.args[a].kind == af::Kind::TEXT) r.args[a].text = r.texts[a].c_str();
    const probe::Outcome out = probe::call(session, r.name, r.args);
    *entry = "{\"call\":\"" + r.name + "\",\"args\":[";
    for (int a = 0; a < af::argument_count(*r.op); ++a) *entry += (a ? "," : "") + output::json(r.args[a]);
    *entry += "]";
    std::string failure;
    if (out.status == probe::Status::missing) failure = "the library does not export " + r.name;
    else if (out.status == probe::Status::bad_text) failure = r.name + " returned a text pointer to nothing readable";
    else if (out.status != probe::Status::ok) failure = r.name + ": " + out.what;
    if (!failure.empty()) {
        output::error(failure);
        *entry += ",\"error\":";
        record::append_utf8(*entry, failure);
        *entry += "}";
        return false;
    }
    const af::HostValue result = probe::result_of(out);
    *entry += ",\"result\":" + output::json(result);
    if (!json) output::line(output::shown(result));
    bool right = true;
    if (out.report.measured) {
        const std::string fault = host::convention_fault(*r.op, r.stdcall, out.report);
        *entry += ",\"convention\":{\"removed\":" + std::to_string(out.report.removed) + ",\"fault\":";
        if (fault.empty()) *entry += "null";
        else record::append_utf8(*entry, fault);
        *entry += "}";
        if (!fault.empty()) {
            output::error("convention: " + r.name + " " + fault);
            right = false;
        }
    }
    *entry += "}";
    return right;
}

int run_calls(CLI::App& command, CallOptions& options) {
    std::vector<Request> requests;
    if (!requests_of(command.remaining(), &requests)) return 2;
    probe::Session session;
    host::BinaryImage image;
    if (!open_library(options.library, &session, &image)) return 1;
    std::string json = "{\"library\":";
    record::append_utf8(json, session.path);
    json += ",\"calls\":[";
    int status = 0;
    for (std::size_t i = 0; i < requests.size() && status == 0; ++i) {
        std::string entry;
        if (!make_call(session, requests[i], options.library.json, &entry)) status = 1;
        json += (i ? "," : "") + entry;
    }
    probe::close_session(session);
    if (options.library.json) output::line(json + "]}");
    return status;
}

}  // namespace

void add_call(CLI::App& app, int* status) {
    CLI::App* command = app.add_subcommand(
        "call", "calls the export NAME (stdea, _csadstr, ...) with arguments of the kinds the interface "
                "gives it and prints the result; several calls, separated by --, run one after the other "
                "in one process (call LIB stdsa 0 5 -- stdrsa 0); on 32-bit Windows each call's "
                "calling convention is checked too");
    static CallOptions options;
    add_library_options(*command, &options.library);
    command->prefix_command();  // NAME ARG... are the export's, however they look
    command->footer(
        "NAME ARG... [-- NAME ARG...]...\n"
        "  an integer is decimal (-3, +7); a real is a decimal (1.5, 1e-400) or inf, -inf, nan,\n"
        "  nan:0x7ff8000000000001; a text is the terminal's (UTF-8) and goes to the device in\n"
        "  Windows-1252 (é as the byte E9), a character that code page lacks refused; \\xNN is the\n"
        "  byte NN as it is (\\xC3\\xA9 sends the UTF-8 of é, as a faulty host would) and \\\\ a backslash.\n"
        "  Options go before LIB.");
    command->callback([command, status] { *status = run_calls(*command, options); });
}

}  // namespace commands
