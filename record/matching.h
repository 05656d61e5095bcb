// A checked line's place among the rest of its record: the load it
// belongs to, a leave's enter, the calls a header's load left open.  The
// reader's own: what its files share.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "record/entries.h"
#include "record/reader.h"

namespace record::reading {

// The calls of a load still open, in the order they were entered (their
// numbers only grow): found by number, and taken out from the front, as
// most calls leave in the order they came.
struct OpenCalls {
    std::vector<Call> calls;  // up to `end`; the slots past it kept, with their texts' room, for the next
    std::size_t first = 0;    // the calls before it have left
    std::size_t end = 0;
};

// A load with what matching keeps of it: its calls still open and the
// number of its latest.
struct MatchedLoad : Load {
    std::uint64_t last_n = 0;
    OpenCalls open;
};

// The loads of a record as its headers begin them, and how a line finds
// its own.
struct Loads {
    std::vector<std::unique_ptr<MatchedLoad>> all;          // in the order of their headers
    std::unordered_map<std::string, MatchedLoad*> by_name;  // the newest load of each name
    std::string last_name;  // the name last looked up, most lines' name, and its load
    MatchedLoad* last_named = nullptr;
    MatchedLoad* unnamed = nullptr;  // the load of lines that name none (version 1)
    MatchedLoad* last_taken = nullptr;  // the load of the line taken last
    bool header_seen = false;
};

// The fields a line of its type has, from `from` to `to`: short texts
// copied, long ones by swap so that both keep their room.
void move_entry(Entry& from, Entry& to);

// The line's place among the rest of its load: its entry already in
// line->entry, a leave's result still as `parsed` has it.
bool match(Loads& loads, const Parsed& parsed, Line* line, std::string* why);

// Every call still open, with its load, in the order of the loads.
std::vector<std::pair<const Load*, Call>> open_calls(const Loads& loads);

}  // namespace record::reading
