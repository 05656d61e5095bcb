#include "tools/device-host/terminal.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <conio.h>
#include <io.h>
#include <windows.h>

namespace terminal {

namespace {
std::atomic<bool> stop{false};
DWORD saved = 0;
BOOL WINAPI on_control(DWORD) {
    stop = true;
    return TRUE;
}
}  // namespace

bool is_terminal() { return _isatty(_fileno(stdout)) && _isatty(_fileno(stdin)); }

bool enter(bool sequences) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    GetConsoleMode(out, &saved);
    SetConsoleCtrlHandler(on_control, TRUE);
    return sequences && SetConsoleMode(out, saved | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void leave() { SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), saved); }

// A column less than the window's: a console moves to the next line as
// soon as a line fills it, and the line end after it would leave an empty
// one.
int width() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    return GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)
               ? info.srWindow.Right - info.srWindow.Left
               : 79;
}

// The console has no wait for a key with a time limit that Wine and
// Windows both keep: it is asked every 20 ms.
int key(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until && !stop) {
        if (_kbhit()) return _getch();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

bool interrupted() { return stop; }

}  // namespace terminal
