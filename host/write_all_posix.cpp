#include "host/write_all.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace host {

namespace {

template <class Write>
bool all_of(std::string_view bytes, Write write_some) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t written = write_some(bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += std::size_t(written);
    }
    return true;
}

}  // namespace

bool write_all(FileHandle file, std::string_view bytes) {
    return all_of(bytes, [file](const char* at, std::size_t size) { return write(file, at, size); });
}

bool send_all(int socket, std::string_view bytes) {
    return all_of(bytes, [socket](const char* at, std::size_t size) { return send(socket, at, size, MSG_NOSIGNAL); });
}

}  // namespace host
