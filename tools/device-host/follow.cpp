#include "tools/device-host/follow.h"

#include <fstream>

#include "host/paths.h"

namespace follow {

Look look(Follower& f, std::size_t most) {
    std::ifstream in = host::open_input(f.path);
    f.exists = bool(in);
    if (!in) return Look::nothing;
    in.seekg(0, std::ios::end);
    const std::uintmax_t size = std::uintmax_t(in.tellg());
    Look looked = Look::added;
    if (size < f.offset) {
        f = Follower{f.path};
        f.exists = true;
        looked = Look::restarted;
    }
    if (size == f.offset) return looked == Look::restarted ? looked : Look::nothing;
    // What was taken goes before more is read, so that the buffer holds at
    // most one line and `most` bytes, whatever the file's length.
    f.pending.erase(0, f.taken);
    f.taken = 0;
    const std::size_t wanted = std::size_t(std::min<std::uintmax_t>(size - f.offset, most));
    const std::size_t had = f.pending.size();
    f.pending.resize(had + wanted);
    in.seekg(std::streamoff(f.offset));
    in.read(f.pending.data() + had, std::streamsize(wanted));
    const std::size_t got = std::size_t(in.gcount());
    f.pending.resize(had + got);
    f.offset += got;
    return got || looked == Look::restarted ? looked : Look::nothing;
}

bool next_line(Follower& f, std::string* line) {
    const std::size_t end = f.pending.find('\n', f.taken);
    if (end == std::string::npos) return false;
    line->assign(f.pending, f.taken, end - f.taken);
    f.taken = end + 1;
    return true;
}

}  // namespace follow
