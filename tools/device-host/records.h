// The records a command is given: files, folders (each *.jsonl in them, in
// the order of their names) and "-" for standard input.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "record/reader.h"

namespace records {

// RECORD..., the records a command reads (made by the trace library), "-"
// among them.
void add_records_option(CLI::App& command, std::vector<std::string>* names);

// The record files the names stand for; false with why when a name is
// neither a file nor a folder holding one, or is "-" for a command that
// cannot read standard input (`standard_input` false).
bool files_of(const std::vector<std::string>& names, bool standard_input, std::vector<std::string>* files,
              std::string* error);

// The threads that parse each of `records` records read side by side: the
// machine's cores shared among them, and no more than a reader keeps busy.
unsigned parse_threads(std::size_t records);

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
    while (record::next_line(reader, &line, error))
        if (!each(reader, line)) return true;
    return error->empty();
}

}  // namespace records
