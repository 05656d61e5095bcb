#include "live/place.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "host/paths.h"

namespace live {

namespace {

constexpr const char* suffix = ".live";
constexpr const char* making = ".new";  // a block being made, listed by no one

std::string system_reason() { return std::strerror(errno); }

std::string octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777u);
    return text;
}

// A folder as the user's alone: the user's, not a link, with no access
// for anyone else.  `fd` its open folder on success.
bool own_folder(const std::string& path, int* fd, std::string* why) {
    const int d = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (d < 0) {
        *why = path + ": " + (errno == ELOOP || errno == ENOTDIR ? "it is not a folder (a link is not followed)"
                                                                 : system_reason());
        return false;
    }
    struct stat s{};
    if (fstat(d, &s) != 0 || !S_ISDIR(s.st_mode) || s.st_uid != getuid() || (s.st_mode & 077) != 0) {
        *why = path + " is not a folder of this user's alone (owner " + std::to_string(s.st_uid) + ", mode " +
               octal(s.st_mode) + "): no block is put there";
        ::close(d);
        return false;
    }
    *fd = d;
    return true;
}

// The folders blocks may be in: the runtime folder's first, when the
// system gives one that is the user's alone.
std::vector<std::string> folders() {
    std::vector<std::string> out;
    const std::string runtime = host::environment("XDG_RUNTIME_DIR");
    struct stat s{};
    if (!runtime.empty() && runtime[0] == '/' && lstat(runtime.c_str(), &s) == 0 && S_ISDIR(s.st_mode) &&
        s.st_uid == getuid() && (s.st_mode & 077) == 0)
        out.push_back(runtime + "/appareil_fictif_live");
    std::string temporary = host::environment("TMPDIR");
    if (temporary.empty() || temporary[0] != '/') temporary = "/tmp";
    while (temporary.size() > 1 && temporary.back() == '/') temporary.pop_back();
    out.push_back(temporary + "/appareil_fictif_live-" + std::to_string(getuid()));
    return out;
}

// The id of a block's file name, or empty: digits, then "-" and digits.
std::string id_of(const std::string& name, const char* ending) {
    const std::size_t length = std::strlen(ending);
    if (name.size() <= length || name.compare(name.size() - length, length, ending) != 0) return "";
    std::string id = name.substr(0, name.size() - length);
    if (!id.empty() && id[0] == '.') id.erase(0, 1);
    const std::size_t dash = id.find('-');
    const auto digits = [](const std::string& s) {
        return !s.empty() && s.size() <= 10 && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(id.substr(0, dash)) || (dash != std::string::npos && !digits(id.substr(dash + 1)))) return "";
    return id;
}

std::uint32_t pid_of(const std::string& id) { return std::uint32_t(std::strtoul(id.c_str(), nullptr, 10)); }

// A block's file opened as a panel opens it: a regular file of the
// user's, of a block's size at least, never through a link.
int open_block_file(int folder, const std::string& name, std::string* why) {
    const int fd = openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = system_reason();
        return -1;
    }
    struct stat s{};
    if (fstat(fd, &s) != 0 || !S_ISREG(s.st_mode) || s.st_uid != getuid() || s.st_size < off_t(block_size)) {
        *why = "it is not a live block of this user's";
        ::close(fd);
        return -1;
    }
    return fd;
}

// A file no library holds a lock of: its process has gone.
bool unheld(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

void fill_identity(Block& block) {
    std::memcpy(block.header.magic, magic, sizeof magic);
    block.header.version = version;
    block.header.size = block_size;
    block.header.pid = this_process();
    block.header.platform = Platform::linux_x86_64;
    block.header.started = now_us();
    const std::string program = host::program_path(), library = host::own_path();
    std::strncpy(block.header.program, program.c_str(), sizeof block.header.program - 1);
    std::strncpy(block.header.library, library.c_str(), sizeof block.header.library - 1);
}

// The block this process published, withdrawn when the library is
// unloaded or the process ends: its file removed and its lock let go, but
// its memory kept mapped, since a thread of the host may be in a call as
// the process exits.  A path of its own storage, not a std::string: the
// order the destructors of the library's files run in is not known.
struct Own {
    int fd = -1;
    Block* block = nullptr;
    char path[4096] = {};
    ~Own() {
        if (path[0]) unlink(path);
        if (fd >= 0) ::close(fd);
    }
} own;

void let_go() {
    if (own.block) munmap(own.block, block_size);
    if (own.fd >= 0) ::close(own.fd);
    own.fd = -1;
    own.block = nullptr;
    own.path[0] = '\0';
}

Block* make(std::string* id, std::string* why) {
    std::string reasons;
    for (const std::string& folder : folders()) {
        mkdir(folder.c_str(), 0700);
        int dir = -1;
        std::string reason;
        if (!own_folder(folder, &dir, &reason)) {
            reasons += (reasons.empty() ? "" : "; ") + reason;
            continue;
        }
        // Made under a name no one lists, locked and sized, then linked
        // under its own: a block is never seen without its lock.
        const std::string pid = std::to_string(this_process());
        const std::string temporary = "." + pid + making;
        unlinkat(dir, temporary.c_str(), 0);
        const int fd = openat(dir, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        void* mapped = MAP_FAILED;
        if (fd >= 0 && flock(fd, LOCK_SH) == 0 && ftruncate(fd, block_size) == 0)
            mapped = mmap(nullptr, block_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED) {
            reasons += (reasons.empty() ? "" : "; ") + folder + ": " + system_reason();
            if (fd >= 0) ::close(fd), unlinkat(dir, temporary.c_str(), 0);
            ::close(dir);
            continue;
        }
        Block* block = static_cast<Block*>(mapped);
        fill_identity(*block);
        for (int k = 1; k <= 64; ++k) {
            const std::string name = (k == 1 ? pid : pid + "-" + std::to_string(k)) + suffix;
            if (linkat(dir, temporary.c_str(), dir, name.c_str(), 0) == 0) {
                unlinkat(dir, temporary.c_str(), 0);
                ::close(dir);
                own.fd = fd;
                own.block = block;
                std::snprintf(own.path, sizeof own.path, "%s/%s", folder.c_str(), name.c_str());
                *id = id_of(name, suffix);
                return block;
            }
            if (errno != EEXIST) break;
            // Left by a process of this id that has gone: removed, and
            // the name tried again.
            std::string ignored;
            const int old = open_block_file(dir, name, &ignored);
            const bool stale = old >= 0 && unheld(old);
            if (old >= 0) ::close(old);
            if (stale && unlinkat(dir, name.c_str(), 0) == 0) --k;
        }
        reasons += (reasons.empty() ? "" : "; ") + folder + ": " + system_reason();
        munmap(mapped, block_size);
        ::close(fd);
        unlinkat(dir, temporary.c_str(), 0);
        ::close(dir);
    }
    *why = reasons;
    return nullptr;
}

}  // namespace

std::uint32_t this_process() { return std::uint32_t(getpid()); }

bool process_runs(std::uint32_t pid) { return pid != 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM); }

