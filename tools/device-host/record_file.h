// A record read a line at a time, each leave matched with its enter: what
// replay, summary, export and watch read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "record/reader.h"

namespace records {

struct Line {
    std::size_t number = 0;                // from 1
    record::Entry entry;
    const record::Entry* enter = nullptr;  // a leave's enter
    record::Value result;                  // a leave's result, of its enter's kind
    std::vector<record::Entry> unfinished; // at a header: the calls of the load before that never left
};

struct Reading {
    std::string path;
    std::size_t number = 0;
    bool header_seen = false;
    std::map<std::uint64_t, record::Entry> open;  // entered, not yet left
    record::Entry left;                           // the enter of the last leave taken
};

// The next line of the record, without its line end; false with where and
// what is wrong with it.  An empty line is skipped: false with no error.
bool take_line(Reading& reading, std::string_view text, Line* line, std::string* error);

bool open_record(const std::string& path, std::ifstream* in, std::string* error);

// The whole record through `each(const Line&)`, which returns false to
// stop; false, with the line and what is wrong, for a record that cannot
// be read.  The calls still open at the end are in reading.open.
template <class Each>
bool read_record(Reading& reading, Each each, std::string* error) {
    std::ifstream in;
    if (!open_record(reading.path, &in, error)) return false;
    Line line;
    for (std::string text; std::getline(in, text);) {
        if (!take_line(reading, text, &line, error)) {
            if (!error->empty()) return false;
            continue;
        }
        if (!each(line)) return true;
    }
    if (!reading.header_seen) *error = reading.path + " holds no record";
    return reading.header_seen;
}

}  // namespace records
