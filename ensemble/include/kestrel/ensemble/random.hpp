// Random inputs that come out the same on every platform. The standard
// library fixes the output of std::mt19937_64 and of std::seed_seq but not
// that of its distributions (or of std::log and std::exp), so the
// distributions here are built on the engine's raw 64-bit words with
// arithmetic that IEEE 754 fixes: + - * / and sqrt, and a logarithm and an
// exponential made of those alone.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace kestrel::ensemble {

enum class Distribution {
    uniform,    // uniform(low, high): equally likely anywhere in [low, high]
    loguniform, // loguniform(low, high): log x uniform, 0 < low < high
    normal,     // normal(mean, sd)
};

const char* distribution_name(Distribution d);

// A variable drawn at random: NAME=DIST(A,B).
struct Variation {
    std::string name;
    Distribution distribution = Distribution::uniform;
    double a = 0.0; // low, or the mean
    double b = 1.0; // high, or the standard deviation
};

// The draws of one variation under a seed: the k-th call gives member k's
// value. Each variable has a stream of its own, seeded from the seed and its
// name, so its values stay the same when other variables are added, removed
// or reordered, and the first N of N + M members are the N members.
class Sampler {
public:
    Sampler(const Variation& variation, std::uint64_t seed);
    double next();

private:
    double uniform01();      // in [0, 1), a multiple of 2^-53
    double uniform_open01(); // in (0, 1), an odd multiple of 2^-53

    Variation v_;
    std::mt19937_64 engine_;
};

// The engine of a variable: std::seed_seq over the seed's and the name's
// 32-bit halves (the name hashed with 64-bit FNV-1a), low half first.
std::mt19937_64 variable_engine(std::uint64_t seed, std::string_view name);

// ln x and e^x from IEEE 754 operations only, within 2 ulps of the exact
// values for normal arguments. reproducible_log takes x > 0 (0 gives -inf,
// a negative x or NaN gives NaN); reproducible_exp gives +inf above
// log(DBL_MAX) and 0 below the smallest subnormal's log.
double reproducible_log(double x);
double reproducible_exp(double x);

} // namespace kestrel::ensemble
