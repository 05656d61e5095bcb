// Reading a record's blocks and parsing their lines on a pool of threads,
// ahead of the one taking them in order: each line's JSON into its fields
// (fields.h), checked (entries.h) and placed among its load (matching.h).
#include "record/reader.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "record/entries.h"
#include "record/fields.h"
#include "record/matching.h"

namespace record {

namespace {

using namespace reading;

std::string where(const std::string& name, std::size_t number) {
    return name + ", line " + std::to_string(number) + ": ";
}

// The load a cut line began, when it got that far.
std::string load_in(std::string_view cut) {
    const std::size_t at = cut.find("\"load\":\"");
    if (at == std::string_view::npos) return {};
    const std::size_t from = at + 8, to = cut.find('"', from);
    return std::string(cut.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
}

// The cause of a line that is not JSON, in words.
std::string not_json(simdjson::error_code e) {
    if (e == simdjson::UTF8_ERROR) return "not UTF-8";
    return std::string("not one JSON object (") + simdjson::error_message(e) + ")";
}

const std::string too_long_line =
    "a line longer than " + std::to_string(longest_line >> 20) + " MiB: read no further";
const std::string nul_line = "a NUL byte, which no record line holds: read no further";

// A line of text read alone into `fields`, with `capacity` readable bytes
// from its start: true when its JSON reads (with `why` it is not a record
// line when it is not), else *parsed says why.  A line that is not JSON may
// be a process's last line, cut short: at the end of the record the reading
// ends there; followed on the same line by another process's line, that
// line is read, and the cut one noted in parsed->message.
bool read_line(json::parser& parser, Fields& fields, std::string_view text, std::size_t capacity, bool last,
               std::string* why, Parsed* parsed) {
    parsed->message.clear();
    if (text.size() > longest_line || std::memchr(text.data(), '\0', text.size())) {
        parsed->is = Parsed::Is::failed;
        parsed->message = text.size() > longest_line ? too_long_line : nul_line;
        return false;
    }
    const simdjson::error_code e = read_fields(parser, text, capacity, &fields, why);
    if (!e) return true;
    const std::size_t glued = text.find("{\"type\":\"", 1);
    if (glued != std::string_view::npos) {
        std::string rest_why;
        if (!read_fields(parser, text.substr(glued), capacity - glued, &fields, &rest_why)) {
            const std::string load = load_in(text.substr(0, glued));
            parsed->message = "a line cut short" + (load.empty() ? "" : " (load " + load + ")") +
                              ": a process stopped while writing it; another process's line after it is read";
            *why = rest_why;
            return true;
        }
    }
    parsed->is = last ? Parsed::Is::ends_record : Parsed::Is::failed;
    parsed->message = not_json(e);
    return false;
}

// A line of text parsed and checked alone; the messages it leaves are said
// of its line by the one who knows its number.
void parse_line(json::parser& parser, Fields& fields, std::string_view text, std::size_t capacity, bool last,
                Parsed* parsed) {
    std::string why;
    if (read_line(parser, fields, text, capacity, last, &why, parsed)) entry_of(fields, why, parsed);
}

// Whether the block's line parsed last names the load of the line before
// it, told here on the parse's thread rather than by the one taking the
// lines in order.
void compare_loads(std::vector<Parsed>& lines, std::size_t parsed) {
    Parsed& p = lines[parsed - 1];
    p.same_load = parsed > 1 && p.is == Parsed::Is::line && lines[parsed - 2].is == Parsed::Is::line &&
                  lines[parsed - 2].entry.load == p.entry.load;
}

// A block of the record's lines, parsed on its own.
struct Block {
    std::vector<char> text;      // its lines, and room for the parser past the last
    std::size_t size = 0;        // of the lines in text
    bool last = false;           // the record's last block
    std::size_t line_count = 0;  // its lines, the empty ones too
    std::vector<Parsed> lines;   // of them, the first `parsed`
    std::size_t parsed = 0;
    bool done = false;           // parsed on a thread of the pool: under its lock
};

// The next line from `from` with something on it and an end ('\n'),
// past the empty ones; false when there is none.
struct Ended {
    std::size_t start = 0;    // of its text
    std::string_view text;    // without its end, nor a '\r' before it
    const char* end = nullptr;  // its '\n'
    std::size_t skipped = 0;  // empty lines before it
};
bool next_ended(const Block& block, std::size_t from, Ended* line) {
    const char* const data = block.text.data();
    line->skipped = 0;
    for (;;) {
        line->end = static_cast<const char*>(std::memchr(data + from, '\n', block.size - from));
        if (!line->end) return false;
        line->start = from;
        line->text = std::string_view(data + from, std::size_t(line->end - data) - from);
        if (!line->text.empty() && line->text.back() == '\r') line->text.remove_suffix(1);
        if (!line->text.empty()) return true;
        from = std::size_t(line->end - data) + 1;
        ++line->skipped;
    }
}

// The block's next line, taken from *at as `line`, checked: false when it
// fails, which ends the block's parsing.
bool checked(Block* block, const Ended& line, Fields& fields, std::string& why, std::size_t* at,
             std::size_t* number) {
    *number += line.skipped;
    *at = std::size_t(line.end - block->text.data()) + 1;
    if (block->parsed == block->lines.size()) block->lines.emplace_back();
    Parsed& p = block->lines[block->parsed++];
    p.line = (*number)++;
    p.message.clear();
    entry_of(fields, why, &p);
    compare_loads(block->lines, block->parsed);
    return p.is != Parsed::Is::failed;
}

// The lines of a block from `*at` read plainly (read_plain), up to the
// first that is not written as the trace library writes its lines, or not
// ended: that one and the rest are left at *at.  False when a line read
// fails.
bool parse_plain(Fields& fields, Block* block, std::size_t* at, std::size_t* number) {
    Ended line;
    while (next_ended(*block, *at, &line) && line.text.size() <= longest_line &&
           read_plain(line.text, block->text.size() - line.start, &fields)) {
        std::string why;
        if (!checked(block, line, fields, why, at, number)) return false;
    }
    return true;
}

// The most bytes a block's lines are parsed at once: its index made once
// for them all (simdjson's stage 1) rather than a line at a time, which
// cost a sixth of the parsing.  A parser keeps its room for that many.
constexpr std::size_t most_at_once = 2 * largest_read;

// The lines of a block from `*at` parsed as one stream of JSON objects, as
// long as each is one object alone on its line: the first that is not (a
// line that does not read, two lines glued, a NUL, the block's last line
// unended), or any the index could not be made for (a string unended
// spoils it), is left at *at, for the lines' own parsing, with the rest.
void parse_stream(json::parser& parser, Fields& fields, Block* block, std::size_t* at, std::size_t* number) {
    const std::size_t from = *at;
    if (from >= block->size || block->size - from > most_at_once || block->text.size() - block->size < line_padding)
        return;
    json::document_stream stream;
    if (parser.iterate_many(block->text.data() + from, block->size - from, most_at_once).get(stream)) return;
    for (auto it = stream.begin(); it != stream.end(); ++it) {
        Ended line;
        if (!next_ended(*block, *at, &line) || from + it.current_index() != line.start ||
            std::memchr(line.text.data(), '\0', line.text.size()))
            return;
        json::document_reference doc;
        json::object object;
        if ((*it).get(doc) || doc.get_object().get(object)) return;
        std::string why;
        if (read_object(object, &fields, &why)) return;
        // Read whole, the object is followed by the next line's, or by nothing.
        const char* next = nullptr;
        if (why.empty() && !doc.current_location().get(next) && next < line.end) return;
        if (!checked(block, line, fields, why, at, number)) return;
    }
}

// `parser` and `fields` are the parsing thread's own, kept from block to
// block for their room.
void parse_block(Block* block, json::parser& parser, Fields& fields) {
    const char* const data = block->text.data();
    block->parsed = 0;
    // Room for the most lines the block can hold, reserved and not touched:
    // no line that reads is shorter.  Growing a block's lines instead copies
    // them, and touches twice the memory.
    block->lines.reserve(std::min(block->size, largest_read) / 24 + 1);
    std::size_t number = 0, at = 0;
    if (parse_plain(fields, block, &at, &number)) parse_stream(parser, fields, block, &at, &number);
    if (block->parsed && block->lines[block->parsed - 1].is == Parsed::Is::failed) at = block->size;
    for (; at < block->size; ++number) {
        const char* end = static_cast<const char*>(std::memchr(data + at, '\n', block->size - at));
        const std::size_t stop = end ? std::size_t(end - data) : block->size;
        std::string_view text(data + at, stop - at);
        at = stop + 1;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (text.empty()) continue;
        if (block->parsed == block->lines.size()) block->lines.emplace_back();
        Parsed& p = block->lines[block->parsed++];
        p.line = number;
        parse_line(parser, fields, text, block->text.size() - std::size_t(text.data() - data), !end && block->last, &p);
        compare_loads(block->lines, block->parsed);
        if (p.is == Parsed::Is::failed) break;
    }
    block->line_count = number;
}

// The threads that parse blocks ahead of the one being taken, as many as
// asked, made at the first block and kept to the end: a record of a few
// hundred blocks made a thread each.
class ParsePool {
public:
    explicit ParsePool(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }
    ~ParsePool() {
        {
            std::lock_guard<std::mutex> held(lock_);
            stopping_ = true;
        }
        given_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    // The block is parsed on one of the threads, and said done.
    void give(Block* block) {
        {
            std::lock_guard<std::mutex> held(lock_);
            block->done = false;
            queue_.push_back(block);
        }
        given_.notify_one();
    }
    void wait(Block* block) {
        std::unique_lock<std::mutex> held(lock_);
        done_.wait(held, [&] { return block->done; });
    }

private:
    void work() {
        // Locals of the thread, not thread_local: 32-bit MinGW's destructors
        // of thread_local objects at a thread's end crashed device-host now
        // and then.
        json::parser parser;
        Fields fields;
        std::unique_lock<std::mutex> held(lock_);
        for (;;) {
            given_.wait(held, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            Block* const b = queue_.front();
            queue_.pop_front();
            held.unlock();
            parse_block(b, parser, fields);
            held.lock();
            b->done = true;
            done_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable given_, done_;
    std::deque<Block*> queue_;  // given, not yet taken by a thread
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace

struct Parsing {
    unsigned threads = 1;
    // The blocks read ahead, each parsed on a thread of the pool (with one
    // thread, parsed as it is taken); the one whose lines are being taken,
    // from the line after `taken`; and blocks done with, kept for their room.
    std::unique_ptr<ParsePool> pool;
    std::deque<std::unique_ptr<Block>> ahead;
    std::unique_ptr<Block> block;
    std::size_t taken = 0;
    std::vector<std::unique_ptr<Block>> spare;
    std::size_t lines = 0;       // in the blocks before the one being taken
    Got stopped = Got::block;    // why the file was read no further, once its blocks are taken
    int stopped_errno = 0;
    // The blocks' parser with one thread.
    json::parser block_parser;
    Fields block_fields;
    Loads loads;
    // A line given by feed_line.
    json::parser parser;
    Fields fields;
    Parsed fed;
    std::vector<char> fed_text;
};


Parsing& parsing_of(Reader& reader) { return *reader.parsing_; }
const Parsing& parsing_of(const Reader& reader) { return *reader.parsing_; }

Reader::Reader() : parsing_(std::make_unique<Parsing>()) {}
Reader::~Reader() {
    parsing_->pool.reset();  // its threads done with the blocks ahead
    close_source(source);
}

namespace {

enum class Took { line, passed, failed };

Took take(Reader& reader, Parsed& parsed, std::size_t number, Line* line, std::string* error) {
    line->number = number;
    switch (parsed.is) {
        case Parsed::Is::failed: *error = where(reader.source.name, number) + parsed.message; return Took::failed;
        case Parsed::Is::ends_record:
            reader.notes.push_back(reader.source.name + ": the record ends inside line " + std::to_string(number) +
                                   " (the host or the trace library stopped while writing it);"
                                   " the lines before it are read");
            return Took::passed;
        case Parsed::Is::line: break;
    }
    if (!parsed.message.empty()) reader.notes.push_back(where(reader.source.name, number) + parsed.message);
    move_entry(parsed.entry, line->entry);
    std::string why;
    if (!match(parsing_of(reader).loads, parsed, line, &why)) {
        *error = where(reader.source.name, number) + why;
        return Took::failed;
    }
    return Took::line;
}

// The next block of the file, or null when there is none (with why in
// parsing.stopped).
std::unique_ptr<Block> next_block(Reader& reader) {
    Parsing& p = parsing_of(reader);
    if (p.stopped != Got::block) return nullptr;
    std::unique_ptr<Block> b;
    if (p.spare.empty()) {
        b = std::make_unique<Block>();
    } else {
        b = std::move(p.spare.back());
        p.spare.pop_back();
    }
    const Got got = next_block(reader.source, &b->text, &b->size);
    if (got != Got::block) {
        p.stopped = got;
        p.stopped_errno = errno;
        return nullptr;
    }
    b->last = reader.source.at_end_of_file && reader.source.rest.empty();
    return b;
}

// Keeps `threads` blocks parsing ahead of the one being taken.
void read_ahead(Reader& reader) {
    Parsing& p = parsing_of(reader);
    if (!p.pool) p.pool = std::make_unique<ParsePool>(p.threads);
    while (p.ahead.size() < p.threads) {
        std::unique_ptr<Block> b = next_block(reader);
        if (!b) break;
        p.pool->give(b.get());
        p.ahead.push_back(std::move(b));
    }
}

// The next block, parsed: false at the end of the file or when it cannot
// be read further.
bool next_parsed(Reader& reader) {
    Parsing& p = parsing_of(reader);
    if (p.block) {
        p.lines += p.block->line_count;
        p.spare.push_back(std::move(p.block));
    }
    p.taken = 0;
    if (p.threads == 1) {
        p.block = next_block(reader);
        if (p.block) parse_block(p.block.get(), p.block_parser, p.block_fields);
        return bool(p.block);
    }
    read_ahead(reader);
    if (p.ahead.empty()) return false;
    p.pool->wait(p.ahead.front().get());
    p.block = std::move(p.ahead.front());
    p.ahead.pop_front();
    read_ahead(reader);
    return true;
}

// A parsed line's fields that its taking reads, asked of memory ahead: all
// but a header's.
constexpr std::size_t prefetch_ahead = 4;
void prefetch(const Parsed& parsed) {
    const char* const bytes = reinterpret_cast<const char*>(&parsed);
    const std::size_t read = std::size_t(reinterpret_cast<const char*>(&parsed.entry.header) - bytes);
    for (std::size_t at = 0; at < read; at += 64) __builtin_prefetch(bytes + at);
}

// Why the file was read no further, of the line after the last one read.
std::string stopped(const Reader& reader) {
    const Parsing& p = parsing_of(reader);
    switch (p.stopped) {
        case Got::failed: return "cannot read " + reader.source.name + ": " + std::strerror(p.stopped_errno);
        case Got::too_long: return where(reader.source.name, p.lines + 1) + too_long_line;
        case Got::nul: return where(reader.source.name, p.lines + 1) + nul_line;
        case Got::end:
        case Got::block: return p.loads.header_seen ? "" : reader.source.name + " holds no record";
    }
    return {};
}

}  // namespace

bool open_reader(const std::string& path, Reader* reader, std::string* error) {
    return open_source(path, &reader->source, error);
}

void open_reader(std::FILE* file, const std::string& name, Reader* reader) {
    reader->source = Source{};
    reader->source.file = file;
    reader->source.name = name;
}

void parse_with_threads(Reader& reader, unsigned threads) { parsing_of(reader).threads = std::max(1u, threads); }

Status feed_line(Reader& reader, std::string_view text, Line* line, std::string* error) {
    error->clear();
    Parsing& p = parsing_of(reader);
    const std::size_t number = ++p.lines;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.empty()) return Status::end;
    // Copied where the parser may read past its end.
    p.fed_text.assign(text.begin(), text.end());
    p.fed_text.resize(text.size() + line_padding);
    parse_line(p.parser, p.fields, std::string_view(p.fed_text.data(), text.size()), p.fed_text.size(), false,
               &p.fed);
    p.fed.same_load = false;
    switch (take(reader, p.fed, number, line, error)) {
        case Took::line: return Status::ok;
        case Took::passed: return Status::end;
        case Took::failed: break;
    }
    return Status::error;
}

Status next_line(Reader& reader, Line* line, std::string* error) {
    error->clear();
    Parsing& p = parsing_of(reader);
    for (;;) {
        if (!p.block || p.taken == p.block->parsed) {
            if (!next_parsed(reader)) {
                *error = stopped(reader);
                return error->empty() ? Status::end : Status::error;
            }
            continue;
        }
        // The lines were made on other cores: the next ones are asked of
        // memory while this one is taken, where waiting for each was most
        // of the taking.
        if (p.taken + prefetch_ahead < p.block->parsed) prefetch(p.block->lines[p.taken + prefetch_ahead]);
        Parsed& parsed = p.block->lines[p.taken++];
        switch (take(reader, parsed, p.lines + parsed.line + 1, line, error)) {
            case Took::line: return Status::ok;
            case Took::passed: continue;
            case Took::failed: return Status::error;
        }
    }
}

std::size_t load_count(const Reader& reader) { return parsing_of(reader).loads.all.size(); }

std::vector<std::pair<const Load*, Call>> unfinished_calls(const Reader& reader) {
    return open_calls(parsing_of(reader).loads);
}

}  // namespace record
