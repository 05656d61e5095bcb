// The example's heated room under a host that regulates it, as a user's
// host would: it reads the temperature and switches the heater's relay.
#include <cmath>

#include "tests/scenario_fixture.h"

namespace {

const char* const room =
    "clock: calls 0.01\n"
    "inputs:\n"
    "  analog:\n"
    "    2:\n"
    "      value: prev + dt*(0.8*relay(1) - 0.05*(prev - 20))\n"
    "      initial: 20\n"
    "      integer: 100*prev\n";

TEST(HeatedRoom, ReachesItsSetPointUnderARegulatingHost) {
    test::Followed f("heated-room", room);
    const test::Device& d = f.device;
    const double set_point = 30, band = 0.5;
    int switches = 0;
    double lowest = 100, highest = 0;
    for (int step = 0; step < 10000; ++step) {  // 100 to 200 seconds of calls
        const double temperature = d.std.ead(2);
        const std::int32_t heating = d.std.rsb(1);
        if (temperature < set_point - band && !heating) d.std.sb(1, 1), ++switches;
        if (temperature > set_point + band && heating) d.std.sb(1, 0), ++switches;
        if (step >= 5000) lowest = std::min(lowest, temperature), highest = std::max(highest, temperature);
    }
    EXPECT_GT(lowest, set_point - band - 0.05);
    EXPECT_LT(highest, set_point + band + 0.05);
    EXPECT_GT(switches, 10);  // it regulates, rather than settling with the heater on
    // The integer forms in hundredths of a degree, a call later, truncated.
    const double now = d.std.ead(2);
    EXPECT_NEAR(d.c.ea(2), 100 * now, 2.0);
}

TEST(HeatedRoom, StaysAtTwentyUnheated) {
    test::Followed f("cold-room", room);
    for (int step = 0; step < 1000; ++step) EXPECT_EQ(f.device.std.ead(2), 20.0);
}

}  // namespace
