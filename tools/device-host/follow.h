// A file followed as tail -f follows it: what was added since the last
// look, a line at a time; also before the file exists, and from its start
// again when it got shorter (it was made anew).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/line_stream.h"

namespace follow {

struct Follower {
    std::string path;
    std::uintmax_t offset = 0;  // how much of the file is read
    host::Lines read;           // read, and not yet taken
    bool exists = false;
};

enum class Look { nothing, added, restarted };

// Takes in at most `most` bytes added since the last look.  `restarted`:
// the file got shorter, so what follows comes from its start, and what was
// taken before belongs to a file that is gone.
Look look(Follower& follower, std::size_t most);

// The next whole line taken in, without its end.
bool next_line(Follower& follower, std::string* line);

}  // namespace follow
