/*
 * Takes lines from a growing buffer by moving offsets, erasing only when no whole line remains.
 */
#include "host/line_stream.h"

#include <algorithm>

namespace host {

bool take_line(Lines& r, std::string* line) {
    const std::size_t end = r.bytes.find('\n', std::max(r.taken, r.searched));
    if (end == std::string::npos) {
        r.searched = r.bytes.size();
        if (r.taken > r.bytes.size() / 2) {
            r.bytes.erase(0, r.taken);
            r.searched -= r.taken;
            r.taken = 0;
        }
        return false;
    }
    // From "ab\ncd" the line is "ab" and both offsets become 3.
    line->assign(r.bytes, r.taken, end - r.taken);
    r.taken = r.searched = end + 1;
    return true;
}

}  // namespace host
