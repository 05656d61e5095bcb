// Arbitrary bytes as the texts of every text form, in both families: every
// answer must be a text the form can give, and what the forms read must be
// what strtod reads of the decimal grammar.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>

#include "tests/device_library.h"
#include "tests/parse_reference.h"

namespace {

const test::Device& dev = test::shared_device();

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: \"%s\"\n", what, detail.c_str());
    std::abort();
}

bool is_value_text(const char* text) {
    static const std::regex forms(R"(-?[0-9]+\.[0-9]{6}|-?[0-9]\.[0-9]{6}e[+-][0-9]{2,3}|-?inf)");
    return text && std::strlen(text) < 40 && std::regex_match(text, forms);
}

bool is_channel_name(const char* text) {
    static const std::set<std::string> names = [] {
        std::set<std::string> all;
        for (std::int32_t n = -1; n < 5; ++n)
            for (auto form : {dev.std.nead, dev.std.nsad, dev.std.neb, dev.std.nsb})
                all.insert(form(n));
        return all;
    }();
    return text && names.count(text) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!dev.missing.empty()) fail("library", dev.missing);
    // Two texts: the bytes up to the first NUL, and what follows it.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string first = bytes.substr(0, bytes.find('\0'));
    const std::string second = first.size() < bytes.size() ? bytes.substr(first.size() + 1) : "";
    const char* a = first.c_str();
    const char* b = second.c_str();

    for (const char* value : {dev.std.eadstr(a), dev.c.eadstr(a), dev.std.ebstr(a), dev.c.ebstr(a),
                              dev.std.sadstr(a, b), dev.c.sadstr(a, b), dev.std.sbstr(a, b),
                              dev.c.sbstr(a, b)})
        if (!is_value_text(value)) fail("not a value text", value ? value : "(null)");
    for (const char* name : {dev.std.neadstr(a), dev.c.neadstr(a), dev.std.nsadstr(a),
                             dev.c.nsadstr(a), dev.std.nebstr(a), dev.c.nebstr(a),
                             dev.std.nsbstr(a), dev.c.nsbstr(a)})
        if (!is_channel_name(name)) fail("not a channel name", name ? name : "(null)");

    const double read = test::reading_of(dev, a);
    const double expected = test::strtod_of_grammar(first);
    if (std::memcmp(&read, &expected, sizeof read) != 0) fail("parse differs from strtod", first);
    return 0;
}
