// The records a command is given: files, folders (each *.jsonl in them, in
// the order of their names) and "-" for standard input.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "record/reader.h"

namespace records {

// RECORD..., the records a command reads (made by the trace library), "-"
// among them.
void add_records_option(CLI::App& command, std::vector<std::string>* names);

// A name that is a folder (never "-").
bool is_folder(const std::string& name);
// The records in `folder`, each *.jsonl file, by name, with when each was
// last written.
struct Found {
    std::string file;
    std::filesystem::file_time_type written;
};
std::vector<Found> records_in(const std::string& folder);
// What is said of a folder that holds none.
std::string no_record_in(const std::string& folder);

// The record files the names stand for; false with why when a name is
// neither a file nor a folder holding one, or is "-" for a command that
// cannot read standard input (`standard_input` false).
bool files_of(const std::vector<std::string>& names, bool standard_input, std::vector<std::string>* files,
              std::string* error);

// The threads that parse each of `records` records read side by side: the
// cores this process may run on shared among them, and no more than a reader keeps busy.
unsigned parse_threads(std::size_t records);

// Of `loads`, in the order they were read, the one the forked child at
// `child` was forked from, `header_of` giving each one's header: the load
// of its parent's name and process that comes last before it, else the
// first after it (a buffered parent writes its lines after its
// children's); loads.size() when there is none.
template <class Loads, class HeaderOf>
std::size_t parent_of(const Loads& loads, std::size_t child, HeaderOf header_of) {
    const record::Parent& p = header_of(loads[child]).parent;
    std::size_t before = loads.size();
    for (std::size_t i = 0; i < loads.size(); ++i) {
        const record::Header& h = header_of(loads[i]);
        if (i == child || h.load != p.load || h.pid != p.pid) continue;
        if (i > child) return before < loads.size() ? before : i;
        before = i;
    }
    return before;
}

// Every line of the record in `file` through `each(const record::Reader&,
// const record::Line&)`, which returns false to stop; false, with the line
// and what is wrong, for a record that cannot be read.  The lines are
// parsed on `threads` threads, taken in their order on this one.
template <class Each>
bool read_record(const std::string& file, record::Reader& reader, Each each, std::string* error,
                 unsigned threads = 1) {
    if (!record::open_reader(file, &reader, error)) return false;
    record::parse_with_threads(reader, threads);
    record::Line line;
    record::Status got;
    while ((got = record::next_line(reader, &line, error)) == record::Status::ok)
        if (!each(reader, line)) return true;
    return got == record::Status::end;
}

}  // namespace records
