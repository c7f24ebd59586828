// The shared body of the three fuzz targets. Each input decodes into one
// exported call: n, the tolerances, threshold, h, hmin, hmax and t (any sign,
// zero, subnormal, huge, NaN or infinity), a linear right-hand side
// f = A y + c + d t, a Jacobian that is exact, zero, wrong or made to render
// the iteration matrix singular, and a schedule of NaN/infinity/huge values
// overwriting chosen callback outputs. The call runs with `work` of exactly
// the minimum length against guard pages, y against guard pages and the
// read-only inputs on a read-only page; afterwards every outcome is checked
// against the rules of the call:
//
//   - status is 0 or 65, and 65 exactly when the course of the call ends in
//     a failure;
//   - the callbacks form the course of one call, each with its t and y from
//     the caller or from the call as its place in the course says: for SROSN/SROSA the
//     start-point derivatives, then per attempt the full step (unless the
//     attempt follows a halving), the first half step, the midpoint
//     derivatives and the second half step, each step computation making four
//     f calls or none (an iteration matrix that cannot be inverted ends the
//     call); for SENGL six f calls per attempt. The attempted steps follow
//     from the entry step by halving and the clamp to +-|hmin|, and a
//     rejection may only end the call once the step was clamped;
//   - on 65: y and t bit for bit as on entry, h as the failing course leaves
//     it (+-|hmin| after a rejection at the minimum, the attempt's step after
//     a failed full step, half of it after a failed half step);
//   - on 0: t advanced by the accepted attempt's step, y equal to the result
//     region of `work`, that result and its error vector finite, the error
//     measure recomputed from `work` within eps, and h grown only after an
//     accepted first attempt with an error small enough;
//   - nothing outside work, y, t, h and status changed, and y and t did not
//     change while the callbacks ran;
//   - a second call with `work` filled differently gives the same outcome.
//
// Any violation aborts, which libFuzzer reports as a crash with the input.
//
// Where work lies (its minimum lengths, the result and error regions) and the
// size limit come from kestrel.h, the contract under test. The rules of the
// call are restated here on purpose, independently of the libraries: the
// course of callbacks, halving and the clamp to +-|hmin|, growth to
// +-|hmax|, the growth bound eps/32, the equality rules at eps and the error
// measure. An oracle that took them from the code it checks could not
// catch a fault in them.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "guarded.hpp"
#include "kestrel.h"

namespace kestrel::fuzz {

enum class Export { srosn, srosa, sengl };

#define KESTREL_FUZZ_CHECK(cond)                                                          \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

inline bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
// Equal bits, or both NaN (a NaN's payload and sign are the hardware's choice).
inline bool same_value(double a, double b) {
    return same_bits(a, b) || (std::isnan(a) && std::isnan(b));
}

inline constexpr double dmax = std::numeric_limits<double>::max();
inline constexpr double dinf = std::numeric_limits<double>::infinity();
inline constexpr double dnan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double dmin_sub = std::numeric_limits<double>::denorm_min();
inline constexpr double dmin_norm = std::numeric_limits<double>::min();

// Values that hunt for faults: zeros of both signs, subnormals, the normal
// range's ends, the usual sizes of tolerances and steps, huge, infinite, NaN.
inline constexpr double special_values[] = {
    0.0,      -0.0,  dmin_sub, 1e-310, dmin_norm, 1e-300, 1e-100, 1e-20, 1e-12, 1e-9,
    1e-6,     1e-4,  1e-3,     0.01,   0.1,       0.25,   0.5,    1.0,   2.0,   3.0,
    10.0,     100.0, 1e3,      1e5,    1e10,      1e20,   1e100,  1e300, dmax,  dinf,
    dnan,     0.125, 1.5,      7.0,    1e-5,      1e-8,   64.0,   1e-2,  0.75,  1e6,
};
inline constexpr std::size_t special_count = sizeof special_values / sizeof special_values[0];

// A double from the input: mostly a special value with a sign, sometimes raw bits.
inline double take_double(FuzzedDataProvider& in) {
    const std::uint8_t selector = in.ConsumeIntegral<std::uint8_t>();
    if (selector >= 224) return std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>());
    const double v = special_values[(selector >> 1) % special_count];
    return (selector & 1) ? -v : v;
}

