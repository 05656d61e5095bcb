// device-host: loads a device library of this interface by path and shows,
// calls or checks it as a host program would.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/uio.h>
#include <unistd.h>
#endif

#include "binary_image.h"
#include "invoke.h"
#include "library.h"
#include "operations.h"

namespace {

// Windows-1252 to UTF-8, for the terminal.
std::string utf8(const char* text) {
    // Only bytes 0x80 to 0x9F need a table; the others equal their code points. The five bytes
    // without a character give the replacement character U+FFFD.
    static const char16_t high[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
        0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    std::string out;
    // Read as unsigned, since a plain char may be negative above 0x7F and would miss the table's
    // range.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned c = *p >= 0x80 && *p < 0xA0 ? high[*p - 0x80] : *p;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            // Two bytes: 0xE9 gives 0xC3 and 0xA9.
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else {
            // Three bytes are enough for every value in the table: byte 0x80 becomes 0x20AC and
            // goes out as 0xE2, 0x82, 0xAC.
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Display width of a UTF-8 text, for the columns.
int width(const std::string& s) {
    int w = 0;
    // Continuation bytes have the form 10xxxxxx and are not counted, so the two bytes of an
    // accented letter make one column.
    for (unsigned char c : s) w += (c & 0xC0) != 0x80;
    return w;
}

// Pads by characters, where printf's own field width would count bytes and push accented names out
// of line. A text wider than the column is returned whole.
std::string padded(const std::string& s, int columns) {
    return s + std::string(columns > width(s) ? columns - width(s) : 0, ' ');
}

struct Device {
    void* library;
};

// A call of the stdcall name of `op`, or nothing when the library lacks it.
bool call(const Device& d, const char* op_name, const host::Value* args, host::Value* result) {
    // Both the interface and the library must know the name; when either lacks it, *result stays
    // as the caller left it.
    const host::Operation* op = host::find_operation(op_name);
    void* function = host::find_export(d.library, (std::string("std") + op_name).c_str());
    if (!op || !function) return false;
    *result = host::invoke(*op, function, args);
    return true;
}

// A missing export, a null pointer and an empty text all come back as an empty string, which is
// what ends the channel loop in show.
std::string text_of(const Device& d, const char* op, int channel) {
    host::Value arg{host::Kind::INT, channel}, r;
    return call(d, op, &arg, &r) && r.text ? utf8(r.text) : std::string();
}

// The operation must be one that find_operation knows, because its first kind is read before call
// makes its own check. An export the library lacks shows as a dash.
std::string value_of(const Device& d, const char* op, int channel) {
    const host::Operation* operation = host::find_operation(op);
    // The channel is set in both the integer and the real member, so the same code serves an
    // operation whichever of the two its first parameter takes.
    host::Value arg{operation->first, channel, double(channel)}, r;
    if (!call(d, op, &arg, &r)) return "-";
    char text[64];
    // Seventeen significant digits are enough to tell any two binary64 values apart.
    if (r.kind == host::Kind::REAL) std::snprintf(text, sizeof text, "%.17g", r.real);
    else std::snprintf(text, sizeof text, "%d", int(r.integer));
    return text;
}

struct Group {
    const char* title;
    const char* name_op;
    const char* integer_op;  // the integer form, or the read-back for an output
    const char* real_op;     // the real form, or its read-back
};

// A null real_op, as for the relays, leaves out the real column in both the heading and the rows.
const Group groups[] = {
    {"Analog inputs", "nea", "ea", "ead"},
    {"Analog output (read back)", "nsa", "rsa", "rsad"},
    {"Binary inputs", "neb", "eb", "ebdouble"},
    {"Relays (read back)", "nsb", "rsb", nullptr},
};

int show(const Device& d) {
    host::Value r;
    // The converted string is a temporary that lives until the end of the whole printf statement,
    // so its c_str() may be passed directly.
    std::printf("%s\n", call(d, "titre", nullptr, &r) && r.text ? utf8(r.text).c_str() : "");
    std::printf("%s\n", call(d, "detail", nullptr, &r) && r.text ? utf8(r.text).c_str() : "");
    for (const Group& g : groups) {
        std::printf("\n%s\n  %-8s%s%-12s%s\n", g.title, "channel",
                    padded("name", 26).c_str(), "integer", g.real_op ? "real" : "");
        // Channels are found as a host finds them: by asking for names until
        // the empty name.
        for (int channel = 0; channel < 1000; ++channel) {
            const std::string name = text_of(d, g.name_op, channel);
            if (name.empty()) break;
            std::printf("  %-8d%s%-12s%s\n", channel, padded(name, 26).c_str(),
                        value_of(d, g.integer_op, channel).c_str(),
                        g.real_op ? value_of(d, g.real_op, channel).c_str() : "");
        }
    }
    return 0;
}

// --- call ---------------------------------------------------------------

const char* kind_name(host::Kind k) {
    return k == host::Kind::INT ? "an integer" : k == host::Kind::REAL ? "a real" : "a text";
}

// The operation an exported name belongs to, and its family.
const host::Operation* operation_of(const std::string& name, bool* stdcall) {
    for (const char* prefix : {"std", "_c"}) {
        // This rfind tests only position 0, so it asks whether the name starts with the prefix.
        // stdea gives std and the operation ea; _csadstr gives _c and sadstr. *stdcall has a
        // meaning only when an operation is returned.
        if (name.rfind(prefix, 0) == 0) {
            *stdcall = prefix[0] == 's';
            if (const host::Operation* op = host::find_operation(name.c_str() + std::strlen(prefix)))
                return op;
        }
    }
    return nullptr;
}

// A number must use up the whole text: 12x is refused, and so is 1.5 where an integer is due.
// from_chars ignores the locale, so the decimal sign is a point everywhere. A text is kept as a
// pointer, so the caller's string must outlive the value.
bool parse_argument(host::Kind kind, const char* text, host::Value* v) {
    v->kind = kind;
    const char* end = text + std::strlen(text);
    if (kind == host::Kind::TEXT) {
        v->text = text;
        return true;
    }
    if (kind == host::Kind::INT) {
        auto r = std::from_chars(text, end, v->integer);
        return r.ec == std::errc{} && r.ptr == end;
    }
    auto r = std::from_chars(text, end, v->real);
    return r.ec == std::errc{} && r.ptr == end;
}

std::string shown(const host::Value& v) {
    char text[64];
    // A null pointer is shown differently from an empty text, which appears as two quotes.
    if (v.kind == host::Kind::TEXT) return v.text ? "\"" + utf8(v.text) + "\"" : "(null pointer)";
    if (v.kind == host::Kind::REAL) std::snprintf(text, sizeof text, "%.17g", v.real);
    else std::snprintf(text, sizeof text, "%d", int(v.integer));
    return text;
}

// What a 32-bit Windows call showed of the export's convention; empty when
// it was right.
std::string convention_fault(const host::Operation& op, bool stdcall, const host::CallReport& r) {
    // Without measurements there is nothing to judge, and an empty answer lets the call pass.
    if (!r.measured) return {};
    // A stdcall function removes its own arguments from the stack, while a cdecl one leaves that
    // to its caller. The tests below run in order and only the first fault found is described.
    const int expected = host::expected_removed(op, stdcall);
    char text[200] = "";
    if (r.removed != expected)
        std::snprintf(text, sizeof text, "%s removed %d bytes of arguments, not %d: %s", 
                      stdcall ? "a std name" : "a _c name", r.removed, expected,
                      stdcall ? "it is not stdcall" : "it is not cdecl");
    else if (r.fpu_pushed != (op.result == host::Kind::REAL ? 1 : 0))
        std::snprintf(text, sizeof text, "left %d values on the x87 stack, not %d", r.fpu_pushed,
                      op.result == host::Kind::REAL ? 1 : 0);
    else if (!r.exact_binary64)
        std::snprintf(text, sizeof text, "returned a real that is not a binary64");
    return text;
}

// The name, the number of arguments and their kinds are checked before the library is asked, so
// mistakes in the command give 2 and failings of the library give 1.
int call_export(const Device& d, const char* name, int argc, char** argv) {
    bool stdcall = true;
    const host::Operation* op = operation_of(name, &stdcall);
    if (!op) {
        std::fprintf(stderr, "device-host: unknown export name %s (a std or _c name of the interface)\n", name);
        return 2;
    }
    if (argc != host::argument_count(*op)) {
        std::fprintf(stderr, "device-host: %s takes %d argument(s), not %d\n", name,
                     host::argument_count(*op), argc);
        return 2;
    }
    // Two places are enough because an operation describes at most a first and a second argument;
    // the count was matched above.
    host::Value args[2];
    for (int i = 0; i < argc; ++i) {
        const host::Kind kind = i == 0 ? op->first : op->second;
        if (!parse_argument(kind, argv[i], &args[i])) {
            std::fprintf(stderr, "device-host: argument %d of %s must be %s, not \"%s\"\n",
                         i + 1, name, kind_name(kind), argv[i]);
            return 2;
        }
    }
    void* function = host::find_export(d.library, name);
    if (!function) {
        std::fprintf(stderr, "device-host: the library does not export %s\n", name);
        return 1;
    }
    host::CallReport report;
    const host::Value result = host::invoke(*op, function, args, &report);
    // The result is printed even when the convention turns out wrong, so both can be seen
    // together.
    std::printf("%s\n", shown(result).c_str());
    if (const std::string fault = convention_fault(*op, stdcall, report); !fault.empty()) {
        std::printf("convention: %s %s\n", name, fault.c_str());
        return 1;
    }
    if (report.measured)
        std::printf("convention: %s removed %d bytes of arguments, as a %s export must\n", name,
                    report.removed, stdcall ? "stdcall" : "cdecl");
    return 0;
}

// --- check --------------------------------------------------------------

// A text result must point to readable memory holding a NUL within reach.
// The memory is walked a page at a time, each page asked of the system
// before it is read, so a wild pointer is reported rather than followed.
bool readable_text(const char* text) {
    // Access rights change only at page boundaries, so one question per page covers the bytes up
    // to its end. The reach bounds the walk when no NUL turns up.
    constexpr std::uintptr_t page = 4096, reach = 65536;
    if (!text) return false;
    for (const char* p = text; std::uintptr_t(p - text) < reach;) {
        // The end of the page holding p: 0x1234 | 0xFFF is 0x1FFF, and one more is 0x2000, so the
        // first piece is 3532 bytes. Later pieces start on a boundary and are 4096 bytes, the size
        // of copy.
        const char* const page_end =
            reinterpret_cast<const char*>((reinterpret_cast<std::uintptr_t>(p) | (page - 1)) + 1);
        const std::size_t size = std::size_t(page_end - p);
        char copy[page];
#ifdef _WIN32
        // Reserved or free memory has no bytes to read, and touching a guard page raises an
        // exception, so both are refused before the copy.
        MEMORY_BASIC_INFORMATION m;
        if (!VirtualQuery(p, &m, sizeof m) || m.State != MEM_COMMIT ||
            (m.Protect & (PAGE_NOACCESS | PAGE_GUARD)))
            return false;
        std::memcpy(copy, p, size);
#else
        // The process reads its own memory through the kernel, which answers a bad address with an
        // error or a short count where a direct read would raise a signal.
        iovec local{copy, size}, remote{const_cast<char*>(p), size};
        if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != ssize_t(size)) return false;
#endif
        if (std::memchr(copy, '\0', size)) return true;
        p = page_end;
    }
    return false;
}

// Counts the findings as it prints them; the count decides the last line and the exit status of
// check.
struct Checker {
    int failures = 0;
    void fail(const std::string& line) {
        ++failures;
        std::printf("FAIL %s\n", line.c_str());
    }
};

// Each operation is called through both its std and its _c name with the same sample arguments, so
// that the two answers can be compared. The export names come from the image read from the file.
int check(const Device& d, const host::BinaryImage& image) {
    Checker c;
    auto exported = [&](const std::string& name) {
        for (const std::string& e : image.exports)
            if (e == name) return true;
        return false;
    };
    // Names a decorating compiler would have given instead.
    auto decorated = [&](const std::string& name, bool stdcall, const host::Operation& op) {
        // For stdea with 4 bytes of arguments the forms are stdea@4, _stdea@4 and _stdea; for _cea
        // they are cea and __cea. The first one exported is returned, or an empty string.
        std::vector<std::string> forms;
        const std::string size = std::to_string(host::argument_bytes(op));
        if (stdcall) forms = {name + "@" + size, "_" + name + "@" + size, "_" + name};
        else forms = {name.substr(1), "_" + name};
        for (const std::string& f : forms)
            if (exported(f)) return f;
        return std::string();
    };
    int present = 0;
    for (const host::Operation& op : host::operations) {
        host::Value a[2];
        host::sample_arguments(op, a);
        host::Value results[2];
        std::string kept[2];  // text results copied: the next call may overwrite them
        bool called[2] = {false, false};
        for (bool stdcall : {true, false}) {
            const std::string name = (stdcall ? "std" : "_c") + std::string(op.name);
            void* function = host::find_export(d.library, name.c_str());
            if (!function) {
                const std::string other = decorated(name, stdcall, op);
                c.fail(name + " is not exported" +
                       (other.empty() ? "" : "; found the decorated name " + other + " instead"));
                continue;
            }
            ++present;
            host::CallReport report;
            // A wrong convention is a finding, but the result still goes on to the checks below.
            const host::Value r = host::invoke(op, function, a, &report);
            if (const std::string fault = convention_fault(op, stdcall, report); !fault.empty())
                c.fail(name + " " + fault);
            // This must come before any use of the text: the copy into kept reads up to the NUL,
            // and a bad pointer would end the program instead of giving a finding.
            if (op.result == host::Kind::TEXT && !readable_text(r.text)) {
                c.fail(name + " returned a text that is not a readable NUL-terminated string");
                continue;
            }
            // Index 0 holds the std result and index 1 the _c result, hence the negation.
            results[!stdcall] = r;
            called[!stdcall] = true;
            if (op.result == host::Kind::TEXT) {
                kept[!stdcall] = r.text;
                // The result now points to the copy, which lives outside the inner loop and so is
                // still there for the comparison.
                results[!stdcall].text = kept[!stdcall].c_str();
            }
        }
        // A name that is missing or returned a bad text already has its finding, so a pair is
        // compared only when both answers are usable.
        if (called[0] && called[1]) {
            const host::Value &s = results[0], &k = results[1];
            // Reals are compared bit by bit: a NaN equals the same NaN, while 0.0 and -0.0 differ.
            const bool same = op.result == host::Kind::TEXT ? std::strcmp(s.text, k.text) == 0
                              : op.result == host::Kind::REAL ? std::memcmp(&s.real, &k.real, 8) == 0
                                                              : s.integer == k.integer;
            if (!same)
                c.fail(std::string("_c") + op.name + " returned " + shown(k) + " where std" +
                       op.name + " returned " + shown(s));
        }
    }
    for (const std::string& e : image.exports) {
        bool stdcall;
        // Extra names are only noted and do not make the check fail. Those with an @ are passed
        // over, as decorated forms are dealt with above.
        if (!operation_of(e, &stdcall) && e.find('@') == std::string::npos)
            std::printf("note %s is exported but is not part of the interface\n", e.c_str());
    }
    // The total is twice the number of operations, one std and one _c name for each.
    std::printf("%s: %d of %d exports present, %d finding(s)\n", c.failures ? "FAILED" : "passed",
                present, int(2 * std::size(host::operations)), c.failures);
    return c.failures ? 1 : 0;
}

int usage(FILE* out) {
    std::fprintf(out,
        "usage: device-host show LIB\n"
        "       device-host call LIB NAME [ARG...]\n"
        "       device-host check LIB\n"
        "\n"
        "Loads LIB, a device library of the 66-name interface (this one or another\n"
        "maker's), by path, as a host program does.\n"
        "\n"
        "  show LIB    the title and description, then every channel of every group:\n"
        "              its number, name and values in the integer and real forms\n"
        "              (for outputs, the read-back); channels are found by asking\n"
        "              for names until the empty name\n"
        "  call LIB NAME ARG...\n"
        "              calls the export NAME (stdea, _csadstr, ...) with arguments\n"
        "              of the kinds the interface gives it (integer, real, text) and\n"
        "              prints the result; on 32-bit Windows it also checks the\n"
        "              calling convention of the call\n"
        "  check LIB   checks that LIB meets the interface: all 66 names, undecorated;\n"
        "              the calling conventions (32-bit Windows); texts that are\n"
        "              readable NUL-terminated strings; each _c name answering as\n"
        "              its std twin.  One line per finding, then a summary; the exit\n"
        "              status is non-zero when anything fails\n"
        "\n"
        "Exit status: 0 success, 1 a failure or a finding, 2 a usage error.\n");
    // Help that was asked for goes to standard output and succeeds; a wrong command line sends the
    // same text to standard error and gives 2.
    return out == stdout ? 0 : 2;
}

// Opens LIB with a clear one-line reason when it cannot be a library for
// this program.
bool open_library(const char* path, Device* d, host::BinaryImage* image) {
    // The file is examined before it is loaded, because loading runs the library's own start-up
    // code and a mismatch can be explained better from the image. The image stays filled for check
    // to use.
    std::string error;
    if (!host::read_binary_image(path, image, &error)) {
        std::fprintf(stderr, "device-host: %s\n", error.c_str());
        return false;
    }
    // A process can load only libraries of its own pointer size: 4 bytes make 32 bits, 8 bytes
    // make 64.
    const int bits = int(sizeof(void*) * 8);
#ifdef _WIN32
    const auto native = host::BinaryImage::Format::pe;
#else
    const auto native = host::BinaryImage::Format::elf;
#endif
    if (image->format != native) {
        std::fprintf(stderr, "device-host: %s is a %d-bit %s library; this device-host loads %s libraries (use %s)\n",
                     path, image->bits, image->format == host::BinaryImage::Format::pe ? "Windows" : "Linux",
                     native == host::BinaryImage::Format::pe ? "Windows" : "Linux",
                     image->format == host::BinaryImage::Format::pe ? "device-host.exe on Windows or under Wine"
                                                                    : "the Linux device-host");
        return false;
    }
    if (image->bits != bits) {
        std::fprintf(stderr, "device-host: %s is a %d-bit library; this device-host is %d-bit (use the %d-bit device-host)\n",
                     path, image->bits, bits, image->bits);
        return false;
    }
    d->library = host::load_library(path, &error);
    if (!d->library) {
        std::fprintf(stderr, "device-host: cannot load %s: %s\n", path, error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before the count of arguments, since a request for help has only argc 2.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return usage(stdout);
    if (argc < 3) return usage(stderr);
    const std::string command = argv[1];
    // call needs at least the library and a name, which makes argc 4 with the program and the
    // command; show and check take the library alone.
    const bool well_formed = ((command == "show" || command == "check") && argc == 3) ||
                             (command == "call" && argc >= 4);
    if (!well_formed) return usage(stderr);
    Device d{};
    host::BinaryImage image;
    if (!open_library(argv[2], &d, &image)) return 1;
    if (command == "show") return show(d);
    if (command == "check") return check(d, image);
    // Passes on only what follows the name: for call LIB stdea 3, argc is 5, so one argument is
    // left and the new argv[0] is 3.
    return call_export(d, argv[3], argc - 4, argv + 4);
}
