// watch: a live panel of a record while the host writes it, following the
// file as tail -f does (also before it exists); q or Ctrl-C leaves it.
// Without a terminal, or with --once, the panel is printed once as text.
#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <thread>
#include <vector>

#include "host/paths.h"
#include "record/values.h"
#include "tools/device-host/analysis.h"
#include "tools/device-host/commands.h"
#include "tools/device-host/output.h"

#ifdef _WIN32
#include <conio.h>
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace commands {

namespace {

struct WatchOptions {
    std::string record;
    bool once = false;
    double interval = 0.2;
};

// What the panel shows, kept up to date from the record's lines.
struct Panel {
    analysis::Analysis analysis;
    records::Reading reading;
    std::string pending;           // read, not yet a whole line
    std::uintmax_t offset = 0;     // how much of the file is read
    std::deque<std::string> last;  // the last calls, newest first
    std::map<std::int64_t, std::uint64_t> per_tenth;  // calls by tenth of a second of the record's time
    std::int64_t latest_t = 0;
    std::string target, problem;
    bool exists = false;
};

constexpr std::size_t last_calls = 8;

void take_line(Panel& p, const std::string& text) {
    records::Line line;
    std::string error;
    if (!p.problem.empty()) return;  // nothing past a line that cannot be read
    if (!records::take_line(p.reading, text, &line, &error)) {
        p.problem = error;
        return;
    }
    analysis::take(p.analysis, p.reading, line);
    const record::Entry& e = line.entry;
    if (e.type == record::Type::header) {
        p.target = e.header.target;
        p.per_tenth.clear();
        p.latest_t = 0;
    }
    if (e.type == record::Type::enter) {
        p.latest_t = std::max(p.latest_t, e.t);
        ++p.per_tenth[e.t / 100000];
        while (!p.per_tenth.empty() && p.per_tenth.begin()->first < p.latest_t / 100000 - 10)
            p.per_tenth.erase(p.per_tenth.begin());
    }
    if (e.type == record::Type::leave) {
        p.last.push_front("#" + std::to_string(e.n) + " " + analysis::call_text(*line.enter) + " -> " +
                          output::shown(line.result));
        if (p.last.size() > last_calls) p.last.pop_back();
    }
}

// Reads what the host has added to the record since the last look; a file
// that got shorter was made anew, and is read from its start.
void follow(Panel& p) {
    std::ifstream in = host::open_input(p.reading.path);
    p.exists = bool(in);
    if (!in) return;
    in.seekg(0, std::ios::end);
    const std::uintmax_t size = std::uintmax_t(in.tellg());
    if (size < p.offset) {
        Panel fresh;
        fresh.reading.path = p.reading.path;
        fresh.exists = true;
        std::swap(p, fresh);
    }
    if (size == p.offset) return;
    in.seekg(std::streamoff(p.offset));
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        p.offset += std::uintmax_t(in.gcount());
        p.pending.append(chunk, std::size_t(in.gcount()));
        std::size_t start = 0;
        for (std::size_t end; (end = p.pending.find('\n', start)) != std::string::npos; start = end + 1)
            take_line(p, p.pending.substr(start, end - start));
        p.pending.erase(0, start);
    }
}

std::string seen_value(const analysis::Seen& s) {
    if (!s.seen) return "-";
    return output::shown(s.value) + " (#" + std::to_string(s.n) + " " + s.call + ")";
}

std::vector<std::string> panel_lines(const Panel& p) {
    const analysis::Analysis& a = p.analysis;
    const analysis::Device& d = a.device;
    std::vector<std::string> out;
    out.push_back((d.title.empty() ? std::string("Appareil fictif") : output::plain(d.title)) + " - watching " +
                  p.reading.path);
    if (!p.exists && !a.loads) {
        out.push_back("waiting for the record to be written");
        return out;
    }
    std::uint64_t recent = 0;
    for (const auto& [tenth, count] : p.per_tenth)
        if (tenth * 100000 > p.latest_t - 1000000) recent += count;
    out.push_back("target " + p.target + ", load " + std::to_string(a.loads) + ", " + std::to_string(a.calls) +
                  " calls, " + std::to_string(recent) + " calls/s");
    out.push_back("");
    out.push_back("analog output 0   integer " + seen_value(d.integer_memory) + ", real " + seen_value(d.real_memory));
    std::string relays = "relays            ";
    for (int r = 0; r < af::relay_count; ++r)
        relays += "relay " + std::to_string(r) + ": " + (d.relays[r].seen && d.relays[r].value.integer ? "on" : "off") +
                  (r + 1 < af::relay_count ? "   " : "");
    out.push_back(relays);
    for (int i = 0; i < af::analog_input_count; ++i)
        out.push_back("analog input " + std::to_string(i) + "    " + seen_value(d.analog_inputs[i]));
    for (int i = 0; i < af::binary_input_count; ++i)
        out.push_back("binary input " + std::to_string(i) + "    " + seen_value(d.binary_inputs[i]));
    out.push_back("");
    out.push_back("last calls");
    for (const std::string& call : p.last) out.push_back("  " + call);
    out.push_back("");
    out.push_back(a.findings.empty() ? "no finding" : std::to_string(a.findings.size()) + " finding(s)");
    for (const analysis::Finding& f : a.findings)
        out.push_back("  call " + std::to_string(f.first) + " (" + std::to_string(f.count) + "x): " + f.text);
    if (!p.problem.empty()) out.push_back("the record cannot be read further: " + p.problem);
    return out;
}

// The terminal, set for the panel and put back as it was.
std::atomic<bool> leave{false};

#ifdef _WIN32
BOOL WINAPI on_control(DWORD) {
    leave = true;
    return TRUE;
}

bool is_terminal() { return _isatty(_fileno(stdout)) && _isatty(_fileno(stdin)); }

struct Terminal {
    DWORD mode = 0;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    Terminal() {
        GetConsoleMode(out, &mode);
        SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        SetConsoleCtrlHandler(on_control, TRUE);
    }
    ~Terminal() { SetConsoleMode(out, mode); }
    int width() const {
        CONSOLE_SCREEN_BUFFER_INFO info;
        return GetConsoleScreenBufferInfo(out, &info) ? info.srWindow.Right - info.srWindow.Left + 1 : 80;
    }
    // A key, waiting at most `seconds`; 0 for none.
    int key(double seconds) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until && !leave) {
            if (_kbhit()) return _getch();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }
};
#else
void on_signal(int) { leave = true; }

