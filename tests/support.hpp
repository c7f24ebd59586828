// Test support: bitwise comparison, and a recording host whose callbacks
// count and record every call the solver makes.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kestrel.h"

namespace kestrel::test {

inline bool bits_equal(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

inline bool bits_equal(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!bits_equal(a[i], b[i])) return false;
    }
    return true;
}

inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double inf = std::numeric_limits<double>::infinity();

// The neighbouring doubles, for boundaries hit exactly and just missed.
inline double above(double x) { return std::nextafter(x, inf); }
inline double below(double x) { return std::nextafter(x, -inf); }

enum class CallKind { rhs, jacobian, time_derivative };

struct Call {
    CallKind kind;
    const std::int32_t* n;
    const double* t_ptr; // nullptr for the autonomous callbacks
    double t;            // the value behind t_ptr, NaN without a time
    const double* y_ptr;
    std::vector<double> y;
    double* out;
};

// The problem as plain C++ functions. `rhs_index` counts the solver's f
// evaluations from 0, so a test can script values per step computation
// (index / 4) and stage (index % 4).
struct Problem {
    std::int32_t n = 1;
    std::function<void(int rhs_index, double t, const double* y, double* dydt)> f;
    std::function<void(double t, const double* y, double* J)> jacobian;
    std::function<void(double t, const double* y, double* ft)> time_derivative;
};

class RecordingHost {
public:
    explicit RecordingHost(Problem p) : problem_(std::move(p)) {
        if (!problem_.jacobian) {
            problem_.jacobian = [n = problem_.n](double, const double*, double* J) {
                for (std::int32_t i = 0; i < n * n; ++i) J[i] = 0.0;
            };
        }
        if (!problem_.time_derivative) {
            problem_.time_derivative = [n = problem_.n](double, const double*, double* ft) {
                for (std::int32_t i = 0; i < n; ++i) ft[i] = 0.0;
            };
        }
    }

    KestrelContext context() { return reinterpret_cast<KestrelContext>(this); }
    const std::vector<Call>& calls() const { return calls_; }
    int count(CallKind kind) const {
        int c = 0;
        for (const Call& call : calls_) c += call.kind == kind;
        return c;
    }

    static void KESTREL_CALL rhs(KestrelContext c, const std::int32_t* n, const double* t,
                                 const double* y, double* dydt) {
        self(c).record(CallKind::rhs, n, t, y, dydt);
        self(c).problem_.f(self(c).rhs_index_++, *t, y, dydt);
    }
    static void KESTREL_CALL jacobian(KestrelContext c, const std::int32_t* n, const double* t,
                                      const double* y, double* J) {
        self(c).record(CallKind::jacobian, n, t, y, J);
        self(c).problem_.jacobian(*t, y, J);
    }
    static void KESTREL_CALL time_derivative(KestrelContext c, const std::int32_t* n,
                                             const double* t, const double* y, double* ft) {
        self(c).record(CallKind::time_derivative, n, t, y, ft);
        self(c).problem_.time_derivative(*t, y, ft);
    }
    static void KESTREL_CALL autonomous_rhs(KestrelContext c, const std::int32_t* n,
                                            const double* y, double* dydt) {
        self(c).record(CallKind::rhs, n, nullptr, y, dydt);
        self(c).problem_.f(self(c).rhs_index_++, nan, y, dydt);
    }
    static void KESTREL_CALL autonomous_jacobian(KestrelContext c, const std::int32_t* n,
                                                 const double* y, double* J) {
        self(c).record(CallKind::jacobian, n, nullptr, y, J);
        self(c).problem_.jacobian(nan, y, J);
    }

private:
    static RecordingHost& self(KestrelContext c) { return *reinterpret_cast<RecordingHost*>(c); }
    void record(CallKind kind, const std::int32_t* n, const double* t, const double* y,
                double* out) {
        calls_.push_back({kind, n, t, t ? *t : nan, y, std::vector<double>(y, y + *n), out});
    }

    Problem problem_;
    std::vector<Call> calls_;
    int rhs_index_ = 0;
};

// Which export a test drives.
enum class Variant { srosn, srosa, sengl };

inline const char* variant_name(Variant v) {
    switch (v) {
    case Variant::srosn: return "SROSN";
    case Variant::srosa: return "SROSA";
    default: return "SENGL";
    }
}

inline std::size_t minimum_work(Variant v, std::int32_t n) {
    switch (v) {
    case Variant::srosn: return KESTREL_SROSN_WORK_LENGTH(n);
    case Variant::srosa: return KESTREL_SROSA_WORK_LENGTH(n);
    default: return KESTREL_SENGL_WORK_LENGTH(n);
    }
}

// Scripted problems whose f is zero except at one stage of one attempt, so
// that every result and error measure is a dyadic number known to the bit:
// f is v[k] in every component at the given stage of the k-th group of
// `evaluations` calls, and 0 past the end of v.
inline Problem stage_script(int evaluations, int stage, std::vector<double> v, std::int32_t n) {
    Problem p;
    p.n = n;
    p.f = [=, v = std::move(v)](int index, double, const double*, double* dydt) {
        const std::size_t k = static_cast<std::size_t>(index / evaluations);
        const double value = (index % evaluations == stage && k < v.size()) ? v[k] : 0.0;
        for (std::int32_t i = 0; i < n; ++i) dydt[i] = value;
    };
    return p;
}

