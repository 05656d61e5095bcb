// What the tests of the trace library and of the commands that read its
// records share: a fresh copy of the trace library to load, calls made
// through it as a host makes them, and its record read back.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/invoke.h"
#include "host/library.h"
#include "interface/export_names.h"
#include "interface/operations.h"
#include "record/reader.h"
#include "tests/programs.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace test {

#ifdef _WIN32
inline std::uint64_t this_thread_id() { return GetCurrentThreadId(); }
#else
inline std::uint64_t this_thread_id() { return std::uint64_t(gettid()); }
#endif

inline record::Value integer(std::int32_t i) { return {af::Kind::INT, i}; }
inline record::Value real(double r) { return {af::Kind::REAL, 0, r}; }
inline record::Value real_bits(std::uint64_t bits) { return real(std::bit_cast<double>(bits)); }
inline record::Value text(const std::string& t) { return {af::Kind::TEXT, 0, 0.0, t}; }

// A copy of the trace library in a folder of its own, with the device
// library beside it unless `alone`: each test loads a fresh one, whose
// settings are read at its first call.
inline fs::path deploy(const std::string& name, bool alone = false) {
    const fs::path folder = scratch("trace-" + name);
    fs::copy_file(built(trace_name), folder / trace_name);
    if (!alone) fs::copy_file(built(library_name), folder / library_name);
    return folder;
}

inline void* load(const fs::path& file) {
    std::string error;
    void* library = host::load_library_file(utf8(file), &error);
    EXPECT_NE(library, nullptr) << error;
    return library;
}

// The trace library deployed in `folder`, forwarding to its default target
// and recording into `record`.
inline void* load_traced(const fs::path& folder, const fs::path& record) {
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", "");
    set_environment("APPAREIL_FICTIF_TRACE_LOG", utf8(record));
    return load(folder / trace_name);
}

// A call as the host made it: the exported name, what it passed, what it got.
struct Made {
    std::string call;
    std::vector<record::Value> args;
    record::Value result;
};

inline Made make(void* library, const std::string& name, std::vector<record::Value> args) {
    bool stdcall = false;
    const af::Operation* op = af::operation_of_export(name.c_str(), &stdcall);
    af::HostValue passed[2];
    for (std::size_t i = 0; i < args.size(); ++i) passed[i] = record::as_host(args[i]);
    void* function = host::find_export(library, name.c_str());
    EXPECT_NE(function, nullptr) << name;
    Made m{name, args, {}};
    if (function) m.result = record::of_host(host::invoke(*op, function, passed));
    return m;
}

struct Record {
    record::Entry header;
    std::vector<record::Call> enters;
    std::vector<std::size_t> enter_loads;  // the load of each enter: its index, from 1
    std::vector<record::Entry> leaves, errors;
    std::vector<record::Header> headers;  // of every load, in order
    std::vector<std::string> notes;
};

// The record as the record's reader reads it, whole.
inline Record read_back(const fs::path& file) {
    Record r;
    record::Reader reader;
    std::string error;
    EXPECT_TRUE(record::open_reader(utf8(file), &reader, &error)) << error;
    record::Line line;
    while (record::next_line(reader, &line, &error) == record::Status::ok) {
        const record::Entry& e = line.entry;
        if (e.type == record::Type::header) {
            if (r.headers.empty()) r.header = e;
            r.headers.push_back(e.header);
        }
        if (e.type == record::Type::enter) {
            r.enters.push_back(*line.enter);
            r.enter_loads.push_back(line.load->index);
        }
        if (e.type == record::Type::leave) r.leaves.push_back(e);
        if (e.type == record::Type::error) r.errors.push_back(e);
    }
    EXPECT_EQ(error, "") << utf8(file);
    r.notes = reader.notes;
    EXPECT_FALSE(r.headers.empty()) << utf8(file);
    return r;
}

// The record holds exactly the calls made, in order: each enter with its
// arguments, each leave with its result.
inline void expect_recorded(const Record& r, const std::vector<Made>& made) {
    ASSERT_EQ(r.enters.size(), made.size());
    ASSERT_EQ(r.leaves.size(), made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
        const record::Call& enter = r.enters[i];
        const record::Entry& leave = r.leaves[i];
        SCOPED_TRACE("call " + std::to_string(i + 1) + " " + made[i].call);
        EXPECT_EQ(enter.n, i + 1);
        EXPECT_EQ(leave.n, i + 1);
        EXPECT_EQ(enter.name(), made[i].call);
        for (std::size_t a = 0; a < made[i].args.size(); ++a)
            EXPECT_TRUE(record::same(enter.args[a], made[i].args[a])) << "argument " << a + 1;
        EXPECT_TRUE(record::same(leave.result, made[i].result));
        EXPECT_GE(leave.t, enter.t);
        EXPECT_GE(leave.dur_ns, 0);
    }
}

// Arguments of each kind that a record must keep exactly.
inline std::vector<record::Value> samples(af::Kind kind) {
    std::string every_byte;
    for (int b = 1; b < 256; ++b) every_byte += char(b);
    switch (kind) {
        case af::Kind::INT: return {integer(0), integer(-1), integer(INT_MAX), integer(INT_MIN), integer(777)};
        case af::Kind::REAL:
            return {real(-0.0), real_bits(0x7FF8000000000123), real_bits(0xFFF0000000000001), real(5e-324),
                    real(1e300), real(-INFINITY), real(-5.55)};
        default: return {text(every_byte), text("2,5"), text(""), text("-0"), text("1e-400")};
    }
}


inline std::string small_record(const std::string& name) {
    const fs::path folder = deploy(name);
    const fs::path file = folder / "record.jsonl";
    void* library = load_traced(folder, file);
    make(library, "stdea", {integer(1)});
    make(library, "_cea", {integer(1)});
    make(library, "stdsadstr", {text("0"), text("-0.0")});
    make(library, "stdrsad", {integer(0)});
    host::unload_library(library);
    return contents(file);
}

// How many of the 66 names a library lacks, as the trace library finds them.
inline std::size_t names_lacked_by(const std::string& file) {
    void* library = load(file);
    std::size_t lacked = 0;
    for (const char* name : af::export_names) lacked += library && !host::find_export(library, name);
    if (library) host::unload_library(library);
    return lacked;
}

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace test
