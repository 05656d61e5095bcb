// The device's operations inside the library, one per row of the table;
// the exported families call these.
#pragma once

#include <cstdint>

#include "interface/table.h"

namespace appareil {

#define AF_OPERATION(name, R, params, args, K1, K2) AF_KIND_##R name params;
#include "interface/operations.inc"
#undef AF_OPERATION

// The inputs of the device with no hardware behind it: computed from the
// channel number alone.  The device library's ea, ead and eb are these;
// another library of the device's code answers its inputs otherwise, and
// with these for the channels it leaves to the device.
namespace fixed {
std::int32_t ea(std::int32_t channel);
double ead(std::int32_t channel);
std::int32_t eb(std::int32_t channel);
}  // namespace fixed

}  // namespace appareil
