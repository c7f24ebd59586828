// Ensembles: many independent integrations of one model, a member per
// parameter vector and initial state, run on a pool of threads with an
// integrator of its own each. The results do not depend on the number of
// threads or the order in which members finish: each member is computed
// alone from its inputs and stored at its own index.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestrel/host/integrator.hpp"

namespace kestrel::ensemble {

// One integration: the parameter vector handed to the problem factory and
// the state at t0.
struct Member {
    std::vector<double> parameters;
    std::vector<double> initial;
};

// The model as the runner takes it: a host problem for a member's
// parameters. It is called once per member, from the pool's threads and so
// concurrently; each problem it returns is used by one thread only.
using ProblemFactory = std::function<host::Problem(std::span<const double> parameters)>;

// What every member shares.
struct Setup {
    ProblemFactory problem;
    host::Method method = host::Method::srosa;
    host::Exports exports;
    host::Options options;
    double t0 = 0.0;
    // The times at which each member's state is recorded, running from t0
    // (which may be among them) in one direction; the last is the end time.
    std::vector<double> times;
};

// How a member ended. The numbers are those written into output files.
enum class Status : int {
    reached = 0,   // integrated to the end time
    failed = 1,    // the integrator stopped early (see the reason)
    error = 2,     // the member could not be set up, or an exception ended it
    cancelled = 3, // in progress when the run was cancelled
    not_run = 4,   // not started before the run was cancelled
};

const char* status_name(Status status);
inline constexpr int status_count = 5;

struct MemberResult {
    Status status = Status::not_run;
    std::optional<host::Reason> reason; // the integrator's, when it ran to a stop
    std::string message;                // one line, empty for a member not run
    double t = std::numeric_limits<double>::quiet_NaN(); // where it stopped
    // The state at each record time, times.size() rows of n values; NaN in
    // the rows the member did not reach.
    std::vector<double> states;
    std::vector<double> final_state; // the state at t (empty when never set up)
    host::Statistics statistics;

    bool ok() const { return status == Status::reached; }
};

// Set from any thread (or a signal handler: the flag is lock-free) to stop
// a run: no further member starts, members in progress stop after their
// current step, and every member completed before stays as it is.
class CancelToken {
public:
    void cancel() noexcept { flag_.store(true, std::memory_order_relaxed); }
    bool cancelled() const noexcept { return flag_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> flag_{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
};

struct Progress {
    std::size_t total = 0;
    std::size_t done = 0;   // members finished, whatever their status
    std::size_t failed = 0; // of those, not reached
    double elapsed_seconds = 0.0;
    // From the rate so far; empty until a member is done.
    std::optional<double> remaining_seconds() const;
};

struct RunOptions {
    // 0: available_cores(). One whatever is asked where the BLAS must not be
    // called from several threads at once (concurrent_blas_hazard).
    unsigned threads = 0;
    const CancelToken* cancel = nullptr;
    // Called on the thread that called run(), about every interval while
    // members run, and once at the end.
    std::function<void(const Progress&)> progress;
    std::chrono::milliseconds progress_interval{200};
};

// The cores this process may run on (its CPU affinity), at least 1.
unsigned available_cores();

// Why the BLAS that the setup's exports call must not be called from
// several threads at once, or empty when it may. OpenBLAS's serial builds
// (Debian's libopenblas0-serial) give wrong results then, in the LAPACK
// routines that the stiff library calls above 32 equations; the runner then
// runs one thread per process (several processes, as MPI ranks, are safe).
std::string concurrent_blas_hazard(const Setup& setup);

// The threads run() uses for `members` members and the threads asked for.
unsigned pool_threads(const Setup& setup, unsigned asked, std::size_t members);

// Every member, in the order given. Throws std::invalid_argument when the
// setup is unusable for all members (no factory, no times, times not finite
// or not running from t0 in one direction); anything that concerns one
// member only is recorded in its result. The BLAS runs single-threaded
// meanwhile (host::BlasThreads), and gets its count back after.
std::vector<MemberResult> run(const Setup& setup, std::span<const Member> members,
                              const RunOptions& options = {});

// One member on the calling thread, as run() computes it. Never throws:
// whatever goes wrong is in the result. (The setup is assumed checked: see
// check_setup.)
MemberResult run_member(const Setup& setup, const Member& member,
                        const CancelToken* cancel = nullptr);

// The checks run() makes first; throws std::invalid_argument.
void check_setup(const Setup& setup);

// The host statistics as named integer columns, in the order the output
// files and the distributed runner use.
struct StatisticsColumn {
    const char* name;
    long host::Statistics::*field;
};
std::span<const StatisticsColumn> statistics_columns();

} // namespace kestrel::ensemble
