/*
 * Publishes this process's block as a named file mapping backed by the paging file, and lets
 * panels find and open the blocks of the user's processes. One id, a process id with an optional
 * number after a dash, names both the mapping and an entry file in the user's folder. publish
 * makes the mapping, then the entry, and keeps both in `own`, which withdraw empties; a second
 * publish needs a withdraw before it, since it writes over `own`. list starts from the entries and
 * checks each against its mapping, while open goes straight to the mapping.
 */
#include "live/place.h"

#include <cstring>
#include <type_traits>
#include <vector>

#include <windows.h>

#include "host/paths.h"

namespace live {

namespace {

const std::wstring mapping_prefix = L"Local\\appareil_fictif_live_";

// The user's folder of entries: in %LOCALAPPDATA%, else the user's
// temporary folder.
std::wstring folder() {
    std::wstring base = host::widen(host::environment("LOCALAPPDATA"));
    if (base.empty()) {
        wchar_t temporary[MAX_PATH + 1];
        const DWORD size = GetTempPathW(MAX_PATH + 1, temporary);
        // GetTempPathW returns the length without the final null, or the size needed when the
        // buffer is too small, so a result above MAX_PATH means the buffer holds no path.
        base.assign(temporary, size > 0 && size <= MAX_PATH ? size : 0);
    }
    while (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
    return base + L"\\appareil_fictif_live";
}

std::string message(DWORD code) { return host::system_message(code); }

// Digits, or digits, a dash and digits: "1234" and "1234-2" pass, "1234-" and "-2" do not. Ten
// digits are enough for the largest 32-bit id, 4294967295. As nothing else passes, an id can hold
// no path separator or wildcard when it is joined to a name.
bool is_id(const std::string& id) {
    const std::size_t dash = id.find('-');
    const auto digits = [](const std::string& s) {
        return !s.empty() && s.size() <= 10 && s.find_first_not_of("0123456789") == std::string::npos;
    };
    return digits(id.substr(0, dash)) && (dash == std::string::npos || digits(id.substr(dash + 1)));
}

// strtoul stops at the dash, so "1234-2" gives 1234.
std::uint32_t pid_of(const std::string& id) { return std::uint32_t(std::strtoul(id.c_str(), nullptr, 10)); }

// The security functions, found in advapi32 at run time: the libraries
// import kernel32 and the C runtime alone, which every process has loaded.
struct Security {
    // decltype does not evaluate its operand, so naming the functions here takes their types
    // without importing them.
    decltype(&OpenProcessToken) open_token = nullptr;
    decltype(&GetTokenInformation) token_information = nullptr;
    decltype(&GetLengthSid) sid_length = nullptr;
    decltype(&InitializeAcl) initialize_acl = nullptr;
    decltype(&AddAccessAllowedAce) allow = nullptr;
    decltype(&InitializeSecurityDescriptor) initialize_descriptor = nullptr;
    decltype(&SetSecurityDescriptorDacl) set_dacl = nullptr;

    // The module is not freed, so the pointers stay valid. One function missing fails the whole,
    // and UserOnly then stays unmade.
    bool found() {
        HMODULE advapi = LoadLibraryW(L"advapi32.dll");
        if (!advapi) return false;
        const auto find = [advapi](auto* function, const char* name) {
            *function = reinterpret_cast<std::remove_reference_t<decltype(*function)>>(
                reinterpret_cast<void*>(GetProcAddress(advapi, name)));
            return *function != nullptr;
        };
        return find(&open_token, "OpenProcessToken") && find(&token_information, "GetTokenInformation") &&
               find(&sid_length, "GetLengthSid") && find(&initialize_acl, "InitializeAcl") &&
               find(&allow, "AddAccessAllowedAce") && find(&initialize_descriptor, "InitializeSecurityDescriptor") &&
               find(&set_dacl, "SetSecurityDescriptorDacl");
    }
};

// Who may open a block: the user alone, whatever the namespace's default.
struct UserOnly {
    // `attributes` points to `descriptor`, which points into `acl`, so a copy would still refer to
    // the first object. publish keeps its one instance static for this reason.
    std::vector<unsigned char> user, acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    bool made = false;

    UserOnly() {
        Security api;
        if (!api.found()) return;
        HANDLE token = nullptr;
        if (!api.open_token(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        // Called without a buffer only to learn the size; if that fails too, `size` stays 0 and
        // the second call is skipped.
        api.token_information(token, TokenUser, nullptr, 0, &size);
        user.resize(size);
        const bool got = size && api.token_information(token, TokenUser, user.data(), size, &size);
        CloseHandle(token);
        if (!got) return;
        PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
        // ACCESS_ALLOWED_ACE already counts the first four bytes of the SID, so this is a little
        // more than the list needs.
        acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + api.sid_length(sid));
        ACL* list = reinterpret_cast<ACL*>(acl.data());
        // A list with one entry refuses everyone it does not name, whereas a descriptor with a
        // null list would let everyone in. `made` is true only if every step worked, and publish
        // makes no block without it.
        made = api.initialize_acl(list, DWORD(acl.size()), ACL_REVISION) &&
               api.allow(list, ACL_REVISION, GENERIC_ALL, sid) &&
               api.initialize_descriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
               api.set_dacl(&descriptor, TRUE, list, FALSE);
        attributes.lpSecurityDescriptor = &descriptor;
    }
};

// strncpy gets one byte less than each field and longer paths are cut there; the last byte is the
// terminator only because a new mapping starts zeroed.
void fill_identity(Block& block) {
    std::memcpy(block.header.magic, magic, sizeof magic);
    block.header.version = version;
    block.header.size = block_size;
    block.header.pid = this_process();
    // The library's own pointer size decides: a 32-bit library on 64-bit Windows gives windows_32.
    block.header.platform = sizeof(void*) == 4 ? Platform::windows_32 : Platform::windows_64;
    block.header.started = now_us();
    const std::string program = host::program_path(), library = host::own_path();
    std::strncpy(block.header.program, program.c_str(), sizeof block.header.program - 1);
    std::strncpy(block.header.library, library.c_str(), sizeof block.header.library - 1);
}

// The block this process published, its entry removed when the library
// is unloaded or the process ends; its view is kept, since a thread of the
// host may be in a call as the process exits.
struct Own {
    HANDLE mapping = nullptr, entry = INVALID_HANDLE_VALUE;
    Block* block = nullptr;
    ~Own() {
        // Closing this handle also deletes the file, which was opened with
        // FILE_FLAG_DELETE_ON_CLOSE.
        if (entry != INVALID_HANDLE_VALUE) CloseHandle(entry);
    }
} own;

std::int64_t unix_us(const FILETIME& t) {
    const std::uint64_t ticks = std::uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime;  // 100 ns since 1601
    // 11644473600 seconds lie between 1601 and 1970: 116444736000000000 ticks, divided by 10, give
    // exactly 0 here.
    return std::int64_t(ticks / 10) - 11644473600000000LL;
}

}  // namespace

std::uint32_t this_process() { return GetCurrentProcessId(); }

bool process_runs(std::uint32_t pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // Access denied means that the process exists but may not be opened, so it counts as running.
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    // A process handle is signalled once the process ends; a wait of 0 that times out means it
    // still runs.
    const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
}

std::int64_t now_us() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return unix_us(now);
}

Block* publish(std::string* id, std::string* why) {
    static UserOnly user_only;
    if (!user_only.made) {
        *why = "the user's security descriptor cannot be made: " + message(GetLastError());
        return nullptr;
    }
    const std::wstring entries = folder();
    // CreateDirectoryW makes one level only, so the parent comes first. The results are ignored
    // because the folders usually exist already; a real failure shows when the entry is created.
    CreateDirectoryW(entries.substr(0, entries.rfind(L'\\')).c_str(), nullptr);
    CreateDirectoryW(entries.c_str(), nullptr);
    const std::string pid = std::to_string(this_process());
    for (int k = 1; k <= 64; ++k) {
        const std::string name = k == 1 ? pid : pid + "-" + std::to_string(k);
        // The mapping's name first: while it is this process's, an entry
        // of that name left behind is another's that has gone.
        HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &user_only.attributes, PAGE_READWRITE, 0, block_size,
                                            (mapping_prefix + host::widen(name)).c_str());
        if (!mapping) {
            *why = "the file mapping cannot be made: " + message(GetLastError());
            return nullptr;
        }
        // For a name in use the call succeeds and returns a handle to the existing block, so only
        // this code tells that it is another copy's. That handle is closed and the next name
        // tried.
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            CloseHandle(mapping);
            continue;
        }
        const std::wstring path = entries + L"\\" + host::widen(name);
        // CREATE_NEW below fails if the file exists, so a leftover goes first.
        DeleteFileW(path.c_str());
        // Removed by the system with the last handle, however the process ends.
        HANDLE entry = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        void* view = entry == INVALID_HANDLE_VALUE ? nullptr : MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, block_size);
        if (!view) {
            *why = host::narrow(path.c_str()) + ": " + message(GetLastError());
            if (entry != INVALID_HANDLE_VALUE) CloseHandle(entry);
            CloseHandle(mapping);
            return nullptr;
        }
        // Set only once mapping, entry and view all exist, so a failed attempt leaves `own` as it
        // was.
        own.mapping = mapping;
        own.entry = entry;
        own.block = static_cast<Block*>(view);
        fill_identity(*own.block);
        *id = name;
        return own.block;
    }
    *why = "this process has 64 live blocks already";
    return nullptr;
}

