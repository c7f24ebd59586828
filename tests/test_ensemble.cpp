// The ensemble runner: results that do not depend on the number of threads,
// failures that stay with their member, cancellation that keeps what is
// done, progress reports, and the BLAS kept to one thread meanwhile.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "ensemble_models.hpp"
#include "kestrel/ensemble/runner.hpp"
#include "kestrel/host/linked.hpp"
#include "support.hpp"

namespace kestrel::test {
namespace {

using ensemble::Member;
using ensemble::MemberResult;
using ensemble::Status;

ensemble::Setup van_der_pol_setup() {
    ensemble::Setup s;
    s.problem = van_der_pol;
    s.method = host::Method::srosn;
    s.exports = host::linked_exports();
    s.options.tolerances = host::Tolerances::componentwise({1e-8}, {1e-6});
    s.t0 = 0.0;
    s.times = {0.0, 1.0, 5.0, 10.0, 20.0};
    return s;
}

// mu from 0.1 to 1000 on a log scale, shuffled by a fixed stride so that
// neighbouring members differ widely in cost.
std::vector<Member> van_der_pol_members(std::size_t count) {
    std::vector<Member> members(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t k = (i * 37) % count;
        const double mu = 0.1 * std::pow(1e4, static_cast<double>(k) / static_cast<double>(count - 1));
        members[i] = {{mu}, {2.0, 0.0}};
    }
    return members;
}

void expect_same(const MemberResult& a, const MemberResult& b) {
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.reason, b.reason);
    EXPECT_EQ(a.message, b.message);
    EXPECT_TRUE(bits_equal(a.t, b.t));
    EXPECT_TRUE(bits_equal(a.states, b.states));
    EXPECT_TRUE(bits_equal(a.final_state, b.final_state));
    for (const ensemble::StatisticsColumn& c : ensemble::statistics_columns()) {
        EXPECT_EQ(a.statistics.*c.field, b.statistics.*c.field) << c.name;
    }
}

TEST(Ensemble, ResultsDoNotDependOnTheNumberOfThreads) {
    const ensemble::Setup setup = van_der_pol_setup();
    const std::vector<Member> members = van_der_pol_members(48);
    // The reference: each member alone, in order, on this thread.
    std::vector<MemberResult> alone;
    for (const Member& m : members) alone.push_back(ensemble::run_member(setup, m));
    for (const unsigned threads : {1u, 2u, 5u, 16u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ensemble::RunOptions options;
        options.threads = threads;
        const std::vector<MemberResult> pooled = ensemble::run(setup, members, options);
        ASSERT_EQ(pooled.size(), members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            SCOPED_TRACE("member " + std::to_string(i));
            EXPECT_EQ(pooled[i].status, Status::reached) << pooled[i].message;
            expect_same(pooled[i], alone[i]);
        }
    }
    // The members differ, and the stiff ones cost far more, so agreement is
    // not by coincidence and the threads did finish out of order.
    EXPECT_FALSE(bits_equal(alone[0].final_state, alone[1].final_state));
    long fewest = alone[0].statistics.accepted_steps, most = fewest;
    for (const MemberResult& r : alone) {
        fewest = std::min(fewest, r.statistics.accepted_steps);
        most = std::max(most, r.statistics.accepted_steps);
    }
    EXPECT_GT(most, 10 * fewest);
}

TEST(Ensemble, RecordsTheStateAtEachTimeAndTheEnd) {
    // y' = -k y with tight tolerances: the recorded states against exp(-k t).
    ensemble::Setup setup;
    setup.problem = decay;
    setup.method = host::Method::srosn;
    setup.exports = host::linked_exports();
    setup.options.tolerances = host::Tolerances::componentwise({1e-12}, {1e-10});
    setup.times = {0.0, 0.25, 1.0, 2.0};
    const std::vector<Member> members = {{{0.5}, {1.0}}, {{2.0}, {3.0}}};
    const std::vector<MemberResult> results = ensemble::run(setup, members);
    for (std::size_t i = 0; i < members.size(); ++i) {
        const MemberResult& r = results[i];
        ASSERT_EQ(r.status, Status::reached) << r.message;
        EXPECT_EQ(r.reason, host::Reason::reached);
        ASSERT_EQ(r.states.size(), setup.times.size());
        for (std::size_t k = 0; k < setup.times.size(); ++k) {
            const double exact = members[i].initial[0] * std::exp(-members[i].parameters[0] * setup.times[k]);
            // The dense output's error at rtol 1e-10 stays well within 1e-8.
            EXPECT_NEAR(r.states[k], exact, 1e-8 * members[i].initial[0]) << "time " << k;
        }
        EXPECT_TRUE(bits_equal(r.states[0], members[i].initial[0])); // t0 itself: the initial state
        EXPECT_EQ(r.t, 2.0);
        ASSERT_EQ(r.final_state.size(), 1u);
        EXPECT_TRUE(bits_equal(r.final_state[0], r.states.back()));
        EXPECT_GT(r.statistics.accepted_steps, 0);
    }
}

// Members that cannot run are recorded with their reason and leave the
// others as they would be alone: a factory that throws, initial values of the
// wrong size, an integrator that stops early (y2 = 1e300 overflows f, and the
// steps shrink to the minimum), and a right-hand side that refuses every
// point.
TEST(Ensemble, AFailingMemberIsRecordedAndTheOthersGoOn) {
    ensemble::Setup setup = van_der_pol_setup();
    const ensemble::ProblemFactory healthy = setup.problem;
    setup.problem = [healthy](std::span<const double> p) {
        if (p[0] == -1.0) throw std::runtime_error("no such model variant");
        host::Problem problem = healthy(p);
        if (p[0] == -2.0) {
            problem.f = [](double, std::span<const double>, std::span<double>) {
                throw host::DomainError("outside the model's domain");
            };
        }
        return problem;
    };
    std::vector<Member> members = van_der_pol_members(24);
    members[3].parameters = {-1.0};           // the factory throws
    members[7].initial = {2.0};               // one value for two variables
    members[11].initial = {2.0, 1e300};       // f overflows
    members[17].parameters = {-2.0};          // f refuses everything
    ensemble::RunOptions options;
    options.threads = 4;
    std::size_t reported_failed = 0;
    options.progress = [&](const ensemble::Progress& p) { reported_failed = p.failed; };
    const std::vector<MemberResult> results = ensemble::run(setup, members, options);

    EXPECT_EQ(results[3].status, Status::error);
    EXPECT_NE(results[3].message.find("no such model variant"), std::string::npos) << results[3].message;
    EXPECT_TRUE(results[3].final_state.empty());
    EXPECT_EQ(results[7].status, Status::error);
    EXPECT_NE(results[7].message.find("1 initial values for 2 variables"), std::string::npos)
        << results[7].message;
    EXPECT_EQ(results[11].status, Status::failed);
    EXPECT_EQ(results[11].reason, host::Reason::minimum_step);
    EXPECT_LT(results[11].t, setup.times[1]);
    EXPECT_GT(results[11].statistics.accepted_steps, 0);
    // The row it reached (t0) is filled, the others are NaN.
    ASSERT_EQ(results[11].states.size(), 10u);
    EXPECT_TRUE(bits_equal(results[11].states[0], 2.0));
    EXPECT_TRUE(bits_equal(results[11].states[1], 1e300));
    for (std::size_t k = 2; k < 10; ++k) EXPECT_TRUE(std::isnan(results[11].states[k]));
    EXPECT_EQ(results[17].status, Status::failed);
    EXPECT_EQ(results[17].reason, host::Reason::callback_error);
    EXPECT_NE(results[17].message.find("outside the model's domain"), std::string::npos);
    EXPECT_EQ(reported_failed, 4u);

    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i == 3 || i == 7 || i == 11 || i == 17) continue;
        SCOPED_TRACE("member " + std::to_string(i));
        EXPECT_EQ(results[i].status, Status::reached);
        expect_same(results[i], ensemble::run_member(setup, members[i]));
    }
}

