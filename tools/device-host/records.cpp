#include "tools/device-host/records.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "host/paths.h"

namespace records {

namespace {

std::filesystem::path path_of(const std::string& utf8) {
#ifdef _WIN32
    return std::filesystem::path(host::widen(utf8));
#else
    return std::filesystem::path(utf8);
#endif
}

std::string utf8_of(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace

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
        std::error_code failed;
        const std::filesystem::path path = path_of(name);
        if (name == "-" || !std::filesystem::is_directory(path, failed)) {
            files->push_back(name);
            continue;
        }
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(path, failed))
            if (entry.path().extension() == ".jsonl" && !std::filesystem::is_directory(entry.path(), failed))
                found.push_back(utf8_of(entry.path()));
        if (found.empty()) {
            *error = name + " is a folder with no record in it (no *.jsonl file)";
            return false;
        }
        std::sort(found.begin(), found.end());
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
