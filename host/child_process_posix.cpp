// Running a program beside this one: the POSIX half.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/child_process.h"
#include "host/child_process_halves.h"
#include "host/write_all.h"

namespace host {

// True means only that the fork worked. If the program cannot be run, the child prints the reason
// on its standard error and exits with 127, which the caller learns from end_child.
bool start_child(const std::string& program, const std::vector<std::string>& arguments,
                 Child* child, std::string* error, const ChildSetting& setting) {
    int pair[2];
    // Close-on-exec drops both original descriptors in the new program, while the dup2 copies stay
    // open. A copy of pair[0] left in the child would hold the channel open after the parent had
    // closed it.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *error = std::string("cannot make a socket pair: ") + std::strerror(errno);
        return false;
    }
    // The pointers borrow from program and arguments, and the list is built before the fork so
    // that the child need not allocate.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("cannot start ") + program + ": " + std::strerror(errno);
        close(pair[0]);
        close(pair[1]);
        return false;
    }
    if (pid == 0) {
        dup2(pair[1], 0);
        dup2(pair[1], 1);
        // The files replace the socket where one is named, and are opened before chdir: their
        // relative paths start from the parent's folder, whereas a relative program path starts
        // from the new one.
        if (!setting.output_file.empty()) {
            const int output = open(setting.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (output >= 0) dup2(output, 1);
        }
        if (!setting.error_file.empty()) {
            const int errors = open(setting.error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (errors >= 0) dup2(errors, 2);
        }
        if (!setting.input_file.empty()) {
            const int input = open(setting.input_file.c_str(), O_RDONLY);
            if (input >= 0) dup2(input, 0);
        }
        if (!setting.directory.empty() && chdir(setting.directory.c_str()) != 0) _exit(127);
        // An ignored SIGPIPE would stay ignored across execv.
        signal(SIGPIPE, SIG_DFL);
        execv(program.c_str(), argv.data());
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(errno));
        _exit(127);
    }
    // With this copy still open, the parent would never see the channel close when the child ends.
    close(pair[1]);
    *child = {};
    child->pid = pid;
    child->channel = pair[0];
    return true;
}

Ending end_child(Child& child, double seconds) {
    Ending ending;
    if (child.pid < 0) return ending;
    // Closes one direction only: the child reads end of input but can still write.
    shutdown(child.channel, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    pid_t ended;
    while ((ended = waitpid(child.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        usleep(1000);
    // The second waitpid reaps the killed child so that no zombie stays. Setting the description
    // here keeps our own SIGKILL from being reported as the child's crash.
    if (ended != child.pid) {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &status, 0);
        ending.description = "ended: it did not finish";
    }
    close(child.channel);
    // The pid is -1 again, so a second call returns an empty Ending; received lines not yet taken
    // are dropped.
    child = {};
    if (!ending.description.empty()) return ending;
    if (WIFSIGNALED(status)) {
        const int signal_number = WTERMSIG(status);
        const char* abbreviation = sigabbrev_np(signal_number);
        const char* description = sigdescr_np(signal_number);
        ending.description = "signal " + std::to_string(signal_number) + " (SIG" +
                             (abbreviation ? abbreviation : "?") + ", " +
                             (description ? description : "unknown") + ")";
        return ending;
    }
    ending.exited = true;
    ending.code = WEXITSTATUS(status);
    ending.description = "exit status " + std::to_string(ending.code);
    return ending;
}

bool write_to_child(Child& child, std::string_view bytes) { return send_all(child.channel, bytes); }

Read read_from_child(Child& child, int milliseconds) {
    pollfd ready{child.channel, POLLIN, 0};
    const int polled = poll(&ready, 1, milliseconds);
    if (polled < 0 && errno == EINTR) return Read::data;  // nothing yet: the caller asks again
    if (polled == 0) return Read::timed_out;
    char buffer[1 << 16];
    const ssize_t got = recv(child.channel, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) return Read::data;
    // Zero means the other end closed, which recv reports only after any data still queued.
    if (got <= 0) return Read::closed;
    child.received.bytes.append(buffer, std::size_t(got));
    return Read::data;
}

// The child's side.

namespace {
int from_parent = -1, to_parent = -1;
}  // namespace

void take_parent_channel() {
    // Asks for descriptors from 3 up, so that the copies stay clear of the standard streams
    // replaced below; both must be made before those dup2 calls.
    from_parent = fcntl(0, F_DUPFD_CLOEXEC, 3);
    to_parent = fcntl(1, F_DUPFD_CLOEXEC, 3);
    const int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, 0);
    close(nothing);
    dup2(2, 1);
}

// Retries when a signal interrupts the read; 0 at the end of input and -1 on error both make
// receive_from_parent stop.
long read_from_parent(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = read(from_parent, buffer, size);
        if (got >= 0 || errno != EINTR) return long(got);
    }
}

bool write_to_parent(std::string_view bytes) { return send_all(to_parent, bytes); }

}  // namespace host
