/*
 * Puts the terminal on standard input into unbuffered, unechoed reading and back, and turns SIGINT
 * and SIGTERM into a flag the caller polls; enter has to run before leave, which restores the
 * settings enter saved.
 */
#include "tools/device-host/terminal.h"

#include <atomic>
#include <csignal>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace terminal {

namespace {
std::atomic<bool> stop{false};
termios saved{};
void on_signal(int) { stop = true; }
}  // namespace

bool is_terminal() { return isatty(STDOUT_FILENO) && isatty(STDIN_FILENO); }

bool enter(bool sequences) {
    tcgetattr(STDIN_FILENO, &saved);
    termios raw = saved;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);  // keys one at a time, unseen; Ctrl-C still a signal
    // With both at 0 a read returns at once even when no key is there; the waiting is done by poll
    // in key.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    return sequences;  // a terminal of this system interprets them
}

void leave() { tcsetattr(STDIN_FILENO, TCSANOW, &saved); }

int width() {
    winsize w{};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col ? w.ws_col : 80;
}

int key(double seconds) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    // 0.2 seconds become 200 ms. A signal ends the wait early with -1, which also counts as no
    // key.
    if (poll(&in, 1, int(seconds * 1000)) <= 0) return 0;
    unsigned char c = 0;
    return read(STDIN_FILENO, &c, 1) == 1 ? c : 0;
}

bool interrupted() { return stop; }

}  // namespace terminal
