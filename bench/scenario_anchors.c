/* The scenario's benchmarked expressions as a host's own C would compute
 * them, each read through a pointer as a host calls an export: the time
 * advanced by one call of the benchmark scenario's clock (calls 0.001),
 * then the expression.  Built at -O2 without fast-math, so that each
 * operation is the one the text asks for, in its order. */
#include <math.h>
#include <stdint.h>

static const double pi = 3.14159265358979323846;
static const double step = 0.001;
static double linear_calls, sine_calls;

double anchor_linear(int32_t channel) {
    (void)channel;
    linear_calls += 1;
    const double t = (linear_calls - 1) * step;
    return 2.5 + 0.5 * t;
}

double anchor_sine(int32_t channel) {
    (void)channel;
    sine_calls += 1;
    const double t = (sine_calls - 1) * step;
    return 2.5 + 0.5 * sin(2 * pi * t / 10);
}
