// What the trace library asks of the system: the POSIX half.
#include "trace/system.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cpuid.h>
#include <x86intrin.h>

#include "host/files.h"
#include "host/paths.h"

namespace trace::system {

char separator() { return '/'; }

bool is_folder(const std::string& p) {
    struct stat s{};
    return stat(p.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

std::string temporary_folder() {
    const std::string t = host::environment("TMPDIR");
    return t.empty() ? "/tmp" : t;
}

const char* device_file_name() { return "libappareil_fictif.so"; }

std::uint64_t process_id() { return std::uint64_t(getpid()); }

std::tm utc_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    return utc;
}

namespace {

struct Identity {
    dev_t device;
    ino_t inode;
};

bool identity_of(const std::string& path, Identity* id) {
    struct stat s{};
    if (path.empty() || stat(path.c_str(), &s) != 0) return false;
    *id = {s.st_dev, s.st_ino};
    return true;
}

// The files the process has loaded: the program and every shared object.
std::vector<std::string> loaded_files() {
    std::vector<std::string> files{host::program_path()};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
            return 0;
        },
        &files);
    return files;
}

}  // namespace

bool open_record(const std::string& path, const std::vector<std::string>& loaded, File* file, std::string* why) {
    struct stat s{};
    if (stat(path.c_str(), &s) == 0 && !S_ISREG(s.st_mode)) {
        *why = std::string("it is ") + host::kind_of_file(s.st_mode);
        return false;
    }
    // Non-blocking until it is known to be a regular file: whatever took
    // the name meanwhile, opening it never waits.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    const auto refuse = [&](const std::string& reason) {
        close(fd);
        *why = reason;
        return false;
    };
    if (fstat(fd, &s) != 0) return refuse(std::strerror(errno));
    if (!S_ISREG(s.st_mode)) return refuse(std::string("it is ") + host::kind_of_file(s.st_mode));
    std::vector<std::string> files = loaded;
    const std::vector<std::string> process_files = loaded_files();
    files.insert(files.end(), process_files.begin(), process_files.end());
    for (const std::string& f : files) {
        Identity id{};
        if (identity_of(f, &id) && id.device == s.st_dev && id.inode == s.st_ino)
            return refuse("it is " + f + ", a library or program this process has loaded");
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *file = {fd, true};
    return true;
}

namespace {

// Appending to a file whose blocks the file system allocates as the data
// comes (ext4's delayed allocation) costs the kernel more than copying
// into blocks it has allocated ahead does: measured on ext4, 1 MiB
// appends take 31 ns a 150-byte line, 23 with the room made ahead.  So
// once the file holds a step's worth, the blocks of the next step past
// its end are allocated ahead (fallocate's KEEP_SIZE), looked at once a
// megabyte written.  The file's size is only what was written: no reader
// meets a zero-filled tail, a crash leaves the record as written, and
// several processes' appends stay whole, each at the end.  What is left
// allocated past the end when the record closes is at most a step, and
// never more than the file holds.
constexpr std::uint64_t room_step = 8u << 20;
constexpr std::uint64_t room_look = 1u << 20;

void make_room(File& file, std::size_t wrote) {
    file.written += wrote;
    if (!file.makes_room || file.written < room_look) return;
    file.written = 0;  // looked at once a megabyte, the file short or long
    const off_t end = lseek(file.handle, 0, SEEK_CUR);  // the end of the file after an append
    if (end < 0 || std::uint64_t(end) < room_step) return;
    // The room is looked at again after a truncation too (end far below it).
    if (std::uint64_t(end) + room_step / 4 <= file.room_end && std::uint64_t(end) + 2 * room_step > file.room_end) return;
    if (fallocate(file.handle, FALLOC_FL_KEEP_SIZE, end, off_t(room_step)) != 0) {
        if (errno == EOPNOTSUPP || errno == ENOSYS) file.makes_room = false;
        return;
    }
    file.room_end = std::uint64_t(end) + room_step;
}

}  // namespace

bool write_record(File& file, std::string_view bytes, std::string* why) {
    if (!file.open) return false;
    if (host::write_all(file.handle, bytes)) {
        make_room(file, bytes.size());
        return true;
    }
    *why = errno ? std::strerror(errno) : "the system took nothing";
    return false;
}

