// Arbitrary bytes as the trace library's .ini: every setting it takes is a
// line's value, no longer than a value may be, and every problem it names
// is a short message of UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "record/values.h"
#include "trace/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> problems;
    const trace::Ini ini = trace::parse_ini(text, &problems);
    for (const std::string* value : {&ini.target, &ini.log, &ini.flush})
        if (value->size() > trace::longest_value || !record::is_utf8(*value) ||
            (!value->empty() && text.find(*value) == std::string_view::npos))
            std::abort();
    for (const std::string& problem : problems)
        if (problem.size() > 600 || !record::is_utf8(problem)) std::abort();
    return 0;
}
