// The random functions of the expressions, the same bit for bit on every
// platform.  std::mt19937_64 and std::seed_seq are defined to the bit by
// the C++ standard, but the standard distributions are not: each standard
// library draws its uniform and normal numbers its own way.  So the draws
// are made here, in arithmetic that IEEE 754 rounds alike everywhere.
#pragma once

#include <cstdint>
#include <random>

namespace scenario::random {

using Generator = std::mt19937_64;

// An input's own generator: its draws do not depend on how often the host
// reads the others.
Generator generator_for(std::uint64_t seed, int slot);

// Uniform in [0, 1), in steps of 2^-53.
double uniform(Generator& generator);

// Gaussian, mean 0 and standard deviation 1.
double gaussian(Generator& generator);

// ln x of a positive finite x, in +, -, * and / alone: the C libraries'
// log differ in their last bit from one platform to another.
double natural_log(double x);

}  // namespace scenario::random