// A moderate value for the entries of A, c and d when the input asks for a
// problem that integrates rather than explodes.
inline double take_moderate(FuzzedDataProvider& in) {
    static constexpr double values[] = {0.0, 1.0, -1.0, 0.5, -0.5, 2.0, -2.0, -10.0,
                                        -100.0, -1e4, 3.0, -0.25, 0.1, -1e6, 1e-3, 5.0};
    return values[in.ConsumeIntegral<std::uint8_t>() % 16];
}

enum class JacobianMode : std::uint8_t {
    exact,          // J = A
    zero,           // J = 0: W = I, the step is explicit
    garbage,        // fuzzed entries, unrelated to A
    singular_full,  // J = I / h: W = I - hJ vanishes in the full step
    singular_half,  // J = 2I / h: W vanishes in the half steps
    rank_deficient, // J = A with one column of W made zero in the full step
};

// A callback output overwritten on its k-th call of one kind.
struct Poison {
    int kind; // 0 rhs, 1 jacobian, 2 df/dt
    int call; // 0-based call of that kind
    int index;
    double value;
};

// Everything one call needs, decoded from the input.
struct Case {
    std::int32_t n = 1;
    bool hostile_n = false;
    double hmin = 0, hmax = 0, eps = 0, threshold = 0, t = 0, h = 0;
    std::vector<double> y, A, c, d, J;
    JacobianMode jacobian_mode = JacobianMode::exact;
    std::vector<Poison> poisons;
    int work_fill = 0;   // 0 zeros, 1 NaN, 2 infinity, 3 byte garbage
    bool flush_end = true;
};

inline Case decode(FuzzedDataProvider& in, Export which) {
    Case k;
    const std::uint8_t n_selector = in.ConsumeIntegral<std::uint8_t>();
    if (n_selector >= 248) {
        // Sizes every export refuses at once; the stiff solver also refuses
        // n whose square does not fit 32 bits.
        static constexpr std::int32_t rk_bad[] = {0, -1, -46341, std::numeric_limits<std::int32_t>::min()};
        static constexpr std::int32_t stiff_bad[] = {0, -1, KESTREL_STIFF_MAX_EQUATIONS + 1,
                                                     std::numeric_limits<std::int32_t>::max(),
                                                     std::numeric_limits<std::int32_t>::min()};
        k.hostile_n = true;
        k.n = which == Export::sengl ? rk_bad[n_selector % 4] : stiff_bad[n_selector % 5];
    } else if (n_selector >= 200) {
        // 17 to 64: the blocked inverse's sizes, across its block boundaries.
        k.n = 17 + (n_selector - 200);
    } else {
        k.n = 1 + n_selector % 16;
    }
    k.hmin = take_double(in);
    k.hmax = take_double(in);
    k.eps = take_double(in);
    k.threshold = take_double(in);
    k.t = take_double(in);
    k.h = take_double(in);
    const std::size_t n = k.hostile_n ? 1 : static_cast<std::size_t>(k.n);
    const bool wild = in.ConsumeBool();
    auto value = [&] { return wild ? take_double(in) : take_moderate(in); };
    for (std::size_t i = 0; i < n; ++i) k.y.push_back(value());
    for (std::size_t i = 0; i < n * n; ++i) k.A.push_back(value());
    for (std::size_t i = 0; i < n; ++i) k.c.push_back(value());
    for (std::size_t i = 0; i < n; ++i) k.d.push_back(value());
    k.jacobian_mode = static_cast<JacobianMode>(in.ConsumeIntegral<std::uint8_t>() % 6);
    k.J = k.A;
    if (k.jacobian_mode == JacobianMode::zero) {
        for (double& e : k.J) e = 0.0;
    } else if (k.jacobian_mode == JacobianMode::garbage) {
        for (double& e : k.J) e = take_double(in);
    } else if (k.jacobian_mode == JacobianMode::singular_full ||
               k.jacobian_mode == JacobianMode::singular_half) {
        const double scale = k.jacobian_mode == JacobianMode::singular_full ? 1.0 : 2.0;
        for (double& e : k.J) e = 0.0;
        for (std::size_t i = 0; i < n; ++i) k.J[i * (n + 1)] = scale / k.h;
    } else if (k.jacobian_mode == JacobianMode::rank_deficient) {
        // Column j of W = I - hJ is zero when column j of J is e_j / h.
        const std::size_t j = in.ConsumeIntegral<std::uint8_t>() % n;
        for (std::size_t i = 0; i < n; ++i) k.J[i + j * n] = 0.0;
        k.J[j + j * n] = 1.0 / k.h;
    }
    const int poisons = in.ConsumeIntegralInRange<int>(0, 6);
    for (int p = 0; p < poisons && in.remaining_bytes() > 0; ++p) {
        Poison q;
        q.kind = in.ConsumeIntegralInRange<int>(0, 2);
        q.call = in.ConsumeIntegralInRange<int>(0, 40);
        q.index = static_cast<int>(in.ConsumeIntegral<std::uint16_t>() % (n * n));
        q.value = take_double(in);
        k.poisons.push_back(q);
    }
    k.work_fill = in.ConsumeIntegralInRange<int>(0, 3);
    k.flush_end = in.ConsumeBool();
    return k;
}

