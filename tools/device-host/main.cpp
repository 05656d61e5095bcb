// device-host: loads a device library of this interface by path and shows,
// calls or checks it as a host program would.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/device-host/commands.h"
#include "tools/device-host/console.h"
#include "tools/device-host/output.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include "host/paths.h"
#endif

namespace {

// The commands for people, as they were added: "show, call, ... and scenario".
std::string command_list(const CLI::App& app) {
    const auto commands = app.get_subcommands([](const CLI::App* c) { return !c->get_group().empty(); });
    std::string list;
    for (std::size_t i = 0; i < commands.size(); ++i)
        list += (i == 0 ? "" : i + 1 == commands.size() ? " and " : ", ") + commands[i]->get_name();
    return list;
}

// A usage error in one line, with where to read more.
int usage_error(const CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
    std::string what = e.what();
    std::string help = "device-host --help";
    const auto chosen = app.get_subcommands();
    if (!chosen.empty()) help = "device-host " + chosen[0]->get_name() + " --help";
    else if (argc > 1 && argv[1][0] != '-')
        what = std::string("unknown command '") + argv[1] + "' (the commands are " + command_list(app) + ")";
    output::error(what + "; run '" + help + "'");
    return 2;
}

// The help or the version CLI11 prints, written as the rest of the output.
int help_or_version(const CLI::App& app, const CLI::Error& e) {
    std::ostringstream out, err;
    const int status = app.exit(e, out, err);
    output::write(out.str());
    if (!err.str().empty()) console::write(stderr, err.str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The command line as the system holds it, in UTF-8 from here on, and
    // output in UTF-8 with the same line ends as on every platform (a
    // console is given characters: console.h).
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    for (int i = 0; i < count; ++i) arguments.push_back(host::narrow(wide[i]));
    for (std::string& a : arguments) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    argc = count;
    argv = pointers.data();
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    CLI::App app{"Loads LIB, a device library of the 66-name interface (this one or another maker's), "
                 "exactly the file named, and shows, calls or checks it as a host program does, or replays "
                 "a record of the trace library through it.  The "
                 "library runs in a process of its own: an export that crashes or hangs is reported, "
                 "never followed.\n\nExit status: 0 success, 1 a failure or a finding, 2 a usage error."};
    app.name("device-host");
    app.allow_windows_style_options(false);  // a path may begin with '/', under Wine above all
    app.set_version_flag("--version", "device-host " AF_PROJECT_VERSION);
    app.require_subcommand(1);
    int status = 0;
    commands::add_show(app, &status);
    commands::add_call(app, &status);
    commands::add_check(app, &status);
    commands::add_replay(app, &status);
    commands::add_summary(app, &status);
    commands::add_export(app, &status);
    commands::add_watch(app, &status);
    commands::add_scenario(app, &status);
    commands::add_live(app, &status);
    commands::add_worker(app, &status);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        status = help_or_version(app, e);
    } catch (const CLI::CallForAllHelp& e) {
        status = help_or_version(app, e);
    } catch (const CLI::CallForVersion& e) {
        status = help_or_version(app, e);
    } catch (const CLI::ParseError& e) {
        return usage_error(app, e, argc, argv);
    }
    std::cout.flush();
    if (output::failed() || !std::cout) {
        output::error("cannot write the output");
        return status ? status : 1;
    }
    return status;
}
