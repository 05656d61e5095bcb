#include "record/matching.h"

#include <algorithm>

#include "record/values.h"

namespace record::reading {

namespace {

// The longest text a string holds in its own room.
const std::size_t short_text = std::string().capacity();

// A value moved from `from` to `to`: a text by swap, so that both keep
// their room, and `from` left empty (a call's slot is used again: the text
// of a call long gone must not come back in a later line); a value of
// another kind copied, the text it replaces left empty, so that the
// strings of most values are not touched.
void move_value(Value& from, Value& to) {
    to.kind = from.kind;
    to.integer = from.integer;
    to.real = from.real;
    to.null = from.null;
    if (from.kind == af::Kind::TEXT) {
        std::swap(to.text, from.text);
        from.text.clear();
    } else {
        to.text.clear();
    }
}

// The open calls of a load.

void forget_left(OpenCalls& open) {
    while (open.first < open.end && open.calls[open.first].left) ++open.first;
    // Room is taken back from the front now and then, the calls moved, so
    // that their texts keep theirs.
    if (open.first > 64 && open.first * 2 > open.end) {
        std::size_t to = 0;
        for (std::size_t from = open.first; from < open.end; ++from) std::swap(open.calls[to++], open.calls[from]);
        open.end = to;
        open.first = 0;
    }
    // The slots are made again from the front: most calls leave before the
    // next is entered, and a slot kept is not made and unmade for each.
    if (open.first == open.end) open.first = open.end = 0;
}

Call* find_open(OpenCalls& open, std::uint64_t n) {
    const auto end = open.calls.begin() + std::ptrdiff_t(open.end);
    const auto at = std::lower_bound(open.calls.begin() + std::ptrdiff_t(open.first), end, n,
                                     [](const Call& enter, std::uint64_t k) { return enter.n < k; });
    return at != end && at->n == n && !at->left ? &*at : nullptr;
}

std::vector<Call> live_calls(const OpenCalls& open) {
    std::vector<Call> calls;
    for (std::size_t i = open.first; i < open.end; ++i)
        if (!open.calls[i].left) calls.push_back(open.calls[i]);
    return calls;
}

// The load a line of its own names, or the one of a version 1 record.
MatchedLoad* load_of(Loads& loads, const Entry& entry, std::string* why) {
    if (entry.load.empty()) {
        if (loads.unnamed) return loads.unnamed;
        *why = loads.header_seen ? "\"load\" is missing" : "a record begins with its header line";
        return nullptr;
    }
    if (loads.last_named && entry.load == loads.last_name) return loads.last_named;
    const auto at = loads.by_name.find(entry.load);
    if (at == loads.by_name.end()) {
        *why = loads.header_seen ? "the line names the load " + quoted_start(entry.load) +
                                 ", which has no header before it" : "a record begins with its header line";
        return nullptr;
    }
    loads.last_name = entry.load;
    loads.last_named = at->second;
    return at->second;
}

// A header's new load.  A header of a load already read begins that load
// anew (a name used again; in version 1, every header): the calls of the
// one before that are still open never returned.
void begin_load(Loads& loads, Line* line) {
    const Entry& e = line->entry;
    const auto named = loads.by_name.find(e.load);
    MatchedLoad* const before = e.version == 1 ? loads.unnamed : named != loads.by_name.end() ? named->second : nullptr;
    if (before) {
        line->unfinished = live_calls(before->open);
        line->replaced = before;
        before->open = {};
    }
    auto load = std::make_unique<MatchedLoad>();
    load->index = loads.all.size() + 1;
    load->version = e.version;
    load->header = e.header;
    line->load = load.get();
    if (e.version == 1) loads.unnamed = load.get();
    else loads.by_name[e.load] = load.get();
    loads.last_named = nullptr;
    loads.last_taken = load.get();
    loads.all.push_back(std::move(load));
    loads.header_seen = true;
}

// A fork line, which only a load of version 3 has.
bool fork_in(const Load& load, std::string* why) {
    if (load.version >= 3) return true;
    *why = "a fork line belongs to a load of version 3, not " + std::to_string(load.version);
    return false;
}

// An enter line's call opened in its load, its arguments moved into it.
bool enter_call(MatchedLoad& load, Line* line, std::string* why) {
    Entry& e = line->entry;
    OpenCalls& open = load.open;
    if (e.n <= load.last_n) {
        *why = find_open(open, e.n) || e.n == load.last_n
                   ? "call " + std::to_string(e.n) + " is entered twice"
                   : "call " + std::to_string(e.n) + " comes after call " + std::to_string(load.last_n) +
                         ": a load's calls are numbered in the order they are entered";
        return false;
    }
    load.last_n = e.n;
    forget_left(open);
    if (open.end == open.calls.size()) open.calls.emplace_back();
    Call& c = open.calls[open.end++];
    c.n = e.n;
    c.tid = e.tid;
    c.t = e.t;
    c.op = e.op;
    c.stdcall = e.stdcall;
    const int count = af::argument_count(*e.op);
    for (int i = 0; i < count; ++i) move_value(e.args[i], c.args[i]);
    for (int i = count; i < 2; ++i) c.args[i] = Value{};
    c.line = line->number;
    c.left = false;
    line->enter = &c;
    return true;
}

// A leave line's call closed in its load, its result read as the kind its
// enter's operation gives.
bool leave_call(MatchedLoad& load, const Parsed& parsed, Line* line, std::string* why) {
    Entry& e = line->entry;
    Call* call = find_open(load.open, e.n);
    if (!call) {
        *why = "call " + std::to_string(e.n) + " leaves without having been entered";
        return false;
    }
    // A text result is in the parsed line's own string, wherever that has
    // moved; the parsed line itself is only read.
    Scalar result = parsed.result;
    if (result.is == Scalar::Is::text) result.text = parsed.result_text;
    if (!value_of(result, call->op->result, &e.result)) {
        *why = "the result of call " + std::to_string(e.n) + " is not a value of its kind: " + shown(result);
        return false;
    }
    call->left = true;
    line->enter = call;
    return true;
}

}  // namespace

// The fields a line of its type has, from `from` to `to`, long texts by
// swap so that both keep their room.  A parsed line is only read here where
// it can be: it was made on another core, which makes the next line in its
// place, and a line written here would have to go back to it.
void move_entry(Entry& from, Entry& to) {
    to.type = from.type;
    if (to.load != from.load) std::swap(to.load, from.load);  // most lines name the load the one before did
    to.t = from.t;
    to.n = from.n;
    switch (from.type) {
        case Type::header:
            to.version = from.version;
            std::swap(to.header, from.header);
            break;
        case Type::enter:
            to.tid = from.tid;
            to.op = from.op;
            to.stdcall = from.stdcall;
            for (int i = 0; i < af::argument_count(*from.op); ++i) {
                // A text in the string's own room is copied, not swapped.
                if (from.args[i].kind == af::Kind::TEXT && from.args[i].text.size() <= short_text) {
                    Value& v = to.args[i];
                    v.kind = from.args[i].kind;
                    v.null = from.args[i].null;
                    v.text = from.args[i].text;
                } else {
                    move_value(from.args[i], to.args[i]);
                }
            }
            break;
        case Type::leave: to.dur_ns = from.dur_ns; break;
        case Type::fork: to.calls = from.calls; break;
        case Type::error: std::swap(to.message, from.message); break;
    }
}


bool match(Loads& loads, const Parsed& parsed, Line* line, std::string* why) {
    line->enter = nullptr;
    line->unfinished.clear();
    line->replaced = nullptr;
    const Entry& e = line->entry;
    if (e.type == Type::header) {
        begin_load(loads, line);
        return true;
    }
    // A line of the same load as the line before it, as most are, is
    // known so by its parse: no name is looked up.
    MatchedLoad* const load = parsed.same_load && loads.last_taken ? loads.last_taken : load_of(loads, e, why);
    loads.last_taken = load;
    if (!load) return false;
    line->load = load;
    switch (e.type) {
        case Type::enter: return enter_call(*load, line, why);
        case Type::leave: return leave_call(*load, parsed, line, why);
        case Type::fork: return fork_in(*load, why);
        case Type::error:
        case Type::header: break;
    }
    return true;
}

std::vector<std::pair<const Load*, Call>> open_calls(const Loads& loads) {
    std::vector<std::pair<const Load*, Call>> calls;
    for (const auto& load : loads.all)
        for (Call& c : live_calls(load->open)) calls.emplace_back(load.get(), std::move(c));
    return calls;
}

}  // namespace record::reading

namespace record {

const Call* open_call_of_other_thread(const Load& load, std::uint64_t tid) {
    // Every load the reader gives is one of matching's.
    const reading::OpenCalls& open = static_cast<const reading::MatchedLoad&>(load).open;
    for (std::size_t i = open.first; i < open.end; ++i)
        if (!open.calls[i].left && open.calls[i].tid != tid) return &open.calls[i];
    return nullptr;
}

}  // namespace record
