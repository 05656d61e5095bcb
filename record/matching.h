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

// The loads of a record as its headers begin them, and how a line finds
// its own.
struct Loads {
    std::vector<std::unique_ptr<Load>> all;          // in the order of their headers
    std::unordered_map<std::string, Load*> by_name;  // the newest load of each name
    std::string last_name;  // the name last looked up, most lines' name, and its load
    Load* last_named = nullptr;
    Load* unnamed = nullptr;  // the load of lines that name none (version 1)
    bool header_seen = false;
};

// The fields a line of its type has, from `from` to `to`, texts by swap so
// that both keep their room.
void move_entry(Entry& from, Entry& to);

// The line's place among the rest of its load: its entry already in
// line->entry, a leave's result still as `p` has it.
bool match(Loads& loads, Parsed& p, Line* line, std::string* why);

// Every call still open, with its load, in the order of the loads.
std::vector<std::pair<const Load*, Call>> open_calls(const Loads& loads);

}  // namespace record::reading
