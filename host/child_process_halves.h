// What each platform's half of child_process gives the part they share,
// which frames the lines.
#pragma once

#include <cstddef>
#include <string_view>

#include "host/child_process.h"

namespace host {

enum class Read { data, closed, timed_out };
// Appends to child.received what the child has sent, waiting at most
// `milliseconds`; `data` may have appended nothing when a wait was
// interrupted.
Read read_from_child(Child& child, int milliseconds);
bool write_to_child(Child& child, std::string_view bytes);

// The parent's channel, in the child: taken by take_parent_channel.
long read_from_parent(char* buffer, std::size_t size);
bool write_to_parent(std::string_view bytes);

}  // namespace host