inline void fill_work(double* w, std::size_t len, int fill) {
    switch (fill) {
    case 0: std::fill_n(w, len, 0.0); break;
    case 1: std::fill_n(w, len, dnan); break;
    case 2: std::fill_n(w, len, -dinf); break;
    default: std::memset(w, 0x7F, len * sizeof(double)); break; // a huge finite value
    }
}

// The host side of one call: evaluates the problem, applies the poison
// schedule, records the course and checks what each callback receives.
struct Host {
    const Case* k = nullptr;
    Export which = Export::sengl;
    const std::int32_t* n_ptr = nullptr;
    const double* caller_y = nullptr;
    const double* caller_t = nullptr;
    const GuardedDoubles* work = nullptr;
    const GuardedDoubles* y_array = nullptr;
    const std::int32_t* status = nullptr;
    std::vector<double> y_entry;
    double t_entry = 0.0;
    std::vector<char> course; // 'R', 'J', 'T'
    // Per callback, in the same order: whether it received the caller's own
    // t pointer (bit 0) and y pointer (bit 1), and the time it was given.
    std::vector<unsigned char> from_caller;
    std::vector<double> times;
    int counts[3] = {0, 0, 0};

    std::size_t n() const { return static_cast<std::size_t>(*n_ptr); }

    // What every callback may rely on: the caller's own n, a y of n readable
    // doubles (the caller's y or a vector inside work), an output inside
    // work, and the caller's y and t untouched while the call runs.
    void receive(const std::int32_t* np, const double* t, const double* y, const double* out,
                 std::size_t out_len) {
        KESTREL_FUZZ_CHECK(np == n_ptr);
        KESTREL_FUZZ_CHECK(*status == KESTREL_STATUS_OK);
        KESTREL_FUZZ_CHECK(y == caller_y || work->contains(y, n()));
        KESTREL_FUZZ_CHECK(work->contains(out, out_len));
        KESTREL_FUZZ_CHECK(t == nullptr || !work->contains(t, 1));
        const double* o = out;
        KESTREL_FUZZ_CHECK(!(o < y + n() && y < o + out_len)); // output does not overlap y
        volatile double sink = 0.0;
        for (std::size_t i = 0; i < n(); ++i) sink = sink + y[i]; // reads all n
        (void)sink;
        for (std::size_t i = 0; i < n(); ++i) KESTREL_FUZZ_CHECK(same_bits(caller_y[i], y_entry[i]));
        KESTREL_FUZZ_CHECK(same_bits(*caller_t, t_entry));
        from_caller.push_back(static_cast<unsigned char>((t == caller_t ? 1 : 0) | (y == caller_y ? 2 : 0)));
        times.push_back(t != nullptr ? *t : dnan);
    }

