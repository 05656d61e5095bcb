#include "tools/device-host/follow.h"

#include <fstream>

#include "host/paths.h"

namespace follow {

Look look(Follower& follower, std::size_t most) {
    std::ifstream in = host::open_input(follower.path);
    follower.exists = bool(in);
    if (!in) return Look::nothing;
    in.seekg(0, std::ios::end);
    const std::uintmax_t size = std::uintmax_t(in.tellg());
    Look looked = Look::added;
    if (size < follower.offset) {
        follower = Follower{follower.path};
        follower.exists = true;
        looked = Look::restarted;
    }
    if (size == follower.offset) return looked == Look::restarted ? looked : Look::nothing;
    // The lines are taken (take_line lets go of them) before more is read,
    // so that the buffer holds at most twice a line and `most` bytes,
    // whatever the file's length.
    std::string& bytes = follower.read.bytes;
    const std::size_t wanted = std::size_t(std::min<std::uintmax_t>(size - follower.offset, most));
    const std::size_t had = bytes.size();
    bytes.resize(had + wanted);
    in.seekg(std::streamoff(follower.offset));
    in.read(bytes.data() + had, std::streamsize(wanted));
    const std::size_t got = std::size_t(in.gcount());
    bytes.resize(had + got);
    follower.offset += got;
    return got || looked == Look::restarted ? looked : Look::nothing;
}

bool next_line(Follower& follower, std::string* line) { return host::take_line(follower.read, line); }

}  // namespace follow
