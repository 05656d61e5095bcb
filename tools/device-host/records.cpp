#include "tools/device-host/records.h"

#include <algorithm>
#include <thread>

#include "record/source.h"

namespace records {

void add_records_option(CLI::App& command, std::vector<std::string>* names) {
    command.add_option("RECORD", *names,
                       "the records: files of JSON lines made by the trace library, or folders, each *.jsonl file "
                       "in them; - reads one from standard input")
        ->required();
}

bool files_of(const std::vector<std::string>& names, bool standard_input, std::vector<std::string>* files,
              std::string* error) {
    for (const std::string& name : names) {
        if (name == "-" && !standard_input) {
            *error = "- (standard input) cannot be read here: name the record's file";
            return false;
        }
        if (name == "-" || !record::is_folder(name)) {
            files->push_back(name);
            continue;
        }
        const std::vector<std::string> found = record::records_in(name);
        if (found.empty()) {
            *error = name + " is a folder with no record in it (no *.jsonl file)";
            return false;
        }
        files->insert(files->end(), found.begin(), found.end());
    }
    return true;
}

unsigned parse_threads(std::size_t records) {
    // A block takes its parser about four times as long as taking its lines
    // in order takes the one thread that does: with eight, that thread seldom
    // waits, and past them it is all the reading waits for.
    constexpr std::size_t most = 8;
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // Records that share the cores each get their part, rounded up: a
    // reader that parses as it takes is half as fast as one with a parser
    // beside it, and a core or two taken twice costs less than half of them idle.
    const std::size_t sharing = std::max<std::size_t>(records, 1);
    return unsigned(std::clamp<std::size_t>((cores + sharing - 1) / sharing, 1, most));
}

}  // namespace records