// The factory cancels the run when it meets member 30, so the cancellation
// falls at a known place: with one thread, members 0 to 29 are complete,
// member 30 is stopped after its first step, and the rest never start.
// With several threads every member that completed is as it would be alone.
TEST(Ensemble, CancellationKeepsTheCompletedMembers) {
    const std::vector<Member> members = van_der_pol_members(120);
    const ensemble::Setup plain = van_der_pol_setup();
    for (const unsigned threads : {1u, 6u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ensemble::CancelToken token;
        ensemble::Setup setup = plain;
        const double trigger = members[30].parameters[0];
        setup.problem = [&token, trigger](std::span<const double> p) {
            if (p[0] == trigger) token.cancel();
            return van_der_pol(p);
        };
        ensemble::RunOptions options;
        options.threads = threads;
        options.cancel = &token;
        const std::vector<MemberResult> results = ensemble::run(setup, members, options);
        ASSERT_EQ(results.size(), members.size());
        EXPECT_EQ(results[30].status, Status::cancelled);
        EXPECT_EQ(results[30].statistics.accepted_steps, 1);
        EXPECT_EQ(results[30].message.rfind("cancelled at t = ", 0), 0u) << results[30].message;
        std::size_t reached = 0, not_run = 0;
        for (std::size_t i = 0; i < members.size(); ++i) {
            SCOPED_TRACE("member " + std::to_string(i));
            const MemberResult& r = results[i];
            if (r.status == Status::reached) {
                ++reached;
                expect_same(r, ensemble::run_member(plain, members[i]));
            } else if (r.status == Status::not_run) {
                ++not_run;
                EXPECT_TRUE(r.states.empty());
                EXPECT_TRUE(r.message.empty());
            } else {
                EXPECT_EQ(r.status, Status::cancelled);
            }
        }
        if (threads == 1) {
            EXPECT_EQ(reached, 30u);
            EXPECT_EQ(not_run, members.size() - 31);
            for (std::size_t i = 0; i < 30; ++i) EXPECT_EQ(results[i].status, Status::reached);
        } else {
            EXPECT_GE(reached, 25u); // the members before 30 that other threads took
            EXPECT_GT(not_run, 50u);
        }
    }
}

TEST(Ensemble, ProgressIsReportedOnTheCallingThreadUpToTheEnd) {
    const ensemble::Setup setup = van_der_pol_setup();
    const std::vector<Member> members = van_der_pol_members(40);
    ensemble::RunOptions options;
    options.threads = 3;
    options.progress_interval = std::chrono::milliseconds(1);
    std::vector<ensemble::Progress> seen;
    const std::thread::id caller = std::this_thread::get_id();
    bool on_caller = true;
    options.progress = [&](const ensemble::Progress& p) {
        on_caller = on_caller && std::this_thread::get_id() == caller;
        seen.push_back(p);
    };
    ensemble::run(setup, members, options);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(on_caller);
    for (std::size_t k = 1; k < seen.size(); ++k) EXPECT_GE(seen[k].done, seen[k - 1].done);
    EXPECT_EQ(seen.back().done, members.size());
    EXPECT_EQ(seen.back().total, members.size());
    EXPECT_EQ(seen.back().failed, 0u);
    EXPECT_EQ(seen.back().remaining_seconds(), 0.0);
    EXPECT_FALSE(ensemble::Progress{}.remaining_seconds().has_value());
}

TEST(Ensemble, RefusesASetupNoMemberCouldRun) {
    const std::vector<Member> members = van_der_pol_members(2);
    const auto refused = [&](auto change) {
        ensemble::Setup s = van_der_pol_setup();
        change(s);
        EXPECT_THROW(ensemble::run(s, members), std::invalid_argument);
    };
    refused([](ensemble::Setup& s) { s.problem = nullptr; });
    refused([](ensemble::Setup& s) { s.times.clear(); });
    refused([](ensemble::Setup& s) { s.times = {0.0}; });             // ends where it starts
    refused([](ensemble::Setup& s) { s.times = {1.0, 0.5, 2.0}; });   // not monotone
    refused([](ensemble::Setup& s) { s.times = {-1.0, 1.0}; });       // before t0
    refused([](ensemble::Setup& s) { s.times = {1.0, nan}; });
    refused([](ensemble::Setup& s) { s.t0 = inf; });
    // Backwards from t0 is a direction like any other.
    ensemble::Setup backwards = van_der_pol_setup();
    backwards.times = {-0.5, -1.0};
    const std::vector<MemberResult> r = ensemble::run(backwards, members);
    EXPECT_EQ(r[0].status, Status::reached) << r[0].message;
    EXPECT_EQ(r[0].t, -1.0);
    // No members: nothing to do.
    EXPECT_TRUE(ensemble::run(van_der_pol_setup(), {}).empty());
}

// With a BLAS that has a thread-count setter, the pool runs it with one
// thread and gives back the count it found.
TEST(Ensemble, TheBlasRunsOneThreadInsideThePool) {
    void* blas = dlopen("libblas.so.3", RTLD_LAZY | RTLD_NOLOAD);
    using Get = int (*)();
    using Set = void (*)(int);
    const Get get = blas ? reinterpret_cast<Get>(dlsym(blas, "openblas_get_num_threads")) : nullptr;
    const Set set = blas ? reinterpret_cast<Set>(dlsym(blas, "openblas_set_num_threads")) : nullptr;
    if (get == nullptr || set == nullptr) GTEST_SKIP() << "the BLAS loaded has no thread setter";
    const int before = get();
    set(3);
    if (get() != 3) {
        set(before);
        GTEST_SKIP() << "this BLAS build runs one thread only";
    }
    ensemble::Setup setup = van_der_pol_setup();
    std::mutex m;
    std::vector<int> inside;
    setup.problem = [&](std::span<const double> p) {
        const std::lock_guard lock(m);
        inside.push_back(get());
        return van_der_pol(p);
    };
    ensemble::RunOptions options;
    options.threads = 2;
    ensemble::run(setup, van_der_pol_members(4), options);
    const int after = get();
    set(before);
    EXPECT_EQ(inside, std::vector<int>(4, 1));
    EXPECT_EQ(after, 3);
    dlclose(blas);
}

// Members whose inversions go to LAPACK, on several threads, agree bit for
// bit with the same members one at a time, whatever the BLAS: OpenBLAS's
// serial build gives other results when called from several threads at
// once, so the runner runs one thread with it (the test suite runs this
// test with that build too).
TEST(EnsembleBlas, MembersOnLapackAgreeWithOneAtATime) {
    ensemble::Setup setup;
    setup.problem = species_chain;
    setup.method = host::Method::srosn;
    setup.exports = host::linked_exports();
    setup.options.tolerances = host::Tolerances::componentwise({1e-8}, {1e-6});
    setup.times = {0.5, 2.0};
    std::vector<Member> members;
    for (int k = 0; k < 24; ++k) {
        members.push_back({{50.0 + 10.0 * k}, std::vector<double>(chain_size, 0.1 * (k % 5))});
    }
    ensemble::RunOptions options;
    options.threads = 8;
    const std::vector<MemberResult> pooled = ensemble::run(setup, members, options);
    for (std::size_t i = 0; i < members.size(); ++i) {
        SCOPED_TRACE("member " + std::to_string(i));
        EXPECT_EQ(pooled[i].status, Status::reached) << pooled[i].message;
        expect_same(pooled[i], ensemble::run_member(setup, members[i]));
    }
    // The hazard is named exactly for OpenBLAS's serial build.
    void* blas = dlopen("libblas.so.3", RTLD_LAZY | RTLD_NOLOAD);
    using Parallel = int (*)();
    const Parallel parallel = blas ? reinterpret_cast<Parallel>(dlsym(blas, "openblas_get_parallel")) : nullptr;
    const bool serial_openblas = parallel != nullptr && parallel() == 0;
    EXPECT_EQ(!ensemble::concurrent_blas_hazard(setup).empty(), serial_openblas);
    EXPECT_EQ(ensemble::pool_threads(setup, 8, 100), serial_openblas ? 1u : 8u);
    if (blas != nullptr) dlclose(blas);
}

} // namespace
} // namespace kestrel::test