std::int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Block* publish(std::string* id, std::string* why) { return make(id, why); }

void withdraw() {
    if (own.path[0]) unlink(own.path);
    let_go();
}

Block* publish_in_child(std::string* id, std::string* why) {
    // The parent's block stays the parent's: the child closes what it
    // inherited of it (the lock goes with the parent's own descriptor).
    static Block copy;
    if (own.block) std::memcpy(&copy, own.block, sizeof copy);
    let_go();
    Block* block = make(id, why);
    if (!block) return nullptr;
    // The child's identity, the parent's device names and all that
    // follows the header; ready as the parent's was.
    std::memcpy(block->header.title, copy.header.title, sizeof copy.header.title);
    std::memcpy(block->header.names, copy.header.names, sizeof copy.header.names);
    constexpr std::size_t header = offsetof(Block, scenario);
    std::memcpy(reinterpret_cast<char*>(block) + header, reinterpret_cast<const char*>(&copy) + header,
                sizeof copy - header);
    block->table.lock = 0;
    store(block->header.ready, copy.header.ready, std::memory_order_release);
    return block;
}

std::vector<Entry> list(std::string* why) {
    std::vector<Entry> out;
    for (const std::string& folder : folders()) {
        int dir = -1;
        std::string reason;
        struct stat s{};
        if (lstat(folder.c_str(), &s) != 0) continue;  // no process of the user's has made it
        if (!own_folder(folder, &dir, &reason)) {
            *why += (why->empty() ? "" : "; ") + reason;
            continue;
        }
        DIR* entries = fdopendir(dup(dir));
        for (dirent* e; entries && (e = readdir(entries));) {
            const std::string name = e->d_name;
            const bool made = name[0] == '.';
            const std::string id = id_of(name, made ? making : suffix);
            if (id.empty()) continue;
            std::string ignored;
            const int fd = open_block_file(dir, name, &ignored);
            if (fd < 0) continue;
            // One being made is its process's until that process has gone.
            if (unheld(fd) && (!made || !process_runs(pid_of(id)))) unlinkat(dir, name.c_str(), 0);
            else if (!made) out.push_back({id, pid_of(id)});
            ::close(fd);
        }
        if (entries) closedir(entries);
        ::close(dir);
    }
    return out;
}

Opened::~Opened() {
    if (block) munmap(block, block_size);
    if (file >= 0) ::close(int(file));
}

bool Opened::gone() const {
    return file < 0 || unheld(int(file));
}

std::unique_ptr<Opened> open(const std::string& id, std::string* why) {
    if (id_of(id + suffix, suffix).empty()) {
        *why = id + " is not a process id";
        return nullptr;
    }
    std::string reason = "there is no live block of a process " + id + " of this user's";
    for (const std::string& folder : folders()) {
        int dir = -1;
        std::string ignored;
        if (!own_folder(folder, &dir, &ignored)) continue;
        std::string failed;
        const int fd = open_block_file(dir, id + suffix, &failed);
        const int error = errno;
        ::close(dir);
        if (fd < 0) {
            if (error != ENOENT) reason = folder + "/" + id + suffix + ": " + failed;
            continue;
        }
        void* mapped = mmap(nullptr, block_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED) {
            reason = system_reason();
            ::close(fd);
            continue;
        }
        auto opened = std::make_unique<Opened>();
        opened->block = static_cast<Block*>(mapped);
        opened->file = fd;
        opened->pid = pid_of(id);
        return opened;
    }
    *why = reason;
    return nullptr;
}

}  // namespace live
