/*
 * Turns the text lines of a record into checked entries: the first must be a header, and each
 * leave is paired with the enter of the same number. The pairing is kept in the Reading: an enter
 * waits in `open`, its leave moves it to `left`, and a new header empties what still waits into
 * the line's `unfinished`. Lines must therefore be handed over in file order, with one Reading for
 * the whole record.
 */
#include "tools/device-host/record_file.h"

#include <fstream>

#include "host/paths.h"

namespace records {

bool open_record(const std::string& path, std::ifstream* in, std::string* error) {
    *in = host::open_input(path);
    if (*in) return true;
    *error = "cannot open the record " + path;
    return false;
}

bool take_line(Reading& r, std::string_view text, Line* line, std::string* error) {
    error->clear();
    ++r.number;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.empty()) return false;
    line->number = r.number;
    line->enter = nullptr;
    line->unfinished.clear();
    const auto where = [&r] { return r.path + ", line " + std::to_string(r.number) + ": "; };
    std::string why;
    if (!record::read_entry(text, &line->entry, &why)) {
        *error = where() + why;
        return false;
    }
    const record::Entry& e = line->entry;
    if (!r.header_seen && e.type != record::Type::header) {
        *error = where() + "a record begins with its header line";
        return false;
    }
    if (e.type == record::Type::header) {
        r.header_seen = true;
        for (auto& [n, enter] : r.open) line->unfinished.push_back(std::move(enter));
        r.open.clear();
    } else if (e.type == record::Type::enter) {
        if (!r.open.emplace(e.n, e).second) {
            *error = where() + "call " + std::to_string(e.n) + " is entered twice";
            return false;
        }
    } else if (e.type == record::Type::leave) {
        const auto at = r.open.find(e.n);
        if (at == r.open.end()) {
            *error = where() + "call " + std::to_string(e.n) + " leaves without having been entered";
            return false;
        }
        // A leave's result is read by the kind its enter's operation returns, so this needs the
        // match found above.
        if (!record::read_value(e.result, at->second.op->result, &line->result)) {
            *error = where() + "the result of call " + std::to_string(e.n) + " is not a value of its kind: " +
                     e.result.dump();
            return false;
        }
        r.left = std::move(at->second);
        r.open.erase(at);
        // Points into the Reading: it holds only until the next leave overwrites `left`.
        line->enter = &r.left;
    }
    return true;
}

}  // namespace records
