// The all-real forms: the channel, and a relay's value, are truncated; an
// analog value passes through untouched, so it is stored in full.
#include "device/device_operations.h"
#include "interface/truncate.h"

namespace appareil {

using af::truncate;

double eadouble(double channel) { return ead(truncate(channel)); }
const char* neadouble(double channel) { return nead(truncate(channel)); }
double sadouble(double channel, double value) { return sad(truncate(channel), value); }
const char* nsadouble(double channel) { return nsad(truncate(channel)); }
double ebdouble(double channel) { return eb(truncate(channel)); }
const char* nebdouble(double channel) { return neb(truncate(channel)); }
double sbdouble(double channel, double value) {
    const auto [relay, state] = truncate(channel, value);
    return sb(relay, state);
}
const char* nsbdouble(double channel) { return nsb(truncate(channel)); }

}  // namespace appareil
