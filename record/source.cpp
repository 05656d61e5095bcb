#include "record/source.h"

#include <cerrno>
#include <cstring>

namespace record {

namespace {

// Reads of up to 4 MiB, a few system calls for a record of any length.
constexpr std::size_t largest_block = 4u << 20;

// Keeps the unread bytes at the front, with room for a block after them.
void make_room(Source& s) {
    const std::size_t unread = s.end - s.begin;
    if (s.begin) std::memmove(s.buffer.data(), s.buffer.data() + s.begin, unread);
    s.begin = 0;
    s.end = unread;
    if (s.buffer.size() < unread + s.block + line_padding) s.buffer.resize(unread + s.block + line_padding);
}

}  // namespace

bool open_source(const std::string& path, Source* s, std::string* error) {
    *s = Source{};
    if (path == "-") {
        s->file = stdin;
        s->name = "standard input";
    } else {
        s->file = open_for_reading(path);
        s->owned = true;
        s->name = path;
        if (!s->file) {
            *error = "cannot open the record " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

void close_source(Source& s) {
    if (s.owned && s.file) std::fclose(s.file);
    s.file = nullptr;
}

Got next_line(Source& s, std::string_view* line) {
    for (;;) {
        char* const data = s.buffer.data();
        const void* newline = s.end > s.begin ? std::memchr(data + s.begin, '\n', s.end - s.begin) : nullptr;
        if (newline || (s.at_end_of_file && s.end > s.begin)) {
            const std::size_t stop = newline ? std::size_t(static_cast<const char*>(newline) - data) : s.end;
            const std::size_t length = stop - s.begin;
            ++s.number;
            if (length > longest_line) return Got::too_long;
            *line = std::string_view(data + s.begin, length);
            s.begin = newline ? stop + 1 : stop;
            if (std::memchr(line->data(), '\0', line->size())) return Got::nul;
            if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
            return newline ? Got::line : Got::last_cut;
        }
        if (s.at_end_of_file) return Got::end;
        if (s.end - s.begin > longest_line) {
            ++s.number;
            return Got::too_long;
        }
        make_room(s);
        char* const fresh = s.buffer.data() + s.end;
        const std::size_t got = std::fread(fresh, 1, s.buffer.size() - line_padding - s.end, s.file);
        s.end += got;
        if (got == s.block && s.block < largest_block) s.block *= 2;
        if (got == 0) {
            if (std::ferror(s.file)) return Got::failed;
            s.at_end_of_file = true;
        }
        // A NUL in the line being read ends the reading now, not after the
        // longest line's worth of it (a record that is /dev/zero).
        const void* first_end = got ? std::memchr(fresh, '\n', got) : nullptr;
        const std::size_t before_end = first_end ? std::size_t(static_cast<const char*>(first_end) - fresh) : got;
        if (before_end && std::memchr(fresh, '\0', before_end)) {
            ++s.number;
            return Got::nul;
        }
    }
}

}  // namespace record
