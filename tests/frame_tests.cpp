// The library as the loader and the machine see it: its export table, its
// lifetime in a process, and on 32-bit Windows the calling conventions.
#include <algorithm>
#include <bit>
#include <cctype>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/binary_image.h"
#include "host/invoke.h"
#include "host/raw_call.h"
#include "interface/operations.h"
#include "tests/device.h"

namespace {

std::set<std::string> expected_exports() {
    std::set<std::string> names;
    for (const af::Operation& op : af::operations) {
        names.insert(std::string("std") + op.name);
        names.insert(std::string("_c") + op.name);
    }
    return names;
}

host::BinaryImage library_image() {
    test::Device d = test::open_device();
    const std::string path = host::loaded_path(d.library);
    test::close_device(d);
    host::BinaryImage image;
    std::string error;
    EXPECT_TRUE(host::read_binary_image(path, &image, &error)) << error;
    return image;
}

TEST(ExportTable, HoldsExactlyBothFamiliesOfEveryOperation) {
    const host::BinaryImage image = library_image();
    const std::set<std::string> exported(image.exports.begin(), image.exports.end());
    EXPECT_EQ(exported.size(), image.exports.size()) << "a name is exported twice";
    EXPECT_EQ(exported, expected_exports());
    EXPECT_EQ(exported.size(), 2 * std::size(af::operations));
}

TEST(ExportTable, DecoratedAndBareNamesAreNotFound) {
    test::Device d = test::open_device();
    ASSERT_TRUE(d.missing.empty()) << "missing:" << d.missing;
    for (const char* name : {"stdea@4", "_stdea@4", "_stdea", "cea", "ea", "__cea",
                             "stdsad@12", "DllMain", "DllMain@12"})
        EXPECT_EQ(host::find_export(d.library, name), nullptr) << name;
    test::close_device(d);
}

#ifdef _WIN32
TEST(ExportTable, ImportsOnlySystemLibrariesAndSharesNoSection) {
    const host::BinaryImage image = library_image();
    EXPECT_EQ(image.bits, int(sizeof(void*) * 8));
    for (std::string dll : image.imports) {
        std::transform(dll.begin(), dll.end(), dll.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        EXPECT_TRUE(dll == "kernel32.dll" || dll == "msvcrt.dll") << dll;
    }
    EXPECT_FALSE(image.shared_section);
}
#endif

void expect_zero_state(const test::Device& device) {
    EXPECT_EQ(BOTH(device, rsa, 0), 0);
    EXPECT_EQ(test::bits_of(BOTH(device, rsad, 0)), 0u);  // +0.0
    for (std::int32_t relay = 0; relay < 4; ++relay) EXPECT_EQ(BOTH(device, rsb, relay), 0);
}

void write_every_output(const test::Device& device) {
    device.std.sa(0, 42);
    device.c.sad(0, -2.5);
    for (std::int32_t relay = 0; relay < 4; ++relay) device.std.sb(relay, 1);
}

TEST(Lifecycle, StateIsZeroAtEveryLoad) {
    for (int load = 0; load < 2; ++load) {
        test::Device d = test::open_device();
        ASSERT_TRUE(d.missing.empty());
        expect_zero_state(d);
        write_every_output(d);
        EXPECT_EQ(d.c.rsa(0), 42);
        test::close_device(d);  // unloading discards the state
    }
}

TEST(Lifecycle, ThreadsComingAndGoingLeaveTheStateAlone) {
    test::Device d = test::open_device();
    ASSERT_TRUE(d.missing.empty());
    write_every_output(d);
    // Each thread's start and end reaches the entry routine of the library.
    for (int i = 0; i < 3; ++i) std::thread([&] { EXPECT_EQ(d.std.ea(2), 6); }).join();
    EXPECT_EQ(d.std.rsa(0), 42);
    EXPECT_EQ(d.std.rsad(0), -2.5);
    for (std::int32_t relay = 0; relay < 4; ++relay) EXPECT_EQ(d.std.rsb(relay), 1);
    test::close_device(d);
}

// A host's SSE state: rounding toward zero, or invalid, zero-divide and
// overflow unmasked (as Pascal-family 64-bit hosts run).  Every export
// gives the results of the default state, raises nothing the host
// unmasked, and leaves the host's MXCSR as it was, sticky flags aside.
TEST(HostState, ResultsDoNotDependOnTheHostsMxcsr) {
    test::Device d = test::open_device();
    const std::uint32_t states[] = {host::mxcsr_default, 0x7F80, host::mxcsr_trapping};
    const af::HostValue integers[] = {{af::Kind::INT, 1}, {af::Kind::INT, 0}, {af::Kind::INT, 2},
                                    {af::Kind::INT, -1}, {af::Kind::INT, 2147483647}};
    const af::HostValue reals[] = {{af::Kind::REAL, 0, 1.0}, {af::Kind::REAL, 0, 0.1},
                                 {af::Kind::REAL, 0, 2.7}, {af::Kind::REAL, 0, -1.5},
                                 {af::Kind::REAL, 0, 1e20}, {af::Kind::REAL, 0, 3.4e38},
                                 // A signaling NaN, which a comparison would trap on.
                                 {af::Kind::REAL, 0, std::bit_cast<double>(0x7FF0000000000001ull)}};
    const af::HostValue texts[] = {{af::Kind::TEXT, 0, 0, "1"}, {af::Kind::TEXT, 0, 0, "0.1"},
                                 {af::Kind::TEXT, 0, 0, "2.7"}, {af::Kind::TEXT, 0, 0, "16777217"},
                                 {af::Kind::TEXT, 0, 0, "1e39"}, {af::Kind::TEXT, 0, 0, "1e-320"},
                                 {af::Kind::TEXT, 0, 0, "871231356680118e16"}, {af::Kind::TEXT, 0, 0, "0.3"}};
    auto sample = [&](af::Kind kind, std::size_t i) {
        if (kind == af::Kind::INT) return integers[i % std::size(integers)];
        if (kind == af::Kind::REAL) return reals[i % std::size(reals)];
        return texts[i % std::size(texts)];
    };
    std::vector<std::string> seen[std::size(states)];
    for (std::size_t s = 0; s < std::size(states); ++s) {
        d.std.sa(0, 0), d.std.sad(0, 0.0);  // each state from the same outputs
        for (std::int32_t relay = 0; relay < 4; ++relay) d.std.sb(relay, 0);
        host::CallSetting setting;
        setting.mxcsr = states[s];
        for (const af::Operation& op : af::operations) {
            for (const char* family : {"std", "_c"}) {
                const std::string name = family + std::string(op.name);
                for (std::size_t i = 0; i < 8; ++i) {
                    const af::HostValue args[2] = {sample(op.first, i), sample(op.second, i + 3)};
                    host::CallReport report;
                    const af::HostValue r = host::invoke(op, host::find_export(d.library, name.c_str()), args,
                                                       &report, setting);
                    SCOPED_TRACE(name + " #" + std::to_string(i) + " under MXCSR " + std::to_string(states[s]));
                    EXPECT_EQ(report.sse_exceptions, 0u);
                    EXPECT_EQ(report.mxcsr_after & ~0x3Fu, states[s] & ~0x3Fu);
                    seen[s].push_back(name + " " +
                                      (r.kind == af::Kind::TEXT ? std::string(r.text)
                                       : r.kind == af::Kind::REAL ? std::to_string(test::bits_of(r.real))
                                                                    : std::to_string(r.integer)));
                }
            }
        }
    }
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_EQ(seen[2], seen[0]);
    test::close_device(d);
}

// The sticky flags a call raises reach the host as those of any function
// it calls would, whatever its control state: the ones it masks, beside
// its own, and none it unmasked.  A text written raises them in its parse
// and value text ("0.1" is inexact).
TEST(HostState, TheFlagsACallRaisesReachTheHostWhateverItsState) {
    test::Device d = test::open_device();
    const std::uint32_t states[] = {host::mxcsr_default, 0x7F80 /* toward zero */,
                                    0x9FC0 /* denormals flushed and read as zero */, host::mxcsr_trapping};
    const char* texts[] = {"0.1", "2.5", "1e39", "-1e39", "1e-320", "1e400"};
    std::uint32_t seen = 0;
    for (const af::Operation& op : af::operations) {
        if (op.role != af::Role::write || op.second != af::Kind::TEXT) continue;
        for (const char* family : {"std", "_c"}) {
            const std::string name = family + std::string(op.name);
            void* function = host::find_export(d.library, name.c_str());
            for (const char* text : texts) {
                const af::HostValue args[2] = {{af::Kind::INT, 0}, {af::Kind::TEXT, 0, 0, text}};
                std::uint32_t raised[std::size(states)];
                for (std::size_t s = 0; s < std::size(states); ++s) {
                    host::CallSetting setting;
                    setting.mxcsr = states[s];
                    host::CallReport report;
                    host::invoke(op, function, args, &report, setting);
                    raised[s] = report.mxcsr_after & 0x3Fu;
                }
                for (std::size_t s = 1; s < std::size(states); ++s)
                    EXPECT_EQ(raised[s], raised[0] & (states[s] >> 7) & 0x3Fu)
                        << name << "(0, \"" << text << "\") under MXCSR " << std::hex << states[s];
                seen |= raised[0];
            }
        }
    }
    // Inexact at least, or the table tests nothing.
    EXPECT_EQ(seen & 0x20u, 0x20u);
    test::close_device(d);
}

#if defined(_WIN32) && defined(__i386__)

struct Setting {
    const char* name;
    host::CallSetting call;
};
const Setting settings[] = {
    {"default", {}},
    {"extended precision, exceptions unmasked",
     {0, host::x87_extended_trapping, host::mxcsr_trapping}},
};

// A call in a host of the given setting that must raise no exception the
// host unmasked and, for a real, leave exactly one binary64.
af::HostValue checked_call(const af::Operation& op, void* function, const af::HostValue* args,
                         const host::CallSetting& setting, host::CallReport* report) {
    const af::HostValue result = host::invoke(op, function, args, report, setting);
    EXPECT_EQ(report->x87_exceptions, 0u);
    EXPECT_EQ(report->sse_exceptions, 0u);
    EXPECT_EQ(report->fpu_pushed, op.result == af::Kind::REAL ? 1 : 0);
    if (op.result == af::Kind::REAL) {
        EXPECT_TRUE(report->exact_binary64) << "not a binary64";
    }
    return result;
}

// Every export, in each family, at each 4-byte stack alignment and in both
// kinds of host: it removes exactly its own arguments (stdcall) or none
// (cdecl), leaves one binary64 on the x87 stack for a real and nothing
// otherwise, raises no exception the host unmasked, and answers what the
// ordinary call answers.
TEST(CallingConvention, EveryExportAtEveryAlignmentInEveryHost) {
    test::Device d = test::open_device();
    ASSERT_TRUE(d.missing.empty());
    for (const af::Operation& op : af::operations) {
        af::HostValue args[2];
        host::sample_arguments(op, args);
        for (bool stdcall : {true, false}) {
            const std::string name = (stdcall ? "std" : "_c") + std::string(op.name);
            void* function = host::find_export(d.library, name.c_str());
            const af::HostValue reference = host::invoke(op, function, args);
            for (std::uint32_t misalign : {0u, 4u, 8u, 12u}) {
                for (const Setting& s : settings) {
                    SCOPED_TRACE(name + ", esp " + std::to_string(misalign) + " mod 16, " + s.name);
                    host::CallSetting setting = s.call;
                    setting.misalign = misalign;
                    host::CallReport report;
                    const af::HostValue r = checked_call(op, function, args, setting, &report);
                    EXPECT_EQ(report.removed, host::expected_removed(op, stdcall));
                    if (op.result == af::Kind::REAL) {
                        EXPECT_TRUE(test::same(r.real, reference.real));
                    } else if (op.result == af::Kind::TEXT) {
                        EXPECT_TRUE(test::same(r.text, reference.text));
                    } else {
                        EXPECT_EQ(r.integer, reference.integer);
                    }
                }
            }
        }
    }
    test::close_device(d);
}

// A host running the x87 at 64-bit precision gets the binary64 product,
// not an extended one rounded differently.
TEST(CallingConvention, RealResultsAreBinary64InAnExtendedPrecisionHost) {
    test::Device d = test::open_device();
    const struct { std::int32_t channel; std::uint64_t bits; } cases[] = {
        {-3, 0x4030A66666666666}, {1, 0xC016333333333333}, {-2147483647, 0x420633333306CCCD}};
    for (const char* family : {"stdead", "_cead"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(family) + " " + std::to_string(c.channel));
            const af::HostValue channel{af::Kind::INT, c.channel};
            host::CallReport report;
            const af::HostValue r = checked_call(*af::find_operation("ead"), host::find_export(d.library, family),
                                               &channel, settings[1].call, &report);
            ASSERT_TRUE(report.exact_binary64);
            EXPECT_EQ(test::bits_of(r.real), c.bits);
        }
    }
    test::close_device(d);
}

// The text forms in a host at 64-bit x87 precision with invalid,
// zero-divide and overflow unmasked: the same texts and stored values as in
// an ordinary host, on every path of the parse and of the value text, and
// no exception raised.
TEST(CallingConvention, TextFormsInAnExtendedPrecisionTrappingHost) {
    test::Device d = test::open_device();
    void* sadstr = host::find_export(d.library, "stdsadstr");
    void* rsad = host::find_export(d.library, "stdrsad");
    const std::string long_mantissa = "1" + std::string(300, '0') + "1e-302";
    const char* texts[] = {
        "0.1", "123e5", "7e23", "1e23", "3.14159265358979323846264338327950288",
        "9007199254740993", "9007199254740993.0000000000000000001", "1.7976931348623159e308",
        "1e39", "-1e39", "1e400", "1e-400", "4.9406564584124654e-324",
        "2.2250738585072011e-308", "1e-40", "-3.4e38", "16777217", long_mantissa.c_str(),
        // A short mantissa whose product with a power of ten the runtime's
        // own parse would round twice in such a host: held by the parse's
        // exact products.
        "871231356680118e16"};
    for (const char* text : texts) {
        std::string shown[2];
        double stored[2];
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(std::string(text) + ", " + settings[i].name);
            const af::HostValue write[2] = {{af::Kind::TEXT, 0, 0, "0"}, {af::Kind::TEXT, 0, 0, text}};
            const af::HostValue channel0{af::Kind::INT, 0};
            host::CallReport report;
            shown[i] = checked_call(*af::find_operation("sadstr"), sadstr, write, settings[i].call, &report).text;
            stored[i] = checked_call(*af::find_operation("rsad"), rsad, &channel0, settings[i].call, &report).real;
            ASSERT_TRUE(report.exact_binary64);
        }
        EXPECT_EQ(shown[1], shown[0]) << text;
        EXPECT_TRUE(test::same(stored[1], stored[0])) << text;
    }
    test::close_device(d);
}

#endif

}  // namespace
