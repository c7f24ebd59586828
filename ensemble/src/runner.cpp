/*
 * Integrates the members of an ensemble on a pool of threads. run checks the setup and hands the
 * pool two functions: take gives out the next index, and work stores run_member's result at that
 * index. The calling thread meanwhile reports progress at intervals, and at the end returns the
 * results in member order. A cancellation acts in two places: take gives out no more indices, and
 * an observer throws inside members already running. A member's own errors end up in its status
 * and message and do not stop the others.
 */
#include "kestrel/ensemble/runner.hpp"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <thread>

#include "blas_threads.hpp"
#include "pool.hpp"
#include "text.hpp"

namespace kestrel::ensemble {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Thrown by the observer to stop a member that a cancellation overtook; it
// never leaves run_member.
struct MemberCancelled {};

bool is_cancellation(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const MemberCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::string what_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

// Where a member that ran stopped: t, the state there and the statistics.
void take_end(const host::Integrator& it, MemberResult& r) {
    r.t = it.t();
    r.final_state.assign(it.y().begin(), it.y().end());
    r.statistics = it.statistics();
}

} // namespace

const char* status_name(Status status) {
    switch (status) {
    case Status::reached: return "reached";
    case Status::failed: return "failed";
    case Status::error: return "error";
    case Status::cancelled: return "cancelled";
    default: return "not run";
    }
}

// Scales the mean time per finished member by the number left: 3 of 12 done in 6 s gives 6 / 3 * 9
// = 18 s. With none done there is no mean, so no estimate.
std::optional<double> Progress::remaining_seconds() const {
    if (done == 0 || total < done) return std::nullopt;
    return elapsed_seconds / static_cast<double>(done) * static_cast<double>(total - done);
}

unsigned available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the cores the calling thread may use, which can be fewer than the
    // machine has. If the call fails, the fallback may report 0, hence the floor of 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

std::string concurrent_blas_hazard(const Setup& setup) { return detail::concurrent_blas_hazard(setup.exports); }

// Never 0 and never more than one thread per member otherwise: asked = 0 on 8 cores with 3 members
// gives 3, and no members gives 1. A BLAS hazard overrides even an explicit request.
unsigned pool_threads(const Setup& setup, unsigned asked, std::size_t members) {
    if (!concurrent_blas_hazard(setup).empty()) return 1;
    const std::size_t wanted = asked != 0 ? asked : available_cores();
    return static_cast<unsigned>(std::max<std::size_t>(1, std::min(wanted, members)));
}

// The order here is the column order in the HDF5 file and the field order in put_result and
// get_result.
std::span<const StatisticsColumn> statistics_columns() {
    using S = host::Statistics;
    static constexpr StatisticsColumn columns[] = {
        {"calls", &S::calls},
        {"accepted_steps", &S::accepted_steps},
        {"attempts", &S::attempts},
        {"rejections", &S::rejections},
        {"halvings", &S::halvings},
        {"clamps", &S::clamps},
        {"discarded_steps", &S::discarded_steps},
        {"rhs_evaluations", &S::rhs_evaluations},
        {"jacobian_evaluations", &S::jacobian_evaluations},
        {"time_derivative_evaluations", &S::time_derivative_evaluations},
        {"fd_rhs_evaluations", &S::fd_rhs_evaluations},
        {"dense_rhs_evaluations", &S::dense_rhs_evaluations},
        {"setup_rhs_evaluations", &S::setup_rhs_evaluations},
        {"total_rhs_evaluations", &S::total_rhs_evaluations},
        {"matrix_inversions", &S::matrix_inversions},
        {"refused_points", &S::refused_points},
        {"failed_minimum_step", &S::failed_minimum_step},
        {"failed_singular", &S::failed_singular},
        {"failed_callback", &S::failed_callback},
    };
    return columns;
}

void check_setup(const Setup& setup) {
    if (!setup.problem) throw std::invalid_argument("the ensemble has no problem factory");
    if (!std::isfinite(setup.t0)) throw std::invalid_argument("t0 must be finite");
    if (setup.times.empty()) throw std::invalid_argument("the ensemble has no record times");
    const double t_end = setup.times.back();
    if (!std::isfinite(t_end) || t_end == setup.t0) {
        throw std::invalid_argument("the end time must be finite and differ from t0");
    }
    // Both directions of time are allowed, and repeated times too. From t0 = 10, the times 8, 8, 5
    // give direction -1 and products 2, 0, 3, which pass; 8, 9, 5 fails at 9 with -1.
    const double direction = t_end > setup.t0 ? 1.0 : -1.0;
    double previous = setup.t0;
    for (const double t : setup.times) {
        // Written so that NaN fails too.
        if (!(std::isfinite(t) && direction * (t - previous) >= 0.0)) {
            throw std::invalid_argument("the record times must run from t0 towards the end time "
                                        "(" + detail::number(t) + " does not)");
        }
        previous = t;
    }
}

namespace {

MemberResult compute_member(const Setup& setup, const Member& member, const CancelToken* cancel) {
    MemberResult r;
    if (cancel != nullptr && cancel->cancelled()) return r;
    std::optional<host::Integrator> it;
    try {
        // May run on several threads at once, so the factory must allow concurrent calls.
        host::Problem problem = setup.problem(member.parameters);
        const std::size_t n = problem.n;
        if (member.initial.size() != n) {
            r.status = Status::error;
            r.message = "the member has " + std::to_string(member.initial.size()) +
                        " initial values for " + std::to_string(n) + " variables";
            return r;
        }
        // NaN marks the record times that a stopped member does not reach.
        r.states.assign(setup.times.size() * n, nan);
        it.emplace(setup.method, setup.exports, std::move(problem), member.initial, setup.t0,
                   setup.options);
    } catch (...) {
        r.status = Status::error;
        r.message = "the member cannot be set up: " + what_of(std::current_exception());
        // A member that could not start has no states, which write_hdf5 turns into a block of NaN.
        r.states.clear();
        return r;
    }

    if (cancel != nullptr) {
        // Throwing is how the observer ends the integration; the catch or the is_cancellation test
        // below turns it into Status::cancelled.
        it->set_observer([cancel](double, std::span<const double>) {
            if (cancel->cancelled()) throw MemberCancelled{};
        });
    }
    const std::size_t n = it->size();
    std::size_t row = 0;
    const auto sample = [&](double, std::span<const double> y) {
        // Each call fills the next row of n values; the guard keeps a call beyond the last record
        // time from writing past the end of states.
        if (row < setup.times.size()) std::copy(y.begin(), y.end(), r.states.begin() + row * n);
        ++row;
    };
    try {
        const host::Result result = it->advance_to(setup.times, sample);
        take_end(*it, r);
        r.reason = result.reason;
        r.message = result.message;
        if (result.reason == host::Reason::reached) {
            r.status = Status::reached;
        } else if (is_cancellation(result.error)) {
            // A kit that ends the run on an observer's exception keeps it here.
            r.status = Status::cancelled;
            r.reason.reset();
            r.message = "cancelled at t = " + detail::number(r.t);
        } else {
            r.status = Status::failed;
        }
    } catch (const MemberCancelled&) {
        take_end(*it, r);
        r.status = Status::cancelled;
        r.message = "cancelled at t = " + detail::number(r.t);
    } catch (...) {
        take_end(*it, r);
        r.status = Status::error;
        r.message = "stopped at t = " + detail::number(r.t) + " by an exception: " +
                    what_of(std::current_exception());
    }
    return r;
}

} // namespace

MemberResult run_member(const Setup& setup, const Member& member, const CancelToken* cancel) {
    try {
        return compute_member(setup, member, cancel);
    } catch (...) {
        // What is left to throw: an allocation failure outside the member's
        // own integration (its result, the observer).
        MemberResult r;
        r.status = Status::error;
        r.message = "no memory for the member's result";
        return r;
    }
}

std::vector<MemberResult> run(const Setup& setup, std::span<const Member> members,
                              const RunOptions& options) {
    check_setup(setup);
    std::vector<MemberResult> results(members.size());
    if (members.empty()) return results;

    const detail::SingleThreadedBlas single_threaded_blas(setup.exports);
    const unsigned threads = pool_threads(setup, options.threads, members.size());
    const CancelToken* cancel = options.cancel;
    std::atomic<std::size_t> next{0}, done{0}, failed{0};
    const auto take = [&]() -> std::optional<std::size_t> {
        if (cancel != nullptr && cancel->cancelled()) return std::nullopt;
        // Each index is handed out once. The counter can run past the end, once for each thread
        // that finds no work, and the test below turns that into no index.
        const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= members.size()) return std::nullopt;
        return i;
    };
    const auto work = [&](std::size_t i) {
        // No lock is needed: each call writes its own element, and results is not resized while
        // the pool runs.
        results[i] = run_member(setup, members[i], cancel);
        const Status status = results[i].status;
        if (status == Status::failed || status == Status::error) {
            failed.fetch_add(1, std::memory_order_relaxed);
        }
        // Counted last and with release, pairing with the acquire load in report, so failed is at
        // least as large as the failures among the members counted done.
        done.fetch_add(1, std::memory_order_release);
    };

    const auto start = std::chrono::steady_clock::now();
    const auto report = [&] {
        if (!options.progress) return;
        Progress p;
        p.total = members.size();
        p.done = done.load(std::memory_order_acquire);
        p.failed = failed.load(std::memory_order_relaxed);
        p.elapsed_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        options.progress(p);
    };
    // An interval of zero or less would make the wait loop spin.
    const auto interval = std::max(options.progress_interval, std::chrono::milliseconds(1));
    // Declared after all that take and work refer to, so if the progress callback throws, the
    // pool's destructor joins the threads before those go.
    detail::WorkerPool pool(threads, take, work);
    while (!pool.wait_for(interval)) report();
    pool.join();
    report();
    return results;
}

} // namespace kestrel::ensemble
