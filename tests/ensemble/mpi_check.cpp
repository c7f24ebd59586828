// Run under mpirun: the distributed runner over all ranks against the
// single-process runner on rank 0, result by result and bit for bit, with
// members whose cost differs by orders of magnitude (so the ranks take
// different numbers of them) and two that fail. Every rank must have worked
// on some members. Exit status 0 on every rank when all holds; rank 0 prints
// what it compared.
#include <mpi.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../ensemble_models.hpp"
#include "kestrel/ensemble/distributed.hpp"
#include "kestrel/host/linked.hpp"

namespace {

using namespace kestrel;
using ensemble::Member;
using ensemble::MemberResult;

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
               return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
           });
}

bool same(const MemberResult& a, const MemberResult& b) {
    bool ok = a.status == b.status && a.reason == b.reason && a.message == b.message &&
              std::bit_cast<std::uint64_t>(a.t) == std::bit_cast<std::uint64_t>(b.t) &&
              same_bits(a.states, b.states) && same_bits(a.final_state, b.final_state);
    for (const ensemble::StatisticsColumn& c : ensemble::statistics_columns()) {
        ok = ok && a.statistics.*c.field == b.statistics.*c.field;
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    ensemble::mpi::Session session(&argc, &argv);
    const unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 2;

    std::atomic<int> set_up{0}; // the members this rank set up
    ensemble::Setup setup;
    setup.problem = [&set_up](std::span<const double> p) {
        ++set_up;
        return test::van_der_pol(p);
    };
    setup.method = host::Method::srosn;
    setup.exports = host::linked_exports();
    setup.options.tolerances = host::Tolerances::componentwise({1e-8}, {1e-6});
    setup.times = {0.0, 1.0, 5.0, 10.0, 20.0};
    std::vector<Member> members;
    for (std::size_t i = 0; i < 300; ++i) {
        const std::size_t k = (i * 37) % 300;
        members.push_back({{0.1 * std::pow(1e4, static_cast<double>(k) / 299.0)}, {2.0, 0.0}});
    }
    members[17].initial = {2.0, 1e300}; // fails at the minimum step
    members[123].initial = {2.0};       // cannot be set up

    ensemble::mpi::Options options;
    options.threads = threads;
    const std::vector<MemberResult> distributed = ensemble::mpi::run(session, setup, members, options);
    const int mine = set_up.load();
    std::vector<int> per_rank(static_cast<std::size_t>(session.size()));
    MPI_Gather(&mine, 1, MPI_INT, per_rank.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (!session.root()) return distributed.empty() ? 0 : 1;

    const std::vector<MemberResult> local = ensemble::run(setup, members);
    std::size_t differ = 0, reached = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (!same(distributed[i], local[i])) {
            if (differ++ < 5) std::fprintf(stderr, "member %zu differs: %s / %s\n", i,
                                           distributed[i].message.c_str(), local[i].message.c_str());
        }
        reached += distributed[i].ok();
    }
    std::printf("%d ranks x %u threads: %zu members, %zu reached, %zu differ from one process\n",
                session.size(), threads, members.size(), reached, differ);
    std::printf("members per rank:");
    bool all_worked = true;
    for (const int k : per_rank) {
        std::printf(" %d", k);
        all_worked = all_worked && k > 0;
    }
    std::printf("\n");
    const bool failures_kept = distributed[17].status == ensemble::Status::failed &&
                               distributed[123].status == ensemble::Status::error;
    return differ == 0 && reached == members.size() - 2 && failures_kept && all_worked ? 0 : 1;
}