    void poison(int kind, double* out, std::size_t len) {
        for (const Poison& p : k->poisons) {
            if (p.kind == kind && p.call == counts[kind]) out[static_cast<std::size_t>(p.index) % len] = p.value;
        }
        ++counts[kind];
    }

    void rhs(double t, const double* y, double* f) {
        const std::size_t m = n();
        for (std::size_t i = 0; i < m; ++i) {
            double s = k->c[i] + k->d[i] * t;
            for (std::size_t j = 0; j < m; ++j) s += k->A[i + j * m] * y[j];
            f[i] = s;
        }
        poison(0, f, m);
        course.push_back('R');
    }
    void jacobian(double* J) {
        const std::size_t m = n();
        std::copy(k->J.begin(), k->J.end(), J);
        poison(1, J, m * m);
        course.push_back('J');
    }
    void time_derivative(double* ft) {
        std::copy(k->d.begin(), k->d.end(), ft);
        poison(2, ft, n());
        course.push_back('T');
    }
};

inline Host& host_of(KestrelContext c) { return *reinterpret_cast<Host*>(c); }

inline void KESTREL_CALL rhs_cb(KestrelContext c, const std::int32_t* n, const double* t,
                                const double* y, double* f) {
    Host& h = host_of(c);
    h.receive(n, t, y, f, h.n());
    h.rhs(*t, y, f);
}
inline void KESTREL_CALL jac_cb(KestrelContext c, const std::int32_t* n, const double* t,
                                const double* y, double* J) {
    Host& h = host_of(c);
    h.receive(n, t, y, J, h.n() * h.n());
    h.jacobian(J);
}
inline void KESTREL_CALL ft_cb(KestrelContext c, const std::int32_t* n, const double* t,
                               const double* y, double* ft) {
    Host& h = host_of(c);
    h.receive(n, t, y, ft, h.n());
    h.time_derivative(ft);
}
inline void KESTREL_CALL arhs_cb(KestrelContext c, const std::int32_t* n, const double* y,
                                 double* f) {
    Host& h = host_of(c);
    h.receive(n, nullptr, y, f, h.n());
    h.rhs(0.0, y, f);
}
inline void KESTREL_CALL ajac_cb(KestrelContext c, const std::int32_t* n, const double* y,
                                 double* J) {
    Host& h = host_of(c);
    h.receive(n, nullptr, y, J, h.n() * h.n());
    h.jacobian(J);
}

inline std::size_t work_length(Export which, std::int32_t n) {
    switch (which) {
    case Export::srosn: return KESTREL_SROSN_WORK_LENGTH(n);
    case Export::srosa: return KESTREL_SROSA_WORK_LENGTH(n);
    default: return KESTREL_SENGL_WORK_LENGTH(n);
    }
}

inline double signed_bound(double bound, double direction) {
    return direction < 0.0 ? -std::fabs(bound) : std::fabs(bound);
}
inline double grown(double h, double hmax) {
    const double g = 2.0 * h;
    return std::fabs(g) > std::fabs(hmax) ? signed_bound(hmax, g) : g;
}

// The outcome of one call, for comparing two calls.
struct Outcome {
    std::vector<double> y;
    double t, h;
    std::int32_t status;
    std::vector<char> course;
};

// Where the course of a call ended, as read from its callbacks.
enum class End { accepted_or_rejected_at_min, failed_full_step, failed_half_step };

// Checks the stiff course against the halving/clamp rules; returns how the
// call ended and the last attempt's step and whether it was the first.
struct CourseEnd {
    End end;
    double h_attempt;
    int attempts;
    bool at_hmin;
    double h_if_failed; // what h must hold if the call reports a failure
};

// Where each callback's t and y come from: the caller's own, or (at the
// midpoint and in the stages) values held by the call, the midpoint time
// being t + h_attempt/2.
enum class Source { caller, midpoint, stage };

