// Where the trace library forwards and where it records, found without
// changing the host: each setting from the environment when it is set
// there, else from appareil_fictif_trace.ini in the trace library's own
// folder, else its default.
#pragma once

#include <ctime>
#include <string>

namespace trace {

struct Settings {
    std::string own_path;   // this library's file
    std::string target;     // the library to forward to
    std::string log;        // the record's file
    bool buffered = false;  // flush=buffered: lines kept until unload, not written through
    std::string problems;   // what was wrong with the settings, in words; empty when nothing
    std::tm start{};        // when the trace started, UTC: in the record's header and its file name
    unsigned long pid = 0;  // this process: in the header and the file name too
};

// Reads the settings once, on the first call of any export.
Settings read_settings();

}  // namespace trace
