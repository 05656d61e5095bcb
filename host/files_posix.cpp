#include "host/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

const char* kind_of_file(unsigned long mode) {
    return S_ISDIR(mode)    ? "a folder"
           : S_ISFIFO(mode) ? "a FIFO"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
           : S_ISSOCK(mode) ? "a socket"
                            : "not a regular file";
}

Opened open_regular_file(const std::string& path, std::FILE** file, std::string* why) {
    // Its kind first, so that no device is even opened (opening one may do
    // something: rewind a tape, start a watchdog); then opened without
    // blocking, so that whatever took the name meanwhile (a FIFO without a
    // writer, a serial line without a carrier) cannot keep the host waiting,
    // and its kind asked again of what was opened.
    struct stat s{};
    if (stat(path.c_str(), &s) != 0) {
        *why = std::strerror(errno);
        return errno == ENOENT || errno == ENOTDIR ? Opened::missing : Opened::refused;
    }
    if (!S_ISREG(s.st_mode)) {
        *why = std::string("it is ") + kind_of_file(s.st_mode);
        return Opened::refused;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return errno == ENOENT ? Opened::missing : Opened::refused;
    }
    if (fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) {
        *why = std::string("it is ") + kind_of_file(s.st_mode);
        close(fd);
        return Opened::refused;
    }
    *file = fdopen(fd, "rb");
    if (!*file) {
        *why = std::strerror(errno);
        close(fd);
        return Opened::refused;
    }
    return Opened::open;
}

}  // namespace host