inline CourseEnd check_stiff_course(const Host& host, bool with_time, double h_entry,
                                    double hmin) {
    const std::vector<char>& log = host.course;
    std::size_t pos = 0;
    double h_attempt = h_entry;
    auto take = [&](char what, Source from) {
        KESTREL_FUZZ_CHECK(pos < log.size() && log[pos] == what);
        const unsigned char own = host.from_caller[pos];
        if (from == Source::caller) {
            KESTREL_FUZZ_CHECK((own & 2) && (!with_time || (own & 1)));
        } else {
            KESTREL_FUZZ_CHECK(own == 0);
            if (from == Source::midpoint && with_time) {
                KESTREL_FUZZ_CHECK(same_value(host.times[pos], host.t_entry + 0.5 * h_attempt));
            }
        }
        ++pos;
    };
    auto done = [&] { return pos == log.size(); };
    // Stage 1 of a step from the caller's (t, y) or from the midpoint; the
    // later stages take their arguments from work.
    auto step = [&](Source from) {
        take('R', from);
        for (int i = 1; i < 4; ++i) take('R', Source::stage);
    };
    auto derivatives = [&](Source from) {
        take('J', from);
        if (with_time) take('T', from);
    };
    derivatives(Source::caller);
    bool full = true;
    bool at_hmin = false;
    for (int attempts = 1;; ++attempts) {
        if (full) {
            if (done()) return {End::failed_full_step, h_attempt, attempts, at_hmin, h_attempt};
            step(Source::caller);
        }
        if (done()) return {End::failed_half_step, h_attempt, attempts, at_hmin, 0.5 * h_attempt};
        step(Source::caller);
        derivatives(Source::midpoint);
        if (done()) return {End::failed_half_step, h_attempt, attempts, at_hmin, 0.5 * h_attempt};
        step(Source::midpoint);
        if (done()) {
            // Accepted; or rejected at the clamped minimum (h stays); or
            // rejected, with the next attempt failing before any f call
            // (a singular matrix in the clamp's fresh full step, or in the
            // first half step after a halving) and so leaving no trace.
            double h_fail = h_attempt;
            if (!at_hmin) {
                const double half = 0.5 * h_attempt;
                h_fail = std::fabs(half) > std::fabs(hmin) && std::isfinite(half)
                             ? 0.5 * half
                             : signed_bound(hmin, half);
            }
            return {End::accepted_or_rejected_at_min, h_attempt, attempts, at_hmin, h_fail};
        }
        // A further attempt: the last one was rejected without the clamp set.
        KESTREL_FUZZ_CHECK(!at_hmin);
        const double half = 0.5 * h_attempt;
        if (std::fabs(half) > std::fabs(hmin) && std::isfinite(half)) {
            h_attempt = half;
            full = false;
        } else {
            h_attempt = signed_bound(hmin, half);
            at_hmin = true;
            full = true;
        }
    }
}

// The error measure as the call defines it, recomputed from work: the
// largest magnitude of the error vector, relative once the largest magnitude
// of the result reaches threshold; 0/0 counts as 0.
inline double recomputed_err(const double* result, const double* err_vec, std::size_t n,
                             double threshold) {
    double err = 0.0, ymax = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        err = std::fmax(err, std::fabs(err_vec[i]));
        ymax = std::fmax(ymax, std::fabs(result[i]));
    }
    if (ymax >= threshold) err /= ymax;
    if (std::isnan(err)) err = 0.0;
    return err;
}

