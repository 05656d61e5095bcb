// The panel of watch: what records show of the device while hosts write
// them, kept up to date from the records' lines as they are added.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "record/reader.h"
#include "tools/device-host/analysis.h"
#include "tools/device-host/follow.h"

namespace panel {

// A record the panel follows: a file named, or a folder's newest record,
// which once the panel is up is the one that appeared in it last.
struct FollowedRecord {
    std::string name;             // as given
    bool folder = false;
    std::set<std::string> known;  // a folder's records at the last look
    follow::Follower record;      // the file followed: no path yet in a folder with no record
    std::unique_ptr<record::Reader> reader;
    std::string problem;          // a line that cannot be read: nothing past it is taken
};

struct Panel {
    std::vector<FollowedRecord> sources;
    analysis::Analysis analysis;
    std::deque<std::string> last;  // the last calls, newest first
    std::map<std::int64_t, std::uint64_t> per_tenth;  // calls by tenth of a second of the record's time
    std::int64_t latest_t = 0;
    std::string target;
};

// A panel of the records that `names` stand for (files, and folders for
// their newest record), not yet read.
Panel panel_of(const std::vector<std::string>& names);

// Takes in every line the hosts have added to the records since the last
// look.  A record made anew, or a newer one in a folder, starts the panel
// anew, every record taken again from its start.
void catch_up(Panel& panel);

// The panel as lines of text, each whole.
std::vector<std::string> lines(const Panel& panel);

}  // namespace panel