void close_record(File& file) {
    if (file.open) close(file.handle);
    file = {};
}


namespace {

// Each thread's value is that of a key, whose destructor is called when
// the thread ends: a thread_local object's destructor would keep the
// library from ever being unloaded.
pthread_key_t value_key;
bool value_key_made = false;
// With no key to be had (a process that took them all), the values are
// never ended.
thread_local void* unkept = nullptr;

}  // namespace

void make_thread_values(void (*ended)(void*)) {
    if (!value_key_made) value_key_made = pthread_key_create(&value_key, ended) == 0;
}

void* thread_value() { return value_key_made ? pthread_getspecific(value_key) : unkept; }

void set_thread_value(void* value) {
    if (!value_key_made || pthread_setspecific(value_key, value) != 0) unkept = value;
}

void thread_ended() {}  // the key's destructor is called by the system

void forget_thread_values() {
    if (value_key_made) pthread_key_delete(value_key);
    value_key_made = false;
}

namespace {

// A thread's id, and the fork it was asked in: gettid is a system call,
// dearer than the rest of the recording.  A plain integer pair, which needs
// no destructor that would keep the library loaded.
std::uint64_t forks = 0;
thread_local std::uint64_t cached_id = 0, cached_fork = ~std::uint64_t{0};

}  // namespace

std::uint64_t thread_id() {
    if (cached_fork != forks) {
        cached_id = std::uint64_t(gettid());
        cached_fork = forks;
    }
    return cached_id;
}

void forget_thread_ids() { ++forks; }

namespace {

// The processor's time-stamp counter when it runs at one rate whatever the
// core's speed and sleep (invariant) and the system keeps its own time by
// it, and the steady clock otherwise: the counter is read in 11 ns here,
// the steady clock in 29, and a traced call reads the time three times.
// The counter's rate is measured against the steady clock once, over 2 ms,
// when the trace starts.
bool counter_usable() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0x80000000, &a, &b, &c, &d) || a < 0x80000007) return false;
    __get_cpuid(0x80000007, &a, &b, &c, &d);
    if (!((d >> 8) & 1)) return false;
    std::string source;
    std::string why;
    return host::read_small_file("/sys/devices/system/clocksource/clocksource0/current_clocksource", 4096, &source,
                                 &why) == host::Opened::open &&
           source.rfind("tsc", 0) == 0;
}

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The counter and the steady clock at one moment: the steady clock read
// between two readings of the counter, the closest of a few tries.
void moment(std::uint64_t* counter, std::int64_t* ns) {
    std::uint64_t best = ~std::uint64_t{0};
    for (int i = 0; i < 5; ++i) {
        const std::uint64_t before = __rdtsc();
        const std::int64_t now = steady_ns();
        const std::uint64_t after = __rdtsc();
        if (after - before < best) {
            best = after - before;
            *counter = before + (after - before) / 2;
            *ns = now;
        }
    }
}

bool use_counter = false;
std::uint64_t ns_per_tick = 0;  // 2^32 times the nanoseconds of one tick

}  // namespace

void start_clock() {
    if (ns_per_tick) return;  // measured once per process; a forked child keeps it
    use_counter = counter_usable();
    if (!use_counter) {
        ns_per_tick = std::uint64_t{1} << 32;
        return;
    }
    std::uint64_t c0 = 0, c1 = 0;
    std::int64_t n0 = 0, n1 = 0;
    moment(&c0, &n0);
    while (steady_ns() - n0 < 2'000'000) {
    }
    moment(&c1, &n1);
    ns_per_tick = std::uint64_t((static_cast<unsigned __int128>(n1 - n0) << 32) / (c1 - c0));
}

std::uint64_t ticks() { return use_counter ? __rdtsc() : std::uint64_t(steady_ns()); }

std::int64_t ns_between(std::uint64_t from, std::uint64_t to) {
    const bool backwards = to < from;  // counters of two cores a few ticks apart
    const std::uint64_t span = backwards ? from - to : to - from;
    const auto ns = std::int64_t((static_cast<unsigned __int128>(span) * ns_per_tick) >> 32);
    return backwards ? -ns : ns;
}

void on_fork(void (*prepare)(), void (*parent)(), void (*child)()) { pthread_atfork(prepare, parent, child); }

}  // namespace trace::system
