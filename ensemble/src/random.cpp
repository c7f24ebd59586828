// Compiled with -ffp-contract=off: a fused multiply-add, which some targets
// would otherwise form from a * b + c, rounds once instead of twice and
// changes the last bits.
#include "kestrel/ensemble/random.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrel::ensemble {

namespace {

// ln 2 as a head with 32 significant bits, so that k * ln2_hi is exact for
// |k| < 2^21, and the double nearest to the rest.
constexpr double ln2_hi = 0x1.62e42feep-1;
constexpr double ln2_lo = 0x1.a39ef35793c76p-33;
constexpr double inv_ln2 = 0x1.71547652b82fep0;

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

std::uint32_t low(std::uint64_t x) { return static_cast<std::uint32_t>(x); }
std::uint32_t high(std::uint64_t x) { return static_cast<std::uint32_t>(x >> 32); }

} // namespace

const char* distribution_name(Distribution d) {
    switch (d) {
    case Distribution::uniform: return "uniform";
    case Distribution::loguniform: return "loguniform";
    default: return "normal";
    }
}

std::mt19937_64 variable_engine(std::uint64_t seed, std::string_view name) {
    const std::uint64_t h = fnv1a(name);
    std::seed_seq seq{low(seed), high(seed), low(h), high(h)};
    return std::mt19937_64(seq);
}

// ln x = k ln 2 + ln m with x = m 2^k, m = 1 + f in [sqrt(1/2), sqrt(2)),
// and ln m = 2 atanh(s) = 2 (s + s^3/3 + s^5/5 + ...), s = f / (2 + f).
// |s| <= 0.1716, so s^2 <= 0.0295 and the terms through s^23/23 leave a
// remainder below 1e-19 relative to s. Since 2s = f - f^2/2 + s f^2/2
// exactly, ln m = f - (f^2/2 - s (f^2/2 + R)) with R = 2 s^2 (1/3 + s^2/5
// + ...): f is exact and carries the leading bits, and the rounding errors
// fall on the much smaller correction.
double reproducible_log(double x) {
    if (std::isnan(x) || x < 0.0) return std::numeric_limits<double>::quiet_NaN();
    if (x == 0.0) return -std::numeric_limits<double>::infinity();
    if (std::isinf(x)) return x;
    int k = 0;
    double m = std::frexp(x, &k); // exact: x = m 2^k, m in [1/2, 1)
    if (m < 0x1.6a09e667f3bcdp-1) { // below sqrt(1/2)
        m *= 2.0;
        --k;
    }
    const double f = m - 1.0; // exact (Sterbenz)
    const double s = f / (2.0 + f);
    const double z = s * s;
    double series = 1.0 / 23.0;
    for (int odd = 21; odd >= 3; odd -= 2) series = series * z + 1.0 / odd;
    const double r = 2.0 * z * series;
    const double half_f2 = 0.5 * f * f;
    const double kd = k;
    return kd * ln2_hi - ((half_f2 - (s * (half_f2 + r) + kd * ln2_lo)) - f);
}

// e^x = 2^k e^r with k the integer nearest x / ln 2 and r = x - k ln 2,
// |r| <= 0.347, and e^r by its Taylor series through r^14 / 14! (the rest
// is below 1e-18).
double reproducible_exp(double x) {
    if (std::isnan(x)) return x;
    if (x > 709.782712893384) return std::numeric_limits<double>::infinity();
    if (x < -745.2) return 0.0;
    const double kd = std::floor(x * inv_ln2 + 0.5);
    const double r = (x - kd * ln2_hi) - kd * ln2_lo;
    double series = 1.0;
    for (int i = 14; i >= 1; --i) series = 1.0 + series * r / i;
    return std::ldexp(series, static_cast<int>(kd));
}

Sampler::Sampler(const Variation& variation, std::uint64_t seed)
    : v_(variation), engine_(variable_engine(seed, variation.name)) {}

double Sampler::uniform01() { return static_cast<double>(engine_() >> 11) * 0x1p-53; }
// 52 bits and a half: exact, so never 0 and never 1.
double Sampler::uniform_open01() { return (static_cast<double>(engine_() >> 12) + 0.5) * 0x1p-52; }

double Sampler::next() {
    switch (v_.distribution) {
    case Distribution::uniform: {
        const double x = v_.a + (v_.b - v_.a) * uniform01();
        return std::min(x, v_.b);
    }
    case Distribution::loguniform: {
        const double lo = reproducible_log(v_.a), hi = reproducible_log(v_.b);
        const double x = reproducible_exp(lo + (hi - lo) * uniform_open01());
        return std::clamp(x, v_.a, v_.b);
    }
    default: {
        // Marsaglia's polar method: a point uniform in the unit disc, less
        // its centre, gives u sqrt(-2 ln s / s) normal (the second normal
        // value of the pair, v sqrt(...), is not used).
        for (;;) {
            const double u = 2.0 * uniform01() - 1.0;
            const double v = 2.0 * uniform01() - 1.0;
            const double s = u * u + v * v;
            if (s >= 1.0 || s == 0.0) continue;
            return v_.a + v_.b * (u * std::sqrt(-2.0 * reproducible_log(s) / s));
        }
    }
    }
}

} // namespace kestrel::ensemble
