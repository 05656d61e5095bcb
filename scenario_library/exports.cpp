// The scenario library's exports: both families, each call first held for
// its latency, then counted by the scenario's clock and run under the lock
// of the calls until it returns.
#include "scenario_library/library_state.h"

#define AF_BEFORE_CALL(export) const scenario_library::ExportCall<export> call
#include "device/exported_families.inc"
