#include "host/child_process.h"

#include <chrono>
#include <cstdio>

#include "host/paths.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(double seconds) {
    return Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
}

int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : int(left.count());
}

// The first whole line of what was received, taken out of it.
bool take_line(std::string& received, std::string* line) {
    const std::size_t end = received.find('\n');
    if (end == std::string::npos) return false;
    line->assign(received, 0, end);
    received.erase(0, end + 1);
    return true;
}

}  // namespace

#ifdef _WIN32

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

HANDLE inheritable(HANDLE handle) {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);
    return copy;
}

const struct {
    DWORD code;
    const char* name;
} exceptions[] = {
    {0xC0000005, "access violation"}, {0xC00000FD, "stack overflow"},
    {0xC000001D, "illegal instruction"}, {0xC0000096, "privileged instruction"},
    {0xC0000094, "integer division by zero"}, {0xC0000095, "integer overflow"},
    {0xC000008E, "floating-point division by zero"}, {0xC0000090, "floating-point invalid operation"},
    {0xC0000091, "floating-point overflow"}, {0xC0000093, "floating-point underflow"},
    {0xC000008F, "floating-point inexact result"}, {0xC0000092, "floating-point stack check"},
    {0x80000003, "breakpoint"}, {0xC0000409, "stack buffer overrun"},
    {0xC0000374, "heap corruption"}, {0xE06D7363, "an uncaught C++ exception"},
};

}  // namespace

