// The panel of watch: what a record shows of the device while the host
// writes it, kept up to date from the record's lines as they are added.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "record/reader.h"
#include "tools/device-host/analysis.h"
#include "tools/device-host/follow.h"

namespace panel {

struct Panel {
    follow::Follower record;
    analysis::Analysis analysis;
    std::unique_ptr<record::Reader> reader;
    std::deque<std::string> last;  // the last calls, newest first
    std::map<std::int64_t, std::uint64_t> per_tenth;  // calls by tenth of a second of the record's time
    std::int64_t latest_t = 0;
    std::string target, problem;
};

// A panel of the record at `path`, not yet read.
Panel panel_of(const std::string& path);

// Takes in every line the host has added to the record since the last look;
// a record made anew is taken from its start, as a new panel.
void catch_up(Panel& p);

// The panel as lines of text, each whole.
std::vector<std::string> lines(const Panel& p);

}  // namespace panel
