// The scenario the library follows: found and read at the first call, on a
// thread of the library's own, each read of an input answered from it
// under the default floating-point state, and nothing of it ever reaching
// the host as an exception.
#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "device/device_operations.h"
#include "device/state.h"
#include "host/paths.h"
#include "host/write_all.h"
#include "interface/float_state.h"
#include "scenario_library/library_state.h"
#include "scenario_library/system.h"

namespace scenario_library {

constinit std::int64_t latency_ns[af::export_count] = {};
constinit bool counts_reads = false;
constinit bool plain_call[af::export_count] = {};
constinit std::atomic<std::uintptr_t> followed_word{not_read};
constinit bool covered[scenario::slot_count] = {};
constinit bool computing[scenario::slot_count] = {};
constinit bool x87_guarded[scenario::slot_count] = {};
constinit CallOrder order;
constinit af::Export current = af::std_titre;
constinit scenario::Moment counted = {0, 0};
constinit bool constant[scenario::slot_count] = {};
constinit Constant constants[scenario::slot_count] = {};
constinit bool plain_real[scenario::slot_count] = {};
constinit std::uint64_t call_number = 0;

namespace {

constexpr const char* variable = "APPAREIL_FICTIF_SCENARIO";
constexpr const char* default_file = "appareil_fictif_scenario.yaml";
constexpr const char* device_answers = "the library answers as the device does";
// The stack the scenario is read on: whatever the thread of the host's
// first call has left, the YAML parser's recursion and muParser's parse
// of the deepest scenario allowed need a small part of it.
constexpr std::size_t loading_stack = 8u << 20;

// Freed when the library is unloaded.
scenario::Loaded loaded;

void tell_named(const std::string& message) { host::tell("appareil_fictif_scenario: " + message); }

[[gnu::cold, gnu::noinline]] void tell_notices(scenario::Scenario& scenario) {
    for (const std::string& notice : scenario::take_notices(scenario)) tell_named(notice);
}

// The device around the scenario: its own memories of what the host
// wrote, and what it answers for each input the scenario leaves to it.
scenario::Device device() {
    scenario::Device d{&appareil::sa_value, &appareil::sad_value, appareil::sb_state, {}};
    for (int c = 0; c < af::analog_input_count; ++c) d.inputs[c] = appareil::fixed::ead(c);
    for (int c = 0; c < af::binary_input_count; ++c) d.inputs[af::analog_input_count + c] = appareil::fixed::eb(c);
    return d;
}

// The scenario file: the one APPAREIL_FICTIF_SCENARIO names, else the
// default beside the library.
std::string scenario_path() {
    const std::string named = host::environment(variable);
    return scenario::path_from(host::folder_of(host::own_path()), named.empty() ? default_file : named);
}

// What the scenario makes of each call, kept where a call finds it.
void adopt(scenario::Scenario& scenario) {
    for (int e = 0; e < af::export_count; ++e) latency_ns[e] = scenario::latency_ns(scenario, af::Export(e));
    counts_reads = scenario::clock_of(scenario) == scenario::Clock::reads;
    for (int e = 0; e < af::export_count; ++e)
        plain_call[e] = !latency_ns[e] && !(counts_reads && scenario::export_forms[e] != scenario::ReadForm::none);
    for (int slot = 0; slot < scenario::slot_count; ++slot) {
        covered[slot] = scenario::notes_reads(scenario, slot);
        computing[slot] = scenario::computes(scenario, slot);
        x87_guarded[slot] = scenario::calls_c_library(scenario, slot);
        scenario::Answer a{};
        Constant& c = constants[slot];
        constant[slot] = scenario::constant_answer(scenario, slot, &a, &c.noted, &c.noted_at);
        c.integer = a.integer;
        c.real = a.real;
        plain_real[slot] = scenario::reads_real_plainly(scenario, slot);
    }
    tell_notices(scenario);
}

std::string problems_text(const std::string& path, const std::vector<scenario::Problem>& problems) {
    std::string text;
    for (const scenario::Problem& p : problems) text += (text.empty() ? "" : "\n") + scenario::describe(path, p);
    return text;
}

scenario::Scenario* follow() {
    const std::string named = host::environment(variable);
    const std::string path = scenario_path();
    std::vector<scenario::Problem> problems;
    bool missing = false;
    loaded = scenario::load_file(path, device(), &problems, &missing);
    live::ScenarioState state = live::ScenarioState::followed;
    std::string said;
    if (loaded) {
        scenario::start_clock(*loaded);
        adopt(*loaded);
    } else if (named.empty() && missing) {
        state = live::ScenarioState::none;
        said = std::string("no scenario: ") + variable + " is not set and there is no " + path + "; " +
               device_answers;
        tell_named(said);
    } else {
        state = live::ScenarioState::refused;
        said = "the scenario is not followed:\n" + problems_text(path, problems) + "\n" + device_answers;
        tell_named(said);
    }
    if (!link_wanted(loaded.get())) return loaded.get();
    // With no scenario, an empty one answers as the device, so that the
    // calls are counted and published and inputs can be set by hand.
    if (!loaded) {
        std::vector<scenario::Problem> none;
        loaded = scenario::load_text("", host::folder_of(path), device(), &none);
        if (!loaded) return nullptr;
        scenario::start_clock(*loaded);
        adopt(*loaded);
    }
    if (publish_link()) publish_scenario(state, loaded.get(), path, said);
    return loaded.get();
}

void follow_on_this_thread(void* followed) {
    const af::float_state::Host host = af::float_state::enter(true, true);
    try {
        *static_cast<scenario::Scenario**>(followed) = follow();
    } catch (...) {
        // Out of memory, most likely: the tables above are written only
        // once the scenario is whole, and this message may fail too.
        loaded.reset();
        try {
            tell_named(std::string("the scenario could not be read; ") + device_answers);
        } catch (...) {
        }
    }
    af::float_state::leave(host);
}

// The exports that read a text (eadstr, ebstr) run under the default SSE
// state already, set once at the export (families::run): their reads need
// only the x87's.
constexpr auto reads_text = [] {
    std::array<bool, af::export_count> texts{};
    for (int e = 0; e < af::export_count; ++e)
        texts[e] = af::operation_of(e).first == af::Kind::TEXT || af::operation_of(e).second == af::Kind::TEXT;
    return texts;
}();

// A fork is a call of the thread that forks: it waits for a call of
// another thread to end, since the child has no such thread and would find
// that call in progress for good.
std::atomic<bool>* forking = nullptr;
void before_fork() { forking = order.enter(); }
void after_fork() { CallOrder::leave(forking); }
void child_after_fork() {
    publish_in_child();
    CallOrder::leave(forking);
}

// The scenarios a reload replaced: kept, since a call of another thread
// may have taken one before the reload, and reloads are made by hand.
std::vector<scenario::Loaded> replaced;

struct Reload {
    std::uint32_t request;
    std::uint64_t call;
};

void reload_on_this_thread(void* argument) {
    const Reload& r = *static_cast<const Reload*>(argument);
    const af::float_state::Host host = af::float_state::enter(true, true);
    try {
        const std::string path = scenario_path();
        std::vector<scenario::Problem> problems;
        scenario::Loaded fresh = scenario::load_file(path, device(), &problems);
        if (fresh) {
            scenario::continue_clock(*fresh, *loaded);
            replaced.push_back(std::move(loaded));
            loaded = std::move(fresh);
            adopt(*loaded);
            publish_scenario(live::ScenarioState::followed, loaded.get(), path, "");
            publish_reload(r.request, r.call, true, "");
            tell_named("the scenario " + path + " read again at call " + std::to_string(r.call));
        } else {
            const std::string said = "the scenario read again is not followed:\n" + problems_text(path, problems) +
                                     "\nthe running scenario is kept";
            publish_reload(r.request, r.call, false, said);
            tell_named(said);
        }
    } catch (...) {
        publish_reload(r.request, r.call, false, "the scenario could not be read again; the running scenario is kept");
    }
    af::float_state::leave(host);
}

}  // namespace

scenario::Scenario* load() {
    scenario::Scenario* s = nullptr;
    order.own(this_thread());
    run_on_own_thread(follow_on_this_thread, &s, loading_stack);
    if (s) on_fork(before_fork, after_fork, child_after_fork);
    return s;
}

scenario::Scenario* follow_first() {
    static scenario::Scenario* const scenario = load();
    followed_word.store(reinterpret_cast<std::uintptr_t>(scenario), std::memory_order_release);
    return scenario;
}

scenario::Scenario* current_scenario() { return loaded.get(); }

void reload_scenario(std::uint32_t request, std::uint64_t n) {
    Reload r{request, n};
    run_on_own_thread(reload_on_this_thread, &r, loading_stack);
}

void wait_for(std::int64_t nanoseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(nanoseconds);
    // The system sleeps at least as long as asked, often a millisecond
    // more: the last of the wait is spent awake.
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now())
        if (deadline - now > std::chrono::milliseconds(2))
            std::this_thread::sleep_for(deadline - now - std::chrono::milliseconds(1));
}

