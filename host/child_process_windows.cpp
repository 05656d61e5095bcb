// Running a program beside this one: the Windows half.
#include <cstdio>

#include <io.h>
#include <windows.h>

#include "host/child_process.h"
#include "host/child_process_halves.h"
#include "host/paths.h"
#include "host/write_all.h"

namespace host {

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back.
std::wstring quoted(const std::wstring& argument) {
    // Text without blanks or quotes passes as it is, so the backslashes of C:\dir\x stay single.
    // An empty argument must be quoted, or it would vanish from the command line and shift those
    // after it.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    // Backslashes are counted, not written, until the next character is known: they are literal
    // unless a quote follows. For one backslash and a quote, 2 * 1 + 1 = 3 backslashes go out
    // before the quote, read back as one backslash and a literal quote.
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
    // Backslashes at the end stand before the closing quote, so they are doubled; a single one
    // would turn that quote into part of the argument.
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

// A copy that a child can inherit. The caller owns it and closes it, which leaves the original
// handle open; start_child relies on this for its own standard error.
HANDLE inheritable(HANDLE handle) {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);
    return copy;
}

// Exit codes of processes ended by an unhandled exception. end_child searches here before it tests
// the range, because 0x80000003 lies below 0xC0000000 and would otherwise read as a plain exit
// status.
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

// On success the child record owns the process handle and this side's two pipe ends, until
// end_child closes them. On failure the handles opened here are closed, *error is set and *child
// is left untouched.
bool start_child(const std::string& program, const std::vector<std::string>& arguments,
                 Child* child, std::string* error, const ChildSetting& setting) {
    // The process id keeps pipe names apart between processes, the counter between calls in one
    // process.
    static long counter = 0;
    const std::wstring pipe_name = L"\\\\.\\pipe\\appareil-fictif-" +
                                   std::to_wstring(GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(++counter);
    // The child's output comes through a named pipe, the one kind that can
    // be read with a time limit.
    HANDLE from_child = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                                         FILE_FLAG_FIRST_PIPE_INSTANCE,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
    // TRUE makes the handles opened with it inheritable. The reading end above has no such
    // attributes, so it stays out of the child.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Opening the pipe by name connects its writing end, so the pipe must exist first. This end is
    // not overlapped: the child gets an ordinary handle for blocking writes.
    HANDLE output = CreateFileW(pipe_name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE input = nullptr, to_child = nullptr;
    CreatePipe(&input, &to_child, &inherit, 0);
    // CreatePipe made both ends inheritable. If the child inherited the writing end of its own
    // input, it would never see end of file when end_child closes this one.
    SetHandleInformation(to_child, HANDLE_FLAG_INHERIT, 0);
    HANDLE errors = setting.error_file.empty()
                        ? inheritable(GetStdHandle(STD_ERROR_HANDLE))
                        : CreateFileW(widen(setting.error_file).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);

    if (!setting.input_file.empty()) {
        // The file takes the place of the pipe's reading end; with no reader left, later writes to
        // to_child fail.
        CloseHandle(input);
        input = CreateFileW(widen(setting.input_file).c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (!setting.output_file.empty()) {
        // This was the only writing end of the output pipe, so with an output file read_from_child
        // finds the pipe closed.
        CloseHandle(output);
        output = CreateFileW(widen(setting.output_file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // The program's name comes first because the child takes its argv[0] from the command line.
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
    // Wine answers ERROR_INTERNAL_ERROR when the new process died before it
    // joined the server, before any of its code ran; on a loaded machine
    // that happened in two of nine fresh test runs. Such a start is tried
    // again.
    BOOL started = FALSE;
    DWORD code = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt) Sleep(100);
        // CreateProcessW may write into the command line, hence the mutable data(). TRUE lets the
        // child inherit handles, without which the three in startup would mean nothing to it.
        started = CreateProcessW(widen(program).c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW, nullptr, directory.empty() ? nullptr : directory.c_str(),
                                 &startup, &info);
        // Saved at once, since Sleep and the CloseHandle calls below may change the last error
        // before the message is made.
        code = GetLastError();
        if (started || code != ERROR_INTERNAL_ERROR) break;
    }
    // The child has its own copies by now. Were this copy of the output end kept open, reads would
    // never report the pipe closed after the child ends.
    CloseHandle(input);
    CloseHandle(output);
    if (errors && errors != INVALID_HANDLE_VALUE) CloseHandle(errors);
    if (!started) {
        CloseHandle(to_child);
        CloseHandle(from_child);
        *error = "cannot start " + program + ": " + system_message(code);
        return false;
    }
    CloseHandle(info.hThread);
    *child = {};
    child->process = info.hProcess;
    child->to_child = to_child;
    child->from_child = from_child;
    return true;
}

// Closing the input first lets a child that reads to end of file finish by itself within the time
// given. A child already ended has a null process, so a second call returns an empty Ending.
Ending end_child(Child& child, double seconds) {
    Ending ending;
    if (!child.process) return ending;
    CloseHandle(child.to_child);
    if (WaitForSingleObject(child.process, DWORD(seconds * 1000)) != WAIT_OBJECT_0) {
        TerminateProcess(child.process, 1);
        // TerminateProcess only starts the ending; this wait makes sure the process is gone before
        // its exit code is read.
        WaitForSingleObject(child.process, INFINITE);
        ending.description = "ended: it did not finish";
    }
    DWORD code = 0;
    GetExitCodeProcess(child.process, &code);
    CloseHandle(child.process);
    CloseHandle(child.from_child);
    child = {};
    // The code of a child stopped here is the 1 given to TerminateProcess, not an answer of its
    // own, so it is not reported.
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

bool write_to_child(Child& child, std::string_view bytes) { return write_all(child.to_child, bytes); }

// One read, overlapped: the one kind of read of a pipe that can wait with a
// time limit.
Read read_from_child(Child& child, int milliseconds) {
    char buffer[1 << 16];
    OVERLAPPED overlapped{};
    // Manual reset: the event stays signalled after the wait, until the result has been fetched.
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD got = 0;
    bool done = ReadFile(child.from_child, buffer, sizeof buffer, nullptr, &overlapped);
    if (!done && GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(overlapped.hEvent, DWORD(milliseconds)) != WAIT_OBJECT_0) {
            CancelIo(child.from_child);
            // Cancelling is only a request, and the system may still write to buffer and
            // overlapped, which live on this stack. The read must be over before returning; bytes
            // that came in meanwhile are kept and reported as data.
            GetOverlappedResult(child.from_child, &overlapped, &got, TRUE);
            CloseHandle(overlapped.hEvent);
            if (!got) return Read::timed_out;
            child.received.bytes.append(buffer, got);
            return Read::data;
        }
        done = true;
    }
    // A read that failed to start, as on a pipe whose writer is gone, has no result to wait for
    // and counts as closed.
    const bool read = done && GetOverlappedResult(child.from_child, &overlapped, &got, TRUE);
    CloseHandle(overlapped.hEvent);
    if (!read || got == 0) return Read::closed;
    child.received.bytes.append(buffer, got);
    return Read::data;
}

// The child's side.

namespace {
// Null until take_parent_channel has run, which must come before the first read_from_parent or
// write_to_parent.
HANDLE from_parent = nullptr, to_parent = nullptr;
}  // namespace

void take_parent_channel() {
    // Copies of the handles: the C runtime closes its own when its
    // descriptors are pointed elsewhere below.
    const HANDLE self = GetCurrentProcess();
    // FALSE keeps these copies out of processes that this one starts; an inherited copy could hold
    // the channel open after this process has ended.
    DuplicateHandle(self, GetStdHandle(STD_INPUT_HANDLE), self, &from_parent, 0, FALSE, DUPLICATE_SAME_ACCESS);
    DuplicateHandle(self, GetStdHandle(STD_OUTPUT_HANDLE), self, &to_parent, 0, FALSE, DUPLICATE_SAME_ACCESS);
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    SetStdHandle(STD_INPUT_HANDLE, nothing);
    // Ordinary output now goes to standard error, so a stray print cannot mix with the bytes meant
    // for the parent.
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    // The C runtime's own descriptors follow, without closing the handles
    // kept here.
    std::freopen("NUL", "r", stdin);
    _dup2(_fileno(stderr), _fileno(stdout));
}

// Returns the count of bytes read, or -1 on failure. A pipe whose writing end the parent has
// closed also gives -1, because ReadFile fails there.
long read_from_parent(char* buffer, std::size_t size) {
    DWORD got = 0;
    return ReadFile(from_parent, buffer, DWORD(size), &got, nullptr) ? long(got) : -1;
}

bool write_to_parent(std::string_view bytes) { return write_all(to_parent, bytes); }

}  // namespace host