bool start_child(const std::string& program, const std::vector<std::string>& arguments,
                 Child* child, std::string* error, const ChildSetting& setting) {
    static long counter = 0;
    const std::wstring pipe_name = L"\\\\.\\pipe\\appareil-fictif-" +
                                   std::to_wstring(GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(++counter);
    // The child's output comes through a named pipe, the one kind that can
    // be read with a time limit.
    HANDLE from_child = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                                         FILE_FLAG_FIRST_PIPE_INSTANCE,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output = CreateFileW(pipe_name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE input = nullptr, to_child = nullptr;
    CreatePipe(&input, &to_child, &inherit, 0);
    SetHandleInformation(to_child, HANDLE_FLAG_INHERIT, 0);
    HANDLE errors = setting.error_file.empty()
                        ? inheritable(GetStdHandle(STD_ERROR_HANDLE))
                        : CreateFileW(widen(setting.error_file).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);

    if (!setting.output_file.empty()) {
        CloseHandle(output);
        output = CreateFileW(widen(setting.output_file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    std::wstring command_line = quoted(widen(program));
    for (const std::string& a : arguments) command_line += L" " + quoted(widen(a));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = errors;
    PROCESS_INFORMATION info{};
    const std::wstring directory = widen(setting.directory);
    const BOOL started = CreateProcessW(widen(program).c_str(), command_line.data(), nullptr, nullptr,
                                        TRUE, CREATE_NO_WINDOW, nullptr,
                                        directory.empty() ? nullptr : directory.c_str(), &startup, &info);
    const DWORD code = GetLastError();
    CloseHandle(input);
    CloseHandle(output);
    if (errors && errors != INVALID_HANDLE_VALUE) CloseHandle(errors);
    if (!started) {
        CloseHandle(to_child);
        CloseHandle(from_child);
        *error = "cannot start " + program + ": error " + std::to_string(code);
        return false;
    }
    CloseHandle(info.hThread);
    *child = {};
    child->process = info.hProcess;
    child->to_child = to_child;
    child->from_child = from_child;
    return true;
}

bool send_line(Child& child, std::string_view line) {
    std::string bytes(line);
    bytes += '\n';
    DWORD written = 0;
    for (std::size_t done = 0; done < bytes.size(); done += written)
        if (!WriteFile(child.to_child, bytes.data() + done, DWORD(bytes.size() - done), &written, nullptr))
            return false;
    return true;
}

Received receive_line(Child& child, std::string* line, double seconds) {
    const auto deadline = deadline_after(seconds);
    while (!take_line(child.received, line)) {
        char buffer[4096];
        OVERLAPPED overlapped{};
        overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD got = 0;
        bool done = ReadFile(child.from_child, buffer, sizeof buffer, nullptr, &overlapped);
        if (!done && GetLastError() == ERROR_IO_PENDING) {
            if (WaitForSingleObject(overlapped.hEvent, DWORD(milliseconds_until(deadline))) != WAIT_OBJECT_0) {
                CancelIo(child.from_child);
                GetOverlappedResult(child.from_child, &overlapped, &got, TRUE);
                CloseHandle(overlapped.hEvent);
                if (got) {
                    child.received.append(buffer, got);
                    continue;
                }
                return Received::timed_out;
            }
            done = true;
        }
        const bool read = done && GetOverlappedResult(child.from_child, &overlapped, &got, TRUE);
        CloseHandle(overlapped.hEvent);
        if (!read || got == 0) return Received::closed;
        child.received.append(buffer, got);
    }
    return Received::line;
}

Ending end_child(Child& child, double seconds) {
    Ending ending;
    if (!child.process) return ending;
    CloseHandle(child.to_child);
    if (WaitForSingleObject(child.process, DWORD(seconds * 1000)) != WAIT_OBJECT_0) {
        TerminateProcess(child.process, 1);
        WaitForSingleObject(child.process, INFINITE);
        ending.description = "ended: it did not finish";
    }
    DWORD code = 0;
    GetExitCodeProcess(child.process, &code);
    CloseHandle(child.process);
    CloseHandle(child.from_child);
    child = {};
    if (!ending.description.empty()) return ending;
    for (const auto& e : exceptions)
        if (e.code == code) {
            char text[80];
            std::snprintf(text, sizeof text, "exception 0x%08lX (%s)", static_cast<unsigned long>(code), e.name);
            ending.description = text;
            return ending;
        }
    if (code >= 0xC0000000) {
        char text[40];
        std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
        ending.description = text;
        return ending;
    }
    ending.exited = true;
    ending.code = int(code);
    ending.description = "exit status " + std::to_string(code);
    return ending;
}

#else

bool start_child(const std::string& program, const std::vector<std::string>& arguments,
                 Child* child, std::string* error, const ChildSetting& setting) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *error = std::string("cannot make a socket pair: ") + std::strerror(errno);
        return false;
    }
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
        if (!setting.output_file.empty()) {
            const int output = open(setting.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (output >= 0) dup2(output, 1);
        }
        if (!setting.error_file.empty()) {
            const int errors = open(setting.error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (errors >= 0) dup2(errors, 2);
        }
        if (!setting.directory.empty() && chdir(setting.directory.c_str()) != 0) _exit(127);
        signal(SIGPIPE, SIG_DFL);
        execv(program.c_str(), argv.data());
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(errno));
        _exit(127);
    }
    close(pair[1]);
    *child = {};
    child->pid = pid;
    child->channel = pair[0];
    return true;
}

bool send_line(Child& child, std::string_view line) {
    std::string bytes(line);
    bytes += '\n';
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t sent = send(child.channel, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        done += std::size_t(sent);
    }
    return true;
}

Received receive_line(Child& child, std::string* line, double seconds) {
    const auto deadline = deadline_after(seconds);
    while (!take_line(child.received, line)) {
        pollfd ready{child.channel, POLLIN, 0};
        const int polled = poll(&ready, 1, milliseconds_until(deadline));
        if (polled < 0 && errno == EINTR) continue;
        if (polled == 0) return Received::timed_out;
        char buffer[4096];
        const ssize_t got = recv(child.channel, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return Received::closed;
        child.received.append(buffer, std::size_t(got));
    }
    return Received::line;
}

Ending end_child(Child& child, double seconds) {
    Ending ending;
    if (child.pid < 0) return ending;
    shutdown(child.channel, SHUT_WR);
    const auto deadline = deadline_after(seconds);
    int status = 0;
    pid_t ended;
    while ((ended = waitpid(child.pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        usleep(1000);
    if (ended != child.pid) {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &status, 0);
        ending.description = "ended: it did not finish";
    }
    close(child.channel);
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

#endif

// The child's side.

namespace {
#ifdef _WIN32
HANDLE from_parent = nullptr, to_parent = nullptr;
#else
int from_parent = -1, to_parent = -1;
#endif
std::string parent_received;
}  // namespace

#ifdef _WIN32

void take_parent_channel() {
    // Copies of the handles: the C runtime closes its own when its
    // descriptors are pointed elsewhere below.
    const HANDLE self = GetCurrentProcess();
    DuplicateHandle(self, GetStdHandle(STD_INPUT_HANDLE), self, &from_parent, 0, FALSE, DUPLICATE_SAME_ACCESS);
    DuplicateHandle(self, GetStdHandle(STD_OUTPUT_HANDLE), self, &to_parent, 0, FALSE, DUPLICATE_SAME_ACCESS);
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    SetStdHandle(STD_INPUT_HANDLE, nothing);
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    // The C runtime's own descriptors follow, without closing the handles
    // kept here.
    std::freopen("NUL", "r", stdin);
    _dup2(_fileno(stderr), _fileno(stdout));
}

static long read_from_parent(char* buffer, std::size_t size) {
    DWORD got = 0;
    return ReadFile(from_parent, buffer, DWORD(size), &got, nullptr) ? long(got) : -1;
}

static bool write_to_parent(const std::string& bytes) {
    DWORD written = 0;
    for (std::size_t done = 0; done < bytes.size(); done += written)
        if (!WriteFile(to_parent, bytes.data() + done, DWORD(bytes.size() - done), &written, nullptr))
            return false;
    return true;
}

#else

void take_parent_channel() {
    from_parent = fcntl(0, F_DUPFD_CLOEXEC, 3);
    to_parent = fcntl(1, F_DUPFD_CLOEXEC, 3);
    const int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, 0);
    close(nothing);
    dup2(2, 1);
}

static long read_from_parent(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = read(from_parent, buffer, size);
        if (got >= 0 || errno != EINTR) return long(got);
    }
}

static bool write_to_parent(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t sent = write(to_parent, bytes.data() + done, bytes.size() - done);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        done += std::size_t(sent);
    }
    return true;
}

#endif

bool receive_from_parent(std::string* line) {
    while (!take_line(parent_received, line)) {
        char buffer[4096];
        const long got = read_from_parent(buffer, sizeof buffer);
        if (got <= 0) return false;
        parent_received.append(buffer, std::size_t(got));
    }
    return true;
}

bool send_to_parent(std::string_view line) {
    std::string bytes(line);
    bytes += '\n';
    return write_to_parent(bytes);
}

}  // namespace host