// Unlike ~Own, this unmaps the view, so no thread may still use the block. The reset members make
// a second call, and the destructor, do nothing.
void withdraw() {
    if (own.block) UnmapViewOfFile(own.block);
    if (own.mapping) CloseHandle(own.mapping);
    if (own.entry != INVALID_HANDLE_VALUE) CloseHandle(own.entry);
    own.mapping = nullptr;
    own.entry = INVALID_HANDLE_VALUE;
    own.block = nullptr;
}

Block* publish_in_child(std::string*, std::string* why) {
    *why = "processes do not fork here";
    return nullptr;
}

std::vector<Entry> list(std::string*) {
    std::vector<Entry> out;
    const std::wstring entries = folder();
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((entries + L"\\*").c_str(), &found);
    // No folder means that nothing has been published: an empty list, not an error.
    if (search == INVALID_HANDLE_VALUE) return out;
    do {
        const std::string id = host::narrow(found.cFileName);
        // Also drops "." and "..", which the search returns.
        if (!is_id(id)) continue;
        // A panel that has the block open keeps the mapping alive after its process ends; such an
        // entry is neither listed nor deleted here.
        HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, (mapping_prefix + found.cFileName).c_str());
        // An entry without its mapping is of a process that has gone, and
        // is removed unless a process holds it still.
        if (!mapping) DeleteFileW((entries + L"\\" + found.cFileName).c_str());
        else if (process_runs(pid_of(id))) out.push_back({id, pid_of(id)});
        if (mapping) CloseHandle(mapping);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return out;
}