// Stiff: stage 3 of step computation c (rhs call 4c + 2). With J = 0 the
// iteration matrix is I, and a step of size h adds b3 h v = -2 h v.
// Computations are numbered in call order: 0 full, 1 and 2 half steps of the
// first attempt; after a halving 3 and 4, after a clamp 3, 4 and 5.
inline Problem stage3_script(std::vector<double> v, std::int32_t n = 1) {
    return stage_script(4, 2, std::move(v), n);
}

// SENGL: stage 1 of attempt a (rhs call 6a). From y = 0 with h = s:
// K1 = s v, E = -s v / 8 exactly, y5 = fl(1/24) s v.
inline Problem stage1_script(std::vector<double> v, std::int32_t n = 1) {
    return stage_script(6, 0, std::move(v), n);
}

// A chain y_i' = -(i+1) y_i + y_{i-1}^2 of any size, with y_{-1}^2 read as 0
// or, forced, as sin t, and its exact derivatives; and a call on it from
// y_i = 1/(i+1).
inline Problem chain(std::int32_t n, bool forced) {
    Problem p;
    p.n = n;
    p.f = [n, forced](int, double t, const double* y, double* dydt) {
        for (std::int32_t i = 0; i < n; ++i)
            dydt[i] = -(i + 1.0) * y[i] +
                      (i > 0 ? y[i - 1] * y[i - 1] : (forced ? std::sin(t) : 0.0));
    };
    p.jacobian = [n](double, const double* y, double* J) {
        for (std::int32_t k = 0; k < n * n; ++k) J[k] = 0.0;
        for (std::int32_t i = 0; i < n; ++i) {
            J[i + i * n] = -(i + 1.0);
            if (i > 0) J[i + (i - 1) * n] = 2.0 * y[i - 1];
        }
    };
    p.time_derivative = [n, forced](double t, const double*, double* ft) {
        for (std::int32_t i = 0; i < n; ++i) ft[i] = i == 0 && forced ? std::cos(t) : 0.0;
    };
    return p;
}

// A threshold far above every solution size: the error measure is absolute.
inline constexpr double big_threshold = 1e9;

// A test-name spelling of n: "5", "minus1".
inline std::string size_name(std::int32_t n) {
    std::string name = n < 0 ? "minus" : "";
    name.append(std::to_string(n < 0 ? -static_cast<std::int64_t>(n) : n));
    return name;
}

// One exported call's inputs and what it leaves behind.
struct StepCall {
    std::int32_t n = 1;
    double hmin = 1e-3, hmax = 1e3, eps = 1e-6, threshold = 1.0;
    std::vector<double> y{0.0};
    double t = 0.0, h = 1.0;
    std::int32_t status = -1; // garbage on entry: the call must overwrite it
    std::vector<double> work;

    void run(Variant v, RecordingHost& host) {
        if (work.empty()) work.assign(minimum_work(v, n), 0.0);
        if (v == Variant::srosn) {
            SROSN(host.context(), RecordingHost::rhs, RecordingHost::jacobian,
                  RecordingHost::time_derivative, &n, &hmin, &hmax, &eps, &threshold, y.data(),
                  &t, &h, work.data(), &status);
        } else if (v == Variant::srosa) {
            SROSA(host.context(), RecordingHost::autonomous_rhs,
                  RecordingHost::autonomous_jacobian, &n, &hmin, &hmax, &eps, &threshold,
                  y.data(), &t, &h, work.data(), &status);
        } else {
            SENGL(host.context(), RecordingHost::rhs, &n, &hmin, &hmax, &eps, &threshold,
                  y.data(), &t, &h, work.data(), &status);
        }
    }
};

inline StepCall chain_call(std::int32_t n, double t, double h, double eps) {
    StepCall call;
    call.n = n;
    call.y.assign(static_cast<std::size_t>(n), 0.0);
    for (std::int32_t i = 0; i < n; ++i) call.y[static_cast<std::size_t>(i)] = 1.0 / (i + 1);
    call.t = t;
    call.h = h;
    call.eps = eps;
    return call;
}

// Steps `call` to t_end as a careful host does: a step that would pass t_end
// is shortened to land on it, and t is snapped to t_end when the shortened
// step is taken whole. Returns the number of accepted steps, or -1 on a
// failed call (the state is then the last accepted one).
inline int integrate_to(Variant v, RecordingHost& host, StepCall& call, double t_end,
                        int max_steps = 100000) {
    int steps = 0;
    while (call.t < t_end && steps < max_steps) {
        const double t_before = call.t;
        const bool shortened = call.t + call.h > t_end;
        if (shortened) call.h = t_end - call.t;
        const double h_tried = call.h;
        call.run(v, host);
        if (call.status != STATUS_OK) return -1;
        ++steps;
        if (shortened && call.t == t_before + h_tried) call.t = t_end;
    }
    return steps;
}

} // namespace kestrel::test
