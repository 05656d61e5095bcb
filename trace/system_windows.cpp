// What the trace library asks of the system: the Windows half.
#include "trace/system.h"

#include <algorithm>
#include <chrono>
#include <cwchar>

#include <windows.h>
// The process's modules from kernel32 itself (K32EnumProcessModules), not
// from psapi.dll, which a library of system imports only cannot need.
#define PSAPI_VERSION 2
#include <psapi.h>

#include "host/files.h"
#include "host/paths.h"

namespace trace::system {

char separator() { return '\\'; }

bool is_folder(const std::string& p) {
    const DWORD a = GetFileAttributesW(host::widen(p).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string temporary_folder() {
    wchar_t path[MAX_PATH + 1];
    const DWORD size = GetTempPathW(MAX_PATH + 1, path);
    std::string folder = size ? host::narrow(path) : ".";
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder;
}

const char* device_file_name() { return "appareil_fictif.dll"; }

std::uint64_t process_id() { return GetCurrentProcessId(); }

std::tm utc_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_s(&utc, &now);
    return utc;
}

namespace {

// The system's message without its full stop, to sit inside a sentence.
std::string message_of(DWORD code) {
    std::string message = host::system_message(code);
    while (!message.empty() && (message.back() == '.' || message.back() == ' ')) message.pop_back();
    return message;
}

struct Identity {
    DWORD volume, high, low;
};

bool identity_of(HANDLE file, Identity* id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return false;
    *id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

bool identity_of(const std::string& path, Identity* id) {
    const HANDLE file = CreateFileW(host::widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = identity_of(file, id);
    CloseHandle(file);
    return known;
}

// The files the process has loaded: the program and every DLL.
std::vector<std::string> loaded_files() {
    std::vector<HMODULE> modules(1024);
    DWORD needed = 0;
    if (!EnumProcessModules(GetCurrentProcess(), modules.data(), DWORD(modules.size() * sizeof(HMODULE)), &needed))
        return {};
    modules.resize(std::min<std::size_t>(modules.size(), needed / sizeof(HMODULE)));
    std::vector<std::string> files;
    for (HMODULE m : modules) {
        std::wstring path(32768, L'\0');
        path.resize(GetModuleFileNameW(m, path.data(), DWORD(path.size())));
        if (!path.empty()) files.push_back(host::narrow(path.c_str()));
    }
    return files;
}

// The file of `loaded` or of the process's own that is the same file as
// `mine`, empty when none is.
std::string loaded_as(const Identity& mine, const std::vector<std::string>& loaded) {
    std::vector<std::string> files = loaded;
    const std::vector<std::string> process_files = loaded_files();
    files.insert(files.end(), process_files.begin(), process_files.end());
    for (const std::string& f : files) {
        Identity id{};
        if (identity_of(f, &id) && id.volume == mine.volume && id.high == mine.high && id.low == mine.low) return f;
    }
    return {};
}

std::string loaded_reason(const std::string& file) { return "it is " + file + ", a library or program this process has loaded"; }

}  // namespace

bool open_record(const std::string& path, const std::vector<std::string>& loaded, File* file, std::string* why) {
    if (is_folder(path)) {
        *why = "it is a folder";
        return false;
    }
    // A file the process has loaded is refused before it is opened for
    // writing: Wine lets a running program's file be opened so, and while
    // it is, that program cannot be started.
    if (Identity before{}; identity_of(path, &before)) {
        if (const std::string file = loaded_as(before, loaded); !file.empty()) {
            *why = loaded_reason(file);
            return false;
        }
    }
    // Appending: every write goes to the end of the file, whoever else
    // writes to it.  Read access too, which a lock of the file needs.
    const HANDLE handle = CreateFileW(host::widen(path).c_str(), FILE_APPEND_DATA | GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *why = message_of(GetLastError());
        return false;
    }
    const auto refuse = [&](const std::string& reason) {
        CloseHandle(handle);
        *why = reason;
        return false;
    };
    if (const DWORD type = GetFileType(handle); type != FILE_TYPE_DISK) return refuse(std::string("it is ") + host::kind_of_file(type));
    // Again, for a file that took the name meanwhile.
    if (Identity mine{}; identity_of(handle, &mine))
        if (const std::string file = loaded_as(mine, loaded); !file.empty()) return refuse(loaded_reason(file));
    *file = {handle, true};
    return true;
}

namespace {

// The turns of the processes that write one record: a word in memory that
// every trace library writing the file on this machine shares, named after
// the file's identity, holding the process whose turn it is (its id and
// the low half of its start time, so that an id used again is not taken
// for the process that had it) or 0.  An append is whole on a local disk
// without it; under Wine it is a seek to the end and a write, and the lines
// of several processes mixed.  A lock of the file would order them too,
// but under Wine its taking and its release are two calls into wineserver
// per line, some hundred microseconds on a busy machine where the write
// takes three; a turn costs nothing the system sees while no one waits.  A
// file on another machine's share is locked besides, for the writers of
// the other machines.
struct Turns {
    HANDLE file = nullptr;  // the record these turns are of
    HANDLE mapping = nullptr;
    volatile LONG64* holder = nullptr;  // null: the file's lock alone
    bool remote = false;
    LONG64 mine = 0;
};
Turns turns;  // of the record being written: the trace writes one line at a time

void forget_turns() {
    if (turns.holder) UnmapViewOfFile(const_cast<LONG64*>(turns.holder));
    if (turns.mapping) CloseHandle(turns.mapping);
    turns = {};
}

LONG64 holder_value(DWORD pid, HANDLE process) {
    FILETIME created{}, ended{}, kernel{}, user{};
    GetProcessTimes(process, &created, &ended, &kernel, &user);
    return LONG64(pid) << 32 | created.dwLowDateTime;
}

void share_turns(HANDLE file) {
    forget_turns();
    turns.file = file;
    FILE_REMOTE_PROTOCOL_INFO protocol{};
    turns.remote = GetFileInformationByHandleEx(file, FileRemoteProtocolInfo, &protocol, sizeof protocol);
    Identity id{};
    if (!identity_of(file, &id)) return;
    wchar_t name[64];
    swprintf(name, 64, L"appareil_fictif_trace turns %08lx-%08lx%08lx", id.volume, id.high, id.low);
    turns.mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG64), name);
    if (turns.mapping)
        turns.holder = static_cast<volatile LONG64*>(MapViewOfFile(turns.mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    turns.mine = holder_value(GetCurrentProcessId(), GetCurrentProcess());
}

// The process whose turn it is still runs, or may (one of another user's,
// which this one cannot look at).
bool still_runs(LONG64 holder) {
    const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(holder >> 32));
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
                      holder_value(DWORD(holder >> 32), process) == holder;
    CloseHandle(process);
    return runs;
}

// Waits for the turn: a moment on the processor, then giving it up, then a
// millisecond at a time.  A line takes microseconds to write, so a turn
// held for a tenth of a second may belong to a process that ended inside
// it, and is taken from it when it did.
void take_turn() {
    ULONGLONG asked = 0;
    for (unsigned tries = 0;; ++tries) {
        const LONG64 holder = InterlockedCompareExchange64(turns.holder, turns.mine, 0);
        if (holder == 0) return;
        if (tries < 64) {
            YieldProcessor();
            continue;
        }
        if (tries < 1024) {
            SwitchToThread();
            continue;
        }
        Sleep(1);
        const ULONGLONG now = GetTickCount64();
        if (!asked) asked = now;
        if (now - asked < 100) continue;
        if (!still_runs(holder) && InterlockedCompareExchange64(turns.holder, turns.mine, holder) == holder) return;
        asked = now;
    }
}

}  // namespace

bool write_record(File& file, std::string_view bytes, std::string* why) {
    if (!file.open) return false;
    if (turns.file != file.handle) share_turns(file.handle);
    if (turns.holder) take_turn();
    // The lock is of a byte far past any end, which no one reads.
    OVERLAPPED beyond{};
    beyond.Offset = 0xFFFFFFFE;
    beyond.OffsetHigh = 0x7FFFFFFF;
    const bool locked =
        (!turns.holder || turns.remote) && LockFileEx(file.handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &beyond);
    const bool written = host::write_all(file.handle, bytes);
    const DWORD code = GetLastError();
    if (locked) UnlockFileEx(file.handle, 0, 1, 0, &beyond);
    if (turns.holder) InterlockedExchange64(turns.holder, 0);
    if (written) return true;
    *why = message_of(code);
    return false;
}

void close_record(File& file) {
    if (file.open && turns.file == file.handle) forget_turns();
    if (file.open) CloseHandle(file.handle);
    file = {};
}


namespace {

// Each thread's value is in a slot of the thread's own, ended when the
// entry routine hears that the thread ends.
DWORD value_slot = TLS_OUT_OF_INDEXES;
void (*on_end)(void*) = nullptr;
thread_local void* unkept = nullptr;  // with no slot to be had: never ended

}  // namespace

void make_thread_values(void (*ended)(void*)) {
    if (value_slot == TLS_OUT_OF_INDEXES) value_slot = TlsAlloc();
    on_end = ended;
}

// TlsGetValue sets the thread's last error: the host's is set aside around
// the recording.
void* thread_value() { return value_slot != TLS_OUT_OF_INDEXES ? TlsGetValue(value_slot) : unkept; }

void set_thread_value(void* value) {
    if (value_slot == TLS_OUT_OF_INDEXES || !TlsSetValue(value_slot, value)) unkept = value;
}

void thread_ended() {
    void* const value = value_slot != TLS_OUT_OF_INDEXES ? TlsGetValue(value_slot) : nullptr;
    if (!value) return;
    TlsSetValue(value_slot, nullptr);
    on_end(value);
}

void forget_thread_values() {
    if (value_slot != TLS_OUT_OF_INDEXES) TlsFree(value_slot);
    value_slot = TLS_OUT_OF_INDEXES;
}

// A thread's id is read from the thread's own block: nothing to keep.
std::uint64_t thread_id() { return GetCurrentThreadId(); }
void forget_thread_ids() {}

namespace {
std::int64_t frequency = 0;
}  // namespace

void start_clock() {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    frequency = f.QuadPart;
}

std::uint64_t ticks() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return std::uint64_t(now.QuadPart);
}

std::int64_t ns_between(std::uint64_t from, std::uint64_t to) {
    const std::int64_t span = std::int64_t(to - from);
    // Whole seconds and the rest apart, so that neither product overflows.
    return span / frequency * 1'000'000'000 + span % frequency * 1'000'000'000 / frequency;
}

void on_fork(void (*)(), void (*)(), void (*)()) {}

}  // namespace trace::system