Opened::~Opened() {
    if (block) UnmapViewOfFile(block);
    if (file != -1) CloseHandle(reinterpret_cast<HANDLE>(file));
    if (process != -1) CloseHandle(reinterpret_cast<HANDLE>(process));
}

bool Opened::gone() const {
    // Without a process handle the block counts as gone; open leaves it at -1 when the process
    // cannot be opened or began too late.
    return process == -1 || WaitForSingleObject(reinterpret_cast<HANDLE>(process), 0) != WAIT_TIMEOUT;
}

std::unique_ptr<Opened> open(const std::string& id, std::string* why) {
    if (!is_id(id)) {
        *why = id + " is not a process id";
        return nullptr;
    }
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, (mapping_prefix + host::widen(id)).c_str());
    if (!mapping) {
        // Kept before the strings are built, since later calls may change the last error.
        const DWORD code = GetLastError();
        *why = code == ERROR_FILE_NOT_FOUND ? "there is no live block of a process " + id + " of this user's"
                                            : "the live block of process " + id + ": " + message(code);
        return nullptr;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, block_size);
    if (!view) {
        *why = "the live block of process " + id + ": " + message(GetLastError());
        CloseHandle(mapping);
        return nullptr;
    }
    auto opened = std::make_unique<Opened>();
    opened->block = static_cast<Block*>(view);
    opened->file = reinterpret_cast<std::intptr_t>(mapping);
    opened->pid = pid_of(id);
    // The process is known by its handle from here on, and is the block's
    // only if it began before the block did (not another given its id).
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, opened->pid);
    FILETIME created, exited, kernel, user;
    // The start times may differ by up to one second: for a block started at 50.0 s, a process
    // created at 50.9 s is accepted and one at 51.5 s is not. Once held, the handle also keeps the
    // system from giving the id to another process.
    if (process && GetProcessTimes(process, &created, &exited, &kernel, &user) &&
        unix_us(created) <= load(opened->block->header.started) + 1000000)
        opened->process = reinterpret_cast<std::intptr_t>(process);
    else if (process)
        CloseHandle(process);
    return opened;
}

}  // namespace live
