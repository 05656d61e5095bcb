// device-host: loads a device library of this interface by path and shows,
// calls or checks it as a host program would.
#include <cstdio>
#include <cstring>
#include <string>

#include "invoke.h"
#include "library.h"
#include "operations.h"

namespace {

const host::Operation* find_operation(const char* name) {
    for (const host::Operation& op : host::operations)
        if (std::strcmp(op.name, name) == 0) return &op;
    return nullptr;
}

// Windows-1252 to UTF-8, for the terminal.
std::string utf8(const char* text) {
    static const char16_t high[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
        0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned c = *p >= 0x80 && *p < 0xA0 ? high[*p - 0x80] : *p;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else {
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
    for (unsigned char c : s) w += (c & 0xC0) != 0x80;
    return w;
}

std::string padded(const std::string& s, int columns) {
    return s + std::string(columns > width(s) ? columns - width(s) : 0, ' ');
}

struct Device {
    void* library;
};

// A call of the stdcall name of `op`, or nothing when the library lacks it.
bool call(const Device& d, const char* op_name, const host::Value* args, host::Value* result) {
    const host::Operation* op = find_operation(op_name);
    void* function = host::find_export(d.library, (std::string("std") + op_name).c_str());
    if (!op || !function) return false;
    *result = host::invoke(*op, function, true, args);
    return true;
}

std::string text_of(const Device& d, const char* op, int channel) {
    host::Value arg{host::Kind::INT, channel}, r;
    return call(d, op, &arg, &r) && r.text ? utf8(r.text) : std::string();
}

std::string value_of(const Device& d, const char* op, int channel) {
    host::Value arg{host::Kind::INT, channel}, r;
    if (op[std::strlen(op) - 1] == 'e') {  // the real-argument forms: ...double
        arg = {host::Kind::REAL, 0, double(channel)};
    }
    if (!call(d, op, &arg, &r)) return "-";
    char text[64];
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

const Group groups[] = {
    {"Analog inputs", "nea", "ea", "ead"},
    {"Analog output (read back)", "nsa", "rsa", "rsad"},
    {"Binary inputs", "neb", "eb", "ebdouble"},
    {"Relays (read back)", "nsb", "rsb", nullptr},
};

int show(const Device& d) {
    host::Value r;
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

int usage(FILE* out) {
    std::fprintf(out,
        "usage: device-host show LIB\n"
        "  show LIB   print the device's title, description and every channel\n");
    return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return usage(stdout);
    if (argc != 3 || std::strcmp(argv[1], "show") != 0) return usage(stderr);
    std::string error;
    Device d{host::load_library(argv[2], &error)};
    if (!d.library) {
        std::fprintf(stderr, "device-host: cannot load %s: %s\n", argv[2], error.c_str());
        return 1;
    }
    return show(d);
}
