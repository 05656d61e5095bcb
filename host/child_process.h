// A program run beside this one, spoken to a line at a time: how
// device-host keeps the library it examines out of its own process, and
// how the tests run device-host as its users do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/line_stream.h"

namespace host {

struct Child {
#ifdef _WIN32
    void* process = nullptr;
    void* to_child = nullptr;    // its standard input
    void* from_child = nullptr;  // its standard output, read with a time limit
#else
    int pid = -1;
    int channel = -1;            // a socket: its standard input and output
#endif
    Lines received;              // read but not yet taken
};

struct ChildSetting {
    std::string directory;       // its current folder; empty: this one's
    std::string output_file;     // its standard output into this file instead of to this process
    std::string error_file;      // its standard error into this file; empty: this one's
    std::string input_file;      // its standard input from this file instead of from this process
};

// Starts `program` (a path, UTF-8) with `arguments`; its standard input and
// output lead to this process, its standard error where the setting says.
bool start_child(const std::string& program, const std::vector<std::string>& arguments,
                 Child* child, std::string* error, const ChildSetting& setting = {});

// Sends one line, adding the newline; false when the child is gone.
bool send_line(Child& child, std::string_view line);

enum class Received { line, closed, timed_out };
// The next line, without its newline, waiting at most `seconds`.
Received receive_line(Child& child, std::string* line, double seconds);

struct Ending {
    bool exited = false;         // ended by itself, with `code`
    int code = 0;
    std::string description;     // "exit status 3", "signal 11 (SIGSEGV, Segmentation fault)",
                                 // "exception 0xC0000005 (access violation)"
};
// Closes the child's input, waits at most `seconds` for it to end, ends it
// if it has not, and says how it ended.
Ending end_child(Child& child, double seconds);

// The other side, in the child: takes its standard input and output for
// the lines of the parent alone and points its standard output at its
// standard error, so that whatever else the process prints cannot mix
// with them.
void take_parent_channel();
bool receive_from_parent(std::string* line);
bool send_to_parent(std::string_view line);
// Several lines at once, each with its line end.
bool send_lines_to_parent(std::string_view lines);

}  // namespace host
