// The cores this process may run on: those of its affinity, which a user
// who pins it (taskset, start /affinity) gives it, not all the machine's.
#pragma once

namespace cores {

// At least one.
unsigned usable();

}  // namespace cores
