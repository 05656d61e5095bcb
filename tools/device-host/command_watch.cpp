// watch: a live panel of records while hosts write them, following each
// file as tail -f does (also before it exists), and a folder's newest
// record; q or Ctrl-C leaves it.  Without a terminal, or with --once, the
// panel is printed once as text; with --plain, or in a console that would
// show escape sequences as text, a frame after another.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tools/device-host/commands.h"
#include "tools/device-host/output.h"
#include "tools/device-host/watch_panel.h"
#include "tools/device-host/records.h"
#include "tools/device-host/terminal.h"

namespace commands {

namespace {

struct WatchOptions {
    std::vector<std::string> records;
    bool once = false, plain = false;
    double interval = 0.2;
};

// The panel drawn again each time it changes, until q or Ctrl-C.
void follow_panel(const WatchOptions& options, panel::Panel& panel,
                  const std::function<void(const std::vector<std::string>&)>& draw) {
    std::vector<std::string> drawn;
    while (!terminal::interrupted()) {
        panel::catch_up(panel);
        const std::vector<std::string> lines = panel::lines(panel);
        if (lines != drawn) {
            draw(lines);
            output::failed();  // flushes
            drawn = lines;
        }
        const int key = terminal::key(options.interval);
        if (key == 'q' || key == 'Q' || key == 3) break;
    }
}

// On the terminal's second screen, drawn over itself.  What was there
// before on a line is overwritten with spaces rather than erased, which
// Wine's console takes, near a line's end, for a move to the next line.
void draw_screen(const std::vector<std::string>& lines) {
    const int width = terminal::width();
    std::string screen = "\x1b[H";
    for (const std::string& line : lines) {
        const std::string shown = output::fitted(line, width);
        screen += shown + std::string(std::size_t(std::max(width - output::width(shown), 0)), ' ') + "\r\n";
    }
    output::write(screen + "\x1b[J");
}

// A frame after another, an empty line between them.
void draw_frame(const std::vector<std::string>& lines) {
    static bool first = true;
    std::string frame = first ? "" : "\n";
    first = false;
    for (const std::string& line : lines) frame += line + "\n";
    output::write(frame);
}

int watch_live(const WatchOptions& options, panel::Panel& panel) {
    const bool sequences = terminal::enter(!options.plain);
    if (sequences) {
        output::write("\x1b[?1049h\x1b[?25l");  // the terminal's second screen, no cursor
        follow_panel(options, panel, draw_screen);
        output::write("\x1b[?25h\x1b[?1049l");
    } else {
        follow_panel(options, panel, draw_frame);
    }
    terminal::leave();
    return 0;
}

// Once, a record that is missing, empty or cannot be read gets the exit
// status summary gives it.
int watch_once(panel::Panel& panel) {
    panel::catch_up(panel);
    for (const std::string& line : panel::lines(panel)) output::line(line);
    for (const panel::FollowedRecord& s : panel.sources) {
        std::string problem;
        if (!s.record.exists) problem = s.folder ? records::no_record_in(s.name) : "cannot open the record " + s.name;
        else if (!s.problem.empty()) problem = s.problem;
        else if (record::load_count(*s.reader) == 0) problem = s.record.path + " holds no record";
        if (problem.empty()) continue;
        output::error(problem);
        return 2;
    }
    return 0;
}

int watch(const WatchOptions& options) {
    for (const std::string& name : options.records)
        if (name == "-") {
            output::error("- (standard input) cannot be followed: name the record's file or folder");
            return 2;
        }
    panel::Panel p = panel::panel_of(options.records);
    if (options.once || !terminal::is_terminal()) return watch_once(p);
    return watch_live(options, p);
}

}  // namespace

void add_watch(CLI::App& app, int* status) {
    CLI::App* command = app.add_subcommand(
        "watch", "shows a live panel of RECORD... while hosts write them (following each file as tail -f "
                 "does, also before it exists, and in a folder its newest record, then each new one that "
                 "appears): the outputs and relays as the host last set them, the inputs as last read, the "
                 "last calls, calls per second and the findings of every record; q or Ctrl-C leaves.  "
                 "Without a terminal, or with --once, it prints the panel once as text");
    static WatchOptions options;
    command->add_flag("--once", options.once, "print the panel once as text and end");
    command->add_flag("--plain", options.plain,
                      "print the panel again below itself each time it changes, for a console that shows "
                      "escape sequences as text (chosen by itself where the console refuses them)");
    command->add_option("--interval", options.interval, "seconds between looks at the records (default 0.2)")
        ->check(CLI::PositiveNumber);
    command->add_option("RECORD", options.records,
                        "the records: files of JSON lines made by the trace library, or folders, each followed "
                        "for its newest record")
        ->required();
    command->callback([status] { *status = watch(options); });
}

}  // namespace commands
