// Where live blocks are, one file per platform: the library publishes its
// process's block there, and panels list and open the blocks of the user's
// processes.  Another user can neither read nor write them.
//
// On Linux each block is a file of mode 0600 in a folder of the user's
// alone: appareil_fictif_live in $XDG_RUNTIME_DIR, or
// appareil_fictif_live-UID in the temporary folder ($TMPDIR, else /tmp),
// made with mode 0700 and used only when it is a folder (not a link), the
// user's, that no one else may enter.  The library holds a shared lock of
// its file while it runs, which a panel that can take it whole knows for a
// block whose process has gone.  On Windows each block is a named file
// mapping of the Local\ namespace that only the user may open, listed by
// an entry in the user's folder (%LOCALAPPDATA%\appareil_fictif_live) that
// the system removes when the process ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "live/block.h"

namespace live {

// The block's name among the user's: the process id, and "-2", "-3"... for
// a process that has one already (a host that loaded two copies).
struct Entry {
    std::string id;
    std::uint32_t pid = 0;
};

// Makes this process's block, zeroed but for its header's identity (magic,
// version, size, process id, platform, start, program and library), not
// yet ready; null with why.
Block* publish(std::string* id, std::string* why);
// Lets this process's block go: no panel lists it again, and one that has
// it open sees its host gone.
void withdraw();
// In a child of fork: lets the parent's block go, and publishes one of the
// child's own holding what the parent's held.  Null with why (POSIX alone).
Block* publish_in_child(std::string* id, std::string* why);

// The live blocks of this user's processes, the entries of those that
// have gone removed.  `why` says what could not be looked at.
std::vector<Entry> list(std::string* why);

// A block opened by a panel, read and written in place.
class Opened {
public:
    Opened() = default;
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    ~Opened();
    Block* block = nullptr;
    std::uint32_t pid = 0;
    // Its process has ended (or its library let it go).
    bool gone() const;

    std::intptr_t file = -1;     // the block's file; on Windows its mapping
    std::intptr_t process = -1;  // on Windows, the process
};

// The block `id` names (a process id, or an Entry's id), or null with why.
std::unique_ptr<Opened> open(const std::string& id, std::string* why);

// This process's id, and whether another process of that id runs.
std::uint32_t this_process();
bool process_runs(std::uint32_t pid);
// Microseconds since 1970, UTC.
std::int64_t now_us();

}  // namespace live
