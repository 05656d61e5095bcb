#include "tools/device-host/terminal.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <io.h>
#include <windows.h>

namespace terminal {

namespace {
std::atomic<bool> stop{false};
DWORD saved = 0, saved_input = 0;
BOOL WINAPI on_control(DWORD) {
    stop = true;
    return TRUE;
}
}  // namespace

bool is_terminal() { return _isatty(_fileno(stdout)) && _isatty(_fileno(stdin)); }

bool enter(bool sequences) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
    // Keys one at a time, unseen; Ctrl-C still the console's.
    GetConsoleMode(in, &saved_input);
    SetConsoleMode(in, saved_input & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    GetConsoleMode(out, &saved);
    SetConsoleCtrlHandler(on_control, TRUE);
    return sequences && SetConsoleMode(out, saved | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void leave() {
    SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), saved);
    SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), saved_input);
}

// A column less than the window's: a console moves to the next line as
// soon as a line fills it, and the line end after it would leave an empty
// one.
int width() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    return GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)
               ? info.srWindow.Right - info.srWindow.Left
               : 79;
}

// The console's input waited on (Wine's console reads its terminal only
// while a program waits on it), a twentieth of a second at a time, so that
// a Ctrl-C ends the wait soon.
int key(double seconds) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::duration<double>(seconds);
    while (!stop) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
        if (left.count() <= 0) return 0;
        const DWORD slice = DWORD(std::min<long long>(left.count(), 50));
        const DWORD waited = WaitForSingleObject(in, slice);
        if (waited == WAIT_TIMEOUT) continue;
        INPUT_RECORD record{};
        DWORD read = 0;
        if (waited != WAIT_OBJECT_0 || !ReadConsoleInputW(in, &record, 1, &read) || !read) {
            Sleep(slice);  // not a console's input after all: nothing to read
            continue;
        }
        const KEY_EVENT_RECORD& k = record.Event.KeyEvent;
        if (record.EventType == KEY_EVENT && k.bKeyDown && k.uChar.UnicodeChar) return k.uChar.UnicodeChar;
    }
    return 0;
}

bool interrupted() { return stop; }

}  // namespace terminal
