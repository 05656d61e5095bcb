// The commands of device-host, one source file each.  Each adds itself to
// the command line; when it runs it sets the exit status:
//   0 success, 1 a failure or a finding, 2 a usage error.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "host/binary_image.h"
#include "tools/device-host/probe.h"

namespace commands {

void add_show(CLI::App& app, int* status);
void add_call(CLI::App& app, int* status);
void add_check(CLI::App& app, int* status);
void add_replay(CLI::App& app, int* status);
void add_summary(CLI::App& app, int* status);
void add_export(CLI::App& app, int* status);
void add_watch(CLI::App& app, int* status);
void add_scenario(CLI::App& app, int* status);
void add_live(CLI::App& app, int* status);
void add_worker(CLI::App& app, int* status);

// The options every command that loads a library shares.
struct LibraryOptions {
    std::string path;
    bool json = false;
    double seconds = 5;
};
// Without `with_library`, the command takes LIB itself.
void add_library_options(CLI::App& command, LibraryOptions* options, bool with_library = true);

// Reads the file first and refuses, with one line on standard error, what
// this device-host cannot or must not load; then loads exactly that file in
// a worker.
bool open_library(const LibraryOptions& options, probe::Session* session, host::BinaryImage* image);

}  // namespace commands
