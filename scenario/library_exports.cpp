// The scenario library's exports: both families, each call first counted
// by the scenario's clock and held for its latency.
#include "scenario/library.h"

#define AF_BEFORE_CALL(export) scenario_library::before_call(export)
#include "device/families.inc"
