// The device's operations inside the library, one per row of the table;
// the exported families call these.
#pragma once

#include "interface/table.h"

namespace appareil {

#define AF_OPERATION(name, R, params, args, K1, K2) AF_KIND_##R name params;
#include "interface/operations.inc"
#undef AF_OPERATION

}  // namespace appareil
