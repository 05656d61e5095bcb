// The device library's inputs: the fixed device's.
#include "device/device_operations.h"

namespace appareil {

std::int32_t ea(std::int32_t channel) { return fixed::ea(channel); }
double ead(std::int32_t channel) { return fixed::ead(channel); }
std::int32_t eb(std::int32_t channel) { return fixed::eb(channel); }

}  // namespace appareil