namespace {

// The moment of the call being made, as a read that computes is handed
// it: the calls' count is the call's number, made a real only here.
const scenario::Moment& moment() {
    counted.call = double(std::int64_t(call_number));
    return counted;
}

// A read that computes, under the default floating-point state.
[[gnu::noinline]] void computed_answer(scenario::Scenario& scenario, int slot, scenario::ReadForm form,
                                       scenario::Answer* answer) {
    const af::float_state::Host host = af::float_state::enter(!reads_text[current], x87_guarded[slot]);
    try {
        scenario::read_varying(scenario, slot, form, moment(), answer);
        if (answer->notice) [[unlikely]]
            tell_notices(scenario);
    } catch (...) {
        answer->source = scenario::AnswerFrom::device;
    }
    af::float_state::leave(host);
}

}  // namespace

double plain_real_read(int slot) {
    scenario::Scenario& s = *loaded;
    const af::float_state::Host host = af::float_state::enter(!reads_text[current], x87_guarded[slot]);
    scenario::AnswerFrom source = scenario::AnswerFrom::value;
    double value;
    try {
        bool notice;
        value = scenario::read_real(s, slot, moment(), &notice);
        if (notice) [[unlikely]]
            tell_notices(s);
    } catch (...) {
        source = scenario::AnswerFrom::device;
        value = appareil::fixed::ead(slot);
    }
    af::float_state::leave(host);
    return noted_real(slot, current, source, value);
}

void varying_answer(int slot, scenario::Answer* answer) {
    scenario::Scenario& s = *loaded;
    const scenario::ReadForm form = scenario::export_forms[current];
    // A read that computes nothing (a record played back, the device)
    // needs no state, and cannot fail.
    if (!computing[slot]) return scenario::read(s, slot, form, counted, answer);
    computed_answer(s, slot, form, answer);
}

}  // namespace scenario_library
