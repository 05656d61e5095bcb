// The hidden command a worker process runs: see probe.h.
#include "tools/device-host/commands.h"

namespace commands {

void add_worker(CLI::App& app, int* status) {
    CLI::App* worker = app.add_subcommand("worker", "");
    worker->group("");  // not for people: device-host starts it itself
    worker->callback([status] { *status = probe::serve_worker(); });
}

}  // namespace commands
