// A real terminal for the tests of device-host's panels: tmux on a server
// of the test program's own, named by its process (the tests of other
// build trees may run at once), read back from its screen.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/programs.h"

namespace test {

class Terminal {
public:
    // `name` tells the servers of two test programs apart.
    explicit Terminal(const std::string& name) : server_(name + "-" + std::to_string(process_id())) {}

    // What tmux said to `arguments`, its errors too.
    std::string run(const std::string& arguments) const {
        const std::string command = "tmux -L " + server_ + " " + arguments + " 2>&1";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char chunk[4096];
            for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
            pclose(pipe);
        }
        return out;
    }

    // Ends the server and waits until it is gone: a session begun while it
    // ends would end with it.
    void end() const {
        run("kill-server");
        for (int tries = 0; tries < 50; ++tries) {
            const std::string said = run("list-sessions");
            if (said.find("no server running") != std::string::npos ||
                said.find("error connecting") != std::string::npos)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // Waits for `text` on the screen of `session`; what is there when it
    // comes, or after `seconds`.
    std::string screen_showing(const std::string& session, const std::string& text, int seconds = 10) const {
        std::string screen;
        for (int tries = 0; tries < seconds * 10; ++tries) {
            screen = run("capture-pane -p -t " + session);
            if (screen.find(text) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return screen;
    }

private:
    std::string server_;
};

}  // namespace test
