// The scenario library's exports: both families, each call first held for
// its latency, then counted by the scenario's clock and run under the lock
// of the calls until it returns.
#include "scenario_library/library.h"

#define AF_BEFORE_CALL(export) const scenario_library::Call<export> call
#include "device/families.inc"
