// A record's bytes, read from a file or standard input in large blocks,
// each handed out whole: its lines are split and parsed where the block
// goes (on a thread of its own, when there are several).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace record {

// The longest line a reader takes: far more than any a host's calls make
// (a text of tens of megabytes), far less than a reader's memory.
inline constexpr std::size_t longest_line = 64u << 20;
// Readable bytes after every line, which the JSON parser reads ahead into.
inline constexpr std::size_t line_padding = 64;
// Reads of up to 256 KiB: a few system calls a megabyte, and blocks small
// enough that the few parsed at once hold little (a block's lines parsed
// take seven times its bytes, and their memory is touched once, then kept
// for the next block).  A block is longer only to hold a longer line.
inline constexpr std::size_t largest_read = 256u << 10;

struct Source {
    std::FILE* file = nullptr;
    bool owned = false;           // closed with the source (not standard input)
    std::string name;             // for messages: the path, or "standard input"
    std::vector<char> rest;       // the start of the line the last block ended inside
    std::size_t block = 64u << 10;  // what one read asks for: more as the file proves long
    bool at_end_of_file = false;
};

// Opens the record at `path` (UTF-8), "-" standing for standard input.
bool open_source(const std::string& path, Source* source, std::string* error);
void close_source(Source& source);

enum class Got {
    block,     // whole lines; at the end of the file, the last one may have no line end
    end,       // nothing more
    too_long,  // the next line is longer than longest_line: read no further
    nul,       // the next line holds a NUL byte: read no further
    failed,    // the system could not read the file
};
// The next block of lines: the first *size bytes of *text, with at least
// line_padding readable bytes after them.
Got next_block(Source& source, std::vector<char>* text, std::size_t* size);

// Opens a file by its UTF-8 path for reading, in binary (one file per
// platform).
std::FILE* open_for_reading(const std::string& path);

// Whether a UTF-8 path names a folder, and the records such a folder holds
// as the readers take them: each *.jsonl file in it, in the order of their
// names.
bool is_folder(const std::string& path);
std::vector<std::string> records_in(const std::string& folder);

}  // namespace record