bool is_terminal() { return isatty(STDOUT_FILENO) && isatty(STDIN_FILENO); }

struct Terminal {
    termios saved{};
    Terminal() {
        tcgetattr(STDIN_FILENO, &saved);
        termios raw = saved;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO);  // keys one at a time, unseen; Ctrl-C still a signal
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
    }
    ~Terminal() { tcsetattr(STDIN_FILENO, TCSANOW, &saved); }
    int width() const {
        winsize w{};
        return ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col ? w.ws_col : 80;
    }
    int key(double seconds) const {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, int(seconds * 1000)) <= 0) return 0;
        unsigned char c = 0;
        return read(STDIN_FILENO, &c, 1) == 1 ? c : 0;
    }
};
#endif

// A line cut to the terminal's width, counted in characters, not bytes.
std::string fitted(const std::string& line, int width) {
    int shown = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
        if (++shown > width) return line.substr(0, i);
    }
    return line;
}

int watch_live(const WatchOptions& options, Panel& panel) {
    Terminal terminal;
    output::write("\x1b[?1049h\x1b[?25l");  // the terminal's second screen, no cursor
    std::vector<std::string> drawn;
    while (!leave) {
        follow(panel);
        const std::vector<std::string> lines = panel_lines(panel);
        if (lines != drawn) {
            const int width = terminal.width();
            std::string screen = "\x1b[H";
            for (const std::string& line : lines) screen += fitted(line, width) + "\x1b[K\r\n";
            output::write(screen + "\x1b[J");
            output::failed();  // flushes
            drawn = lines;
        }
        const int key = terminal.key(options.interval);
        if (key == 'q' || key == 'Q' || key == 3) break;
    }
    output::write("\x1b[?25h\x1b[?1049l");
    return 0;
}

int watch(const WatchOptions& options) {
    Panel panel;
    panel.reading.path = options.record;
    if (options.once || !is_terminal()) {
        follow(panel);
        for (const std::string& line : panel_lines(panel)) output::line(line);
        return panel.problem.empty() ? 0 : 2;
    }
    return watch_live(options, panel);
}

}  // namespace

void add_watch(CLI::App& app, int* status) {
    CLI::App* command = app.add_subcommand(
        "watch", "shows a live panel of RECORD while the host writes it (following the file as tail -f "
                 "does, also before it exists): the outputs and relays as the host last set them, the inputs "
                 "as last read, the last calls, calls per second and the findings; q or Ctrl-C leaves.  "
                 "Without a terminal, or with --once, it prints the panel once as text");
    static WatchOptions options;
    command->add_flag("--once", options.once, "print the panel once as text and end");
    command->add_option("--interval", options.interval, "seconds between looks at the record (default 0.2)")
        ->check(CLI::PositiveNumber);
    add_record_option(*command, &options.record);
    command->callback([status] { *status = watch(options); });
}

}  // namespace commands
