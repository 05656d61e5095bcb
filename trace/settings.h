// Where the trace library forwards and where it records, found without
// changing the host: each setting from the environment when it is set
// there, else from appareil_fictif_trace.ini in the trace library's own
// folder, else its default.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "trace/ini.h"

namespace trace {

struct Settings {
    std::string own_path;       // this library's file
    std::string target;         // the library to forward to, a full path
    // The record: a file, or (a folder or the default) a new file per
    // process in `log`, named when the process starts recording.
    std::string log;
    bool log_per_process = false;
    std::string log_setting;    // where the log was set ("APPAREIL_FICTIF_TRACE_LOG", "log= in PATH"), empty by default
    bool buffered = false;      // flush=buffered: lines kept until the buffer fills or unload, not written through
    std::vector<std::string> problems;  // what was wrong with the settings, each in words
};

// Reads the settings once, on the first call of any export.
Settings read_settings();

// The record's file of a process: the log itself, or a new file in it
// named by when the process started recording and its id.
std::string record_path(const Settings& settings, const std::tm& start, std::uint64_t pid);
// The file of the default: a new file in the system's temporary folder.
std::string default_record_path(const std::tm& start, std::uint64_t pid);

}  // namespace trace
