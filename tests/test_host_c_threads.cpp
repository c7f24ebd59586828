// Separate integrators of the C interface on separate threads do not
// interfere: twelve threads, four per method, sharing one kestrel_solvers
// (whose caller's handle is freed before they start), all start together
// and integrate their own problems with events, output times and dense
// output; each agrees bit for bit with the same integration run alone, and
// each thread's kestrel_last_error stays its own. `make test-tsan` runs
// this program under ThreadSanitizer, which reports any data race.
#include <gtest/gtest.h>

#include <bit>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_c_support.hpp"

namespace kestrel::test_c {
namespace {

// y0' = w y1, y1' = -w y0 at a frequency of each job's own.
struct Frequency {
    double w;
};
int rotate(int, double, const double* y, double* d, void* u) {
    const double w = static_cast<const Frequency*>(u)->w;
    d[0] = w * y[1];
    d[1] = -w * y[0];
    return KESTREL_CALLBACK_OK;
}
int rotate_autonomous(int n, const double* y, double* d, void* u) {
    return rotate(n, 0.0, y, d, u);
}
int y0_zero(int, double, const double* y, double* value, void*) {
    *value = y[0];
    return KESTREL_CALLBACK_OK;
}

struct Job {
    MethodCase method;
    Frequency frequency;
    IntegratorHandle it;
    std::vector<double> samples = std::vector<double>(2 * 40);
    std::vector<double> dense = std::vector<double>(2);
    size_t hits = 0;
    int code = -1;
    std::string own_error;
    bool error_kept = false;

    Job(const kestrel_solvers* s, const MethodCase& m, double w) : method(m), frequency{w} {
        const double y0[2] = {1.0, 0.0};
        kestrel_integrator* raw = nullptr;
        if (m.autonomous) {
            kestrel_integrator_new_autonomous(&raw, s, m.method, 2, rotate_autonomous, nullptr,
                                              &frequency, 0.0, y0);
        } else {
            kestrel_integrator_new(&raw, s, m.method, 2, rotate, nullptr, nullptr, &frequency,
                                   0.0, y0);
        }
        it.reset(raw);
    }

    // The whole integration; `wait` lets the threads start together.
    void run(const std::function<void()>& wait) {
        double times[40];
        for (int k = 0; k < 40; ++k) times[k] = 5.0 * (k + 1);
        kestrel_set_tolerances(it.get(), 1e-9, 1e-9);
        kestrel_add_event(it.get(), y0_zero, nullptr, KESTREL_DIRECTION_ANY, 0, nullptr);
        wait();
        code = kestrel_advance_to_times(it.get(), times, 40, samples.data(), nullptr);
        double t0 = 0.0;
        kestrel_step_interval(it.get(), &t0, nullptr);
        kestrel_dense(it.get(), 0.5 * (t0 + 200.0), dense.data());
        kestrel_event_hit_count(it.get(), &hits);
        // An error message of this thread's own, which the others' errors
        // must not overwrite.
        kestrel_event_hit(it.get(), 1000 + static_cast<size_t>(frequency.w * 100), nullptr,
                          nullptr, nullptr);
        own_error = kestrel_last_error();
        for (int k = 0; k < 200; ++k) kestrel_event_hit(it.get(), 5000, nullptr, nullptr, nullptr);
        kestrel_event_hit(it.get(), 1000 + static_cast<size_t>(frequency.w * 100), nullptr,
                          nullptr, nullptr);
        error_kept = own_error == kestrel_last_error();
    }
};

std::vector<Job> make_jobs(const kestrel_solvers* s) {
    std::vector<Job> jobs;
    jobs.reserve(12); // each integrator's user_data points into its job
    int k = 0;
    for (const MethodCase& m : every_method) {
        for (int j = 0; j < 4; ++j) jobs.emplace_back(s, m, 1.0 + 0.13 * k++);
    }
    return jobs;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
    }
    return true;
}

TEST(HostCThreads, TwelveIntegratorsOnTwelveThreadsMatchOneThreadBitForBit) {
    SolversHandle solvers = linked_solvers();
    ASSERT_TRUE(solvers);
    std::vector<Job> alone = make_jobs(solvers.get());
    for (Job& j : alone) j.run([] {});

    std::vector<Job> together = make_jobs(solvers.get());
    solvers.reset(); // the integrators hold the libraries
    std::mutex m;
    std::condition_variable go;
    int waiting = 0;
    bool started = false;
    const auto wait = [&] {
        std::unique_lock lock(m);
        if (++waiting == static_cast<int>(together.size())) {
            started = true;
            go.notify_all();
        }
        go.wait(lock, [&] { return started; });
    };
    std::vector<std::thread> threads;
    for (Job& j : together) threads.emplace_back([&j, &wait] { j.run(wait); });
    for (std::thread& t : threads) t.join();

    for (size_t k = 0; k < alone.size(); ++k) {
        const Job& a = alone[k];
        const Job& b = together[k];
        SCOPED_TRACE(std::string(a.method.name) + " job " + std::to_string(k));
        EXPECT_EQ(a.code, KESTREL_OK);
        EXPECT_EQ(b.code, KESTREL_OK);
        EXPECT_TRUE(same_bits(a.samples, b.samples));
        EXPECT_TRUE(same_bits(a.dense, b.dense));
        EXPECT_GT(a.hits, 5u);
        EXPECT_EQ(a.hits, b.hits);
        EXPECT_TRUE(same_bits(state_of(a.it.get()), state_of(b.it.get())));
        EXPECT_EQ(statistics_of(a.it.get()).rhs_evaluations,
                  statistics_of(b.it.get()).rhs_evaluations);
        EXPECT_TRUE(b.error_kept) << b.own_error;
        EXPECT_NE(b.own_error.find("hit " + std::to_string(1000 + static_cast<int>(b.frequency.w * 100))),
                  std::string::npos)
            << b.own_error;
    }
    // The jobs differ from each other, so agreement is not by coincidence.
    EXPECT_FALSE(same_bits(alone[0].samples, alone[1].samples));
}

} // namespace
} // namespace kestrel::test_c
