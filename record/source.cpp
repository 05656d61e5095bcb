/*
 * Cuts a stream into blocks that stop at a line end, carrying the unfinished tail of one read to
 * the next through source.rest. open_source fills a Source, next_block is called until it returns
 * something other than a block, and close_source ends it. The folder helpers stand apart from this
 * and share only the UTF-8 path conversions.
 */
#include "record/source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace record {

namespace {

// A char8_t string is taken as UTF-8 on every platform, where a plain char string would follow the
// native encoding.
std::filesystem::path path_of(const std::string& utf8) { return std::u8string(utf8.begin(), utf8.end()); }

std::string utf8_of(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace

bool is_folder(const std::string& path) {
    std::error_code failed;
    return std::filesystem::is_directory(path_of(path), failed);
}

std::vector<std::string> records_in(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(path_of(folder), failed))
        if (entry.path().extension() == ".jsonl" && !std::filesystem::is_directory(entry.path(), failed))
            found.push_back(utf8_of(entry.path()));
    // Directory iteration has no defined order, so the sort is what makes it repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

bool open_source(const std::string& path, Source* source, std::string* error) {
    *source = Source{};
    if (path == "-") {
        source->file = stdin;
        source->name = "standard input";
    } else {
        source->file = open_for_reading(path);
        source->owned = true;
        source->name = path;
        if (!source->file) {
            *error = "cannot open the record " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

void close_source(Source& source) {
    // Standard input stays open, and the cleared pointer makes a second call do nothing.
    if (source.owned && source.file) std::fclose(source.file);
    source.file = nullptr;
}

Got next_block(Source& source, std::vector<char>* text, std::size_t* size) {
    std::vector<char>& t = *text;
    std::size_t used = source.rest.size();
    if (t.size() < used) t.resize(used);
    std::copy(source.rest.begin(), source.rest.end(), t.begin());
    source.rest.clear();
    for (;;) {
        // Bytes left after the last line end go out here as a final block; rest is then empty, so
        // the next call returns end.
        if (source.at_end_of_file) {
            if (!used) return Got::end;
            t.resize(std::max(t.size(), used + line_padding));
            *size = used;
            return Got::block;
        }
        if (t.size() < used + source.block + line_padding) t.resize(used + source.block + line_padding);
        char* const fresh = t.data() + used;
        const std::size_t got = std::fread(fresh, 1, source.block, source.file);
        if (got < source.block) {
            if (std::ferror(source.file)) return Got::failed;
            source.at_end_of_file = true;
        } else if (source.block < largest_read) {
            // Full reads grow from 64 KiB to 128, then 256, and stop there.
            source.block *= 2;
        }
        const std::string_view read(fresh, got);
        const std::size_t last_end = read.rfind('\n');
        if (last_end == std::string_view::npos) {
            // All of it is the line being read: a NUL ends the reading now,
            // not after the longest line's worth of it (a record that is
            // /dev/zero).
            if (read.find('\0') != std::string_view::npos) return Got::nul;
            used += got;
            if (used > longest_line) return Got::too_long;
            continue;
        }
        // With 10 bytes carried and "ab\ncd" read, last_end is 2, the block is 13 bytes and "cd"
        // waits in rest.
        const std::size_t end = used + last_end + 1;
        source.rest.assign(t.data() + end, fresh + got);
        *size = end;
        return Got::block;
    }
}

}  // namespace record