// One call of the chosen export on the case, with every check; returns the outcome.
template <Export which>
Outcome run_case(const Case& k, int work_fill) {
    const bool with_time = which == Export::srosn;
    ReadOnlyPage inputs;
    ReadOnlyInputs& in = *inputs.inputs();
    in.n = k.n;
    in.hmin = k.hmin;
    in.hmax = k.hmax;
    in.eps = k.eps;
    in.threshold = k.threshold;
    const ReadOnlyInputs inputs_entry = in;

    // For refused sizes, a page of work that must stay as it is.
    const std::size_t len = k.hostile_n ? 512 : work_length(which, k.n);
    GuardedDoubles work(len, k.flush_end);
    fill_work(work.data(), len, work_fill);
    const std::vector<double> work_entry(work.data(), work.data() + len);

    GuardedDoubles y(k.y.size(), !k.flush_end);
    std::copy(k.y.begin(), k.y.end(), y.data());

    Scalars s;
    fill_canaries(s);
    s.t = k.t;
    s.h = k.h;
    s.status = -7;

    Host host;
    host.k = &k;
    host.which = which;
    host.n_ptr = &in.n;
    host.caller_y = y.data();
    host.caller_t = &s.t;
    host.work = &work;
    host.y_array = &y;
    host.status = &s.status;
    host.y_entry = k.y;
    host.t_entry = k.t;
    const KestrelContext ctx = reinterpret_cast<KestrelContext>(&host);

    inputs.lock();
    if constexpr (which == Export::srosn) {
        SROSN(ctx, rhs_cb, jac_cb, ft_cb, &in.n, &in.hmin, &in.hmax, &in.eps, &in.threshold,
              y.data(), &s.t, &s.h, work.data(), &s.status);
    } else if constexpr (which == Export::srosa) {
        SROSA(ctx, arhs_cb, ajac_cb, &in.n, &in.hmin, &in.hmax, &in.eps, &in.threshold,
              y.data(), &s.t, &s.h, work.data(), &s.status);
    } else {
        SENGL(ctx, rhs_cb, &in.n, &in.hmin, &in.hmax, &in.eps, &in.threshold, y.data(), &s.t,
              &s.h, work.data(), &s.status);
    }
    inputs.unlock();
    if (std::getenv("KESTREL_FUZZ_VERBOSE") != nullptr) {
        std::fprintf(stderr,
                     "n %d hmin %a hmax %a eps %a threshold %a t %a h %a jacobian mode %d "
                     "poisons %zu\n-> status %d t %a h %a, course %.*s\n",
                     k.n, k.hmin, k.hmax, k.eps, k.threshold, k.t, k.h,
                     static_cast<int>(k.jacobian_mode), k.poisons.size(), s.status, s.t, s.h,
                     static_cast<int>(host.course.size() > 400 ? 400 : host.course.size()),
                     host.course.data());
    }

    // Nothing outside work, y, t, h and status changed.
    KESTREL_FUZZ_CHECK(canaries_intact(s));
    KESTREL_FUZZ_CHECK(std::memcmp(&in, &inputs_entry, sizeof in) == 0);
    KESTREL_FUZZ_CHECK(s.status == KESTREL_STATUS_OK || s.status == KESTREL_STATUS_FAILURE);

    const std::size_t n = k.y.size();
    auto y_unchanged = [&] {
        for (std::size_t i = 0; i < n; ++i) {
            if (!same_bits(y.data()[i], k.y[i])) return false;
        }
        return same_bits(s.t, k.t);
    };

    if (k.hostile_n) {
        // Refused at once: status 65 and nothing else touched, no callback.
        KESTREL_FUZZ_CHECK(s.status == KESTREL_STATUS_FAILURE);
        KESTREL_FUZZ_CHECK(host.course.empty());
        KESTREL_FUZZ_CHECK(y_unchanged());
        KESTREL_FUZZ_CHECK(same_bits(s.h, k.h));
        KESTREL_FUZZ_CHECK(std::memcmp(work.data(), work_entry.data(), len * sizeof(double)) == 0);
        return {std::vector<double>(y.data(), y.data() + n), s.t, s.h, s.status, host.course};
    }

    double h_attempt = 0.0;
    int attempts = 0;
    const double* result = nullptr;
    const double* err_vec = nullptr;
    if (which == Export::sengl) {
        // Six f calls per attempt; halving, then the clamp, then failure.
        KESTREL_FUZZ_CHECK(host.course.size() % 6 == 0 && !host.course.empty());
        attempts = static_cast<int>(host.course.size() / 6);
        // Stage 1 of every attempt gets the caller's own t and y; stages 2
        // to 6 a stage time and argument held by the call.
        for (std::size_t i = 0; i < host.course.size(); ++i) {
            KESTREL_FUZZ_CHECK(host.from_caller[i] == (i % 6 == 0 ? 3 : 0));
        }
        h_attempt = k.h;
        bool at_hmin = false;
        for (int a = 1; a < attempts; ++a) {
            KESTREL_FUZZ_CHECK(!at_hmin);
            const double hn = 0.5 * h_attempt;
            if (std::fabs(hn) > std::fabs(k.hmin) && std::isfinite(hn)) {
                h_attempt = hn;
            } else {
                h_attempt = signed_bound(k.hmin, hn);
                at_hmin = true;
            }
        }
        if (s.status == KESTREL_STATUS_FAILURE) {
            KESTREL_FUZZ_CHECK(at_hmin);
            KESTREL_FUZZ_CHECK(y_unchanged());
            KESTREL_FUZZ_CHECK(same_value(s.h, h_attempt));
        }
        result = work.data() + KESTREL_SENGL_Y5(n);
        err_vec = work.data() + KESTREL_SENGL_E(n);
    } else {
        const CourseEnd end = check_stiff_course(host, with_time, k.h, k.hmin);
        h_attempt = end.h_attempt;
        attempts = end.attempts;
        if (s.status == KESTREL_STATUS_FAILURE) {
            KESTREL_FUZZ_CHECK(y_unchanged());
            KESTREL_FUZZ_CHECK(same_value(s.h, end.h_if_failed));
        } else {
            KESTREL_FUZZ_CHECK(end.end == End::accepted_or_rejected_at_min);
        }
        result = work.data() +
                 (with_time ? KESTREL_SROSN_Y_TWO_HALVES(n) : KESTREL_SROSA_Y_TWO_HALVES(n));
        err_vec = work.data() + (with_time ? KESTREL_SROSN_ERR_VEC(n) : KESTREL_SROSA_ERR_VEC(n));
    }

    if (s.status == KESTREL_STATUS_OK) {
        KESTREL_FUZZ_CHECK(same_bits(s.t, k.t + h_attempt));
        for (std::size_t i = 0; i < n; ++i) {
            KESTREL_FUZZ_CHECK(same_bits(y.data()[i], result[i]));
            // A step with a non-finite value is never accepted.
            KESTREL_FUZZ_CHECK(std::isfinite(result[i]) && std::isfinite(err_vec[i]));
        }
        const double err = recomputed_err(result, err_vec, n, k.threshold);
        double h_expected = h_attempt;
        if (which == Export::sengl) {
            KESTREL_FUZZ_CHECK(!(err >= k.eps)); // equality rejects
            if (attempts == 1 && !(k.eps / 32.0 < err)) h_expected = grown(h_attempt, k.hmax);
        } else {
            KESTREL_FUZZ_CHECK(!(err > k.eps)); // equality accepts
            if (attempts == 1 && !(k.eps / 32.0 <= err)) h_expected = grown(h_attempt, k.hmax);
        }
        KESTREL_FUZZ_CHECK(same_value(s.h, h_expected));
    }
    return {std::vector<double>(y.data(), y.data() + n), s.t, s.h, s.status, host.course};
}

inline void same_outcome(const Outcome& a, const Outcome& b) {
    KESTREL_FUZZ_CHECK(a.status == b.status);
    KESTREL_FUZZ_CHECK(same_value(a.t, b.t) && same_value(a.h, b.h));
    KESTREL_FUZZ_CHECK(a.y.size() == b.y.size());
    for (std::size_t i = 0; i < a.y.size(); ++i) KESTREL_FUZZ_CHECK(same_value(a.y[i], b.y[i]));
    KESTREL_FUZZ_CHECK(a.course == b.course);
}

template <Export which>
int fuzz_one(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const Case k = decode(in, which);
    const Outcome first = run_case<which>(k, k.work_fill);
    // The content of work on entry does not matter.
    const Outcome second = run_case<which>(k, (k.work_fill + 1 + (k.work_fill % 3)) % 4);
    same_outcome(first, second);
    return 0;
}

} // namespace kestrel::fuzz
