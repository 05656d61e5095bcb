#include "tools/device-host/records.h"

#include <algorithm>
#include "record/source.h"
#include "tools/device-host/cores.h"

namespace records {

void add_records_option(CLI::App& command, std::vector<std::string>* names) {
    command.add_option("RECORD", *names,
                       "the records: files of JSON lines made by the trace library, or folders, each *.jsonl file "
                       "in them; - reads one from standard input")
        ->required();
}

bool is_folder(const std::string& name) { return name != "-" && record::is_folder(name); }

std::vector<Found> records_in(const std::string& folder) {
    std::vector<Found> found;
    for (std::string& file : record::records_in(folder)) {
        std::error_code failed;
        const auto written = std::filesystem::last_write_time(std::u8string(file.begin(), file.end()), failed);
        found.push_back({std::move(file), written});
    }
    return found;
}

std::string no_record_in(const std::string& folder) {
    return folder + " is a folder with no record in it (no *.jsonl file)";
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
            *error = no_record_in(name);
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
    const std::size_t usable = cores::usable();
    // Records that share the cores each get their part, rounded up: a
    // reader that parses as it takes is half as fast as one with a parser
    // beside it, and a core or two taken twice costs less than half of them idle.
    const std::size_t sharing = std::max<std::size_t>(records, 1);
    return unsigned(std::clamp<std::size_t>((usable + sharing - 1) / sharing, 1, most));
}

}  // namespace records
