// Running a program beside this one: the lines between the two, the same on
// every platform; each platform's half starts, reads, writes and ends.
#include "host/child_process.h"

#include <chrono>

#include "host/child_process_halves.h"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : int(left.count());
}

Lines parent_received;

}  // namespace

bool send_line(Child& child, std::string_view line) {
    std::string bytes(line);
    bytes += '\n';
    return write_to_child(child, bytes);
}

Received receive_line(Child& child, std::string* line, double seconds) {
    // Most lines of many sent together are already here: the clock is read
    // only to wait.
    if (take_line(child.received, line)) return Received::line;
    const auto deadline = Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
    while (!take_line(child.received, line)) {
        const Read read = read_from_child(child, milliseconds_until(deadline));
        if (read == Read::timed_out) return Received::timed_out;
        if (read == Read::closed) return Received::closed;
    }
    return Received::line;
}

bool receive_from_parent(std::string* line) {
    while (!take_line(parent_received, line)) {
        char buffer[1 << 16];
        const long got = read_from_parent(buffer, sizeof buffer);
        if (got <= 0) return false;
        parent_received.bytes.append(buffer, std::size_t(got));
    }
    return true;
}

bool send_lines_to_parent(std::string_view lines) { return write_to_parent(lines); }

bool send_to_parent(std::string_view line) {
    std::string bytes(line);
    bytes += '\n';
    return write_to_parent(bytes);
}

}  // namespace host
