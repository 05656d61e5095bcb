#include "host/write_all.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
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

// SIGPIPE is blocked for this thread while standard error is written, and
// one it raised is taken back, so that the host never sees it.
void tell(const std::string& message) {
    const std::string line = message + "\n";
    sigset_t pipe, before;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    const bool broken = !write_all(STDERR_FILENO, line) && errno == EPIPE;
    if (broken && !sigismember(&before, SIGPIPE)) {
        const timespec now{0, 0};
        sigtimedwait(&pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace host
