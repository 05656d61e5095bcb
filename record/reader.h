// Reading a record back: its lines from a file or standard input, each
// parsed (with simdjson, fields.h), checked against the format of lines.h
// and the values of values.h (entries.h), and matched with the rest of its
// load (matching.h): a leave with its enter, a line with its load's
// header.  What every command that reads records reads them through.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "interface/export_names.h"
#include "interface/operations.h"
#include "record/lines.h"
#include "record/source.h"

namespace record {

// A value of the record; a text holds its own bytes.
struct Value {
    af::Kind kind = af::Kind::NONE;
    std::int32_t integer = 0;
    double real = 0.0;
    std::string text;
    bool null = false;  // a null text pointer
};

// The same integer, the same bits of a real, the same bytes of a text.
bool same(const Value& a, const Value& b);

// The value as a host passes it: a text points into `v`.
af::HostValue as_host(const Value& v);
// The value a host was given, its text copied.
Value of_host(const af::HostValue& v);
// The number a value stands for as the device reads it: a text by the
// device's parse (a null one as 0).
double number_of(const Value& v);
// The channel a value names as the device's forms take it: a real or a
// text's number truncated.
std::int32_t channel_of(const Value& v);

enum class Type { header, enter, leave, fork, error };

// What one line says.  The reader keeps one and fills it line after line,
// so that its texts keep their room.
// The fields every line may have come first, and the header's last: the
// lines of calls, most of a record, are read without touching its room.
struct Entry {
    Type type = Type::error;
    std::string load;                     // every line of a version 2 record
    int version = 0;                      // header
    std::uint64_t n = 0;                  // enter, leave
    std::uint64_t tid = 0;                // enter
    std::int64_t t = 0;                   // every line but the header
    std::int64_t dur_ns = 0;              // leave
    const af::Operation* op = nullptr;    // enter
    bool stdcall = false;                 // enter
    Value args[2];                        // enter
    Value result;                         // leave, of its enter's kind
    std::uint64_t calls = 0;              // fork: the calls made before it
    std::string message;                  // error
    Header header;                        // header
};

// A call entered and not yet left, kept from its enter line.
struct Call {
    std::uint64_t n = 0;
    std::uint64_t tid = 0;
    std::int64_t t = 0;
    const af::Operation* op = nullptr;
    bool stdcall = false;
    Value args[2];
    std::size_t line = 0;  // of its enter
    bool left = false;
    // The exported name: stdsadstr, _cea, ...
    const char* name() const;
};

// A load as its header began it.  The calls it has open are the reader's
// own (matching.h), asked through open_call_of_other_thread.
struct Load {
    std::size_t index = 0;   // from 1, in the order of the headers
    int version = 0;         // of its header
    Header header;
};

struct Line {
    std::size_t number = 0;                // from 1
    Entry entry;
    const Load* load = nullptr;            // the load the line belongs to
    const Call* enter = nullptr;           // a leave's enter
    std::vector<Call> unfinished;          // at a header that takes a load's place: its calls that never left
    const Load* replaced = nullptr;        // and that load
};

// What reading a line came to: a line, the end of the record, or a line
// that cannot be read (with where and what is wrong).
enum class Status { ok, end, error };

struct Parsing;  // the reader's own state: its blocks, threads and loads

class Reader {
public:
    Source source;
    std::vector<std::string> notes;  // lines read around: a cut line, the record ending inside one
    Reader();
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

private:
    friend Parsing& parsing_of(Reader& reader);
    friend const Parsing& parsing_of(const Reader& reader);
    std::unique_ptr<Parsing> parsing_;
};

// Opens the record at `path` ("-": standard input).
bool open_reader(const std::string& path, Reader* reader, std::string* error);
// Reads a record from an open file, named `name` in messages.
void open_reader(std::FILE* file, const std::string& name, Reader* reader);
// Parses the record's lines on `threads` threads, block by block ahead of
// the line being taken (one, the default: on the calling thread).
void parse_with_threads(Reader& reader, unsigned threads);

// The next line of the record, in *line until the next call: ok, end at
// the end of the record (with *error empty), or error at a line it cannot
// read or a record that holds none (with where and what is wrong).  An
// empty line is passed over.  A line cut short by a process that stopped
// while writing it is passed over too, and noted in reader.notes: at the
// record's end, or followed on the same line by another process's whole
// line, which is read.
Status next_line(Reader& reader, Line* line, std::string* error);

// A line given rather than read (a record followed while it is written),
// taken as next_line takes one: ok, end for an empty line or one passed
// over (nothing to take from it, *error empty), or error for one it cannot
// read.
Status feed_line(Reader& reader, std::string_view text, Line* line, std::string* error);

// The loads whose headers have been read.
std::size_t load_count(const Reader& reader);

// The call of `load` entered first of those still open from a thread
// other than `tid`; null when there is none.  Good until the next line is
// read.
const Call* open_call_of_other_thread(const Load& load, std::uint64_t tid);

// At the end of the record: every call still open, with its load, in the
// order of the loads.
std::vector<std::pair<const Load*, Call>> unfinished_calls(const Reader& reader);

}  // namespace record
