// A record's bytes, read from a file or standard input in large blocks and
// handed out a line at a time, each a view into the block it is in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace record {

// The longest line a reader takes: far more than any a host's calls make
// (a text of tens of megabytes), far less than a reader's memory.
inline constexpr std::size_t longest_line = 64u << 20;
// Readable bytes after every line, which the JSON parser reads ahead into.
inline constexpr std::size_t line_padding = 64;

struct Source {
    std::FILE* file = nullptr;
    bool owned = false;           // closed with the source (not standard input)
    std::string name;             // for messages: the path, or "standard input"
    std::vector<char> buffer;     // what is read, its last line_padding bytes never data
    std::size_t begin = 0, end = 0;
    std::size_t block = 64u << 10;  // what one read asks for: more as the file proves long
    bool at_end_of_file = false;
    std::size_t number = 0;       // of the last line handed out, from 1
};

// Opens the record at `path` (UTF-8), "-" standing for standard input.
bool open_source(const std::string& path, Source* source, std::string* error);
void close_source(Source& source);

enum class Got {
    line,      // a whole line
    last_cut,  // the last bytes, with no line end after them
    end,       // nothing more
    too_long,  // a line longer than longest_line: read no further
    nul,       // a line holding a NUL byte: read no further
    failed,    // the system could not read the file
};
// The next line, without its line end (and a '\r' before it), in *line
// until the next call, with line_padding readable bytes after it.
Got next_line(Source& source, std::string_view* line);
// The bytes readable from the start of `line` on, for the parser.
inline std::size_t capacity_after(const Source& source, std::string_view line) {
    return std::size_t(source.buffer.data() + source.buffer.size() - line.data());
}

// Opens a file by its UTF-8 path for reading, in binary (one file per
// platform).
std::FILE* open_for_reading(const std::string& path);

}  // namespace record
