// Arbitrary bytes as a scenario file, through the one loader the library
// and device-host share: each is taken or refused, never both, with at
// most most_problems problems and one more that counts the rest, each
// placed within the text; a scenario taken answers every read.  The
// fixed-run test holds each input to a time and a memory (libFuzzer's
// -timeout and -rss_limit_mb).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "scenario/scenario.h"

namespace {

const std::int32_t sa = 3;
const double sad = 0.5;
const std::uint8_t relays[4] = {1, 0, 1, 0};
const scenario::Device device{&sa, &sad, relays, {0.0, -5.55, -11.1, 0.0, 1.0}};

// An empty folder of its own, where the records and tables a scenario
// names relative to it are not.
const std::string folder = [] {
    const std::filesystem::path f = std::filesystem::temp_directory_path() / "fuzz_scenario_folder";
    std::filesystem::create_directories(f);
    return f.string();
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<scenario::Problem> problems;
    const scenario::Loaded s = scenario::load_text(text, folder, device, &problems);
    if (bool(s) == !problems.empty() || problems.size() > scenario::most_problems + 1) std::abort();
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    for (const scenario::Problem& p : problems)
        if (p.line < 0 || std::size_t(p.line) > lines + 1 || p.message.empty() || scenario::describe("f", p).empty())
            std::abort();
    if (!s) return 0;
    scenario::use_call_clock(*s, 0.25);
    scenario::start_clock(*s);
    double call = 0;
    for (int round = 0; round < 4; ++round)
        for (int slot = 0; slot < scenario::slot_count; ++slot) {
            if (!scenario::covers(*s, slot)) continue;
            for (scenario::ReadForm form : {scenario::ReadForm::ea, scenario::ReadForm::ead, scenario::ReadForm::eb}) {
                if (scenario::is_binary(slot) != (form == scenario::ReadForm::eb)) continue;
                scenario::Answer a{};
                call += 1;
                scenario::read(*s, slot, form, {call, call}, &a);
                if (a.source == scenario::AnswerFrom::value && !std::isfinite(a.real)) std::abort();
            }
        }
    scenario::take_notices(*s);
    return 0;
}
