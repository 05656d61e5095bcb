// Arbitrary bytes as the trace library's .ini: every setting it takes is a
// line's value (once the file is decoded, and unless a variable was
// expanded in it), no longer than a value may be, and every problem it
// names is a short message of UTF-8, a few of them at most.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "record/values.h"
#include "trace/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = trace::decode_ini(bytes).utf8;
    const bool expands = text.find('%') != std::string::npos;
    std::vector<std::string> problems;
    const trace::Ini ini = trace::parse_ini(bytes, &problems);
    for (const std::string* value : {&ini.target, &ini.log})
        if (value->size() > trace::longest_value || !record::is_utf8(*value) ||
            (!value->empty() && !expands && text.find(*value) == std::string::npos))
            std::abort();
    if (!ini.flush.empty() && !record::is_utf8(ini.flush)) std::abort();
    if (problems.size() > trace::most_line_problems + 1) std::abort();
    for (const std::string& problem : problems)
        if (problem.size() > 600 || !record::is_utf8(problem)) std::abort();
    return 0;
}
