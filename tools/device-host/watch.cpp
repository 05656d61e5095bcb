// watch: a live panel of a record while the host writes it, following the
// file as tail -f does (also before it exists); q or Ctrl-C leaves it.
// Without a terminal, or with --once, the panel is printed once as text.
#include <string>
#include <vector>

#include "tools/device-host/commands.h"
#include "tools/device-host/output.h"
#include "tools/device-host/panel.h"
#include "tools/device-host/terminal.h"

namespace commands {

namespace {

struct WatchOptions {
    std::string record;
    bool once = false;
    double interval = 0.2;
};

// A line cut to the terminal's width, counted in characters, not bytes.
std::string fitted(const std::string& line, int width) {
    int shown = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
        if (++shown > width) return line.substr(0, i);
    }
    return line;
}

int watch_live(const WatchOptions& options, panel::Panel& p) {
    terminal::enter();
    output::write("\x1b[?1049h\x1b[?25l");  // the terminal's second screen, no cursor
    std::vector<std::string> drawn;
    while (!terminal::interrupted()) {
        panel::catch_up(p);
        const std::vector<std::string> lines = panel::lines(p);
        if (lines != drawn) {
            const int width = terminal::width();
            std::string screen = "\x1b[H";
            for (const std::string& line : lines) screen += fitted(line, width) + "\x1b[K\r\n";
            output::write(screen + "\x1b[J");
            output::failed();  // flushes
            drawn = lines;
        }
        const int key = terminal::key(options.interval);
        if (key == 'q' || key == 'Q' || key == 3) break;
    }
    output::write("\x1b[?25h\x1b[?1049l");
    terminal::leave();
    return 0;
}

// Once, a record that is missing, empty or cannot be read gets the exit
// status summary gives it.
int watch_once(panel::Panel& p) {
    panel::catch_up(p);
    for (const std::string& line : panel::lines(p)) output::line(line);
    if (!p.record.exists) {
        output::error("cannot open the record " + p.record.path);
        return 2;
    }
    if (p.analysis.loads.empty() && p.problem.empty()) {
        output::error(p.record.path + " holds no record");
        return 2;
    }
    if (!p.problem.empty()) {
        output::error(p.problem);
        return 2;
    }
    return 0;
}

int watch(const WatchOptions& options) {
    panel::Panel p = panel::panel_of(options.record);
    if (options.once || !terminal::is_terminal()) return watch_once(p);
    return watch_live(options, p);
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
