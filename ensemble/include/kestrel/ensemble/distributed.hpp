// Ensembles across processes with MPI (library kestrel_ensemble_mpi, built
// when MPI is found). Every rank runs a pool of threads; rank 0 hands out
// chunks of members to the ranks that ask for them (dynamic scheduling:
// stiff members differ in cost by orders of magnitude, so fixed blocks
// would leave ranks idle), works on members itself, and collects every
// result. The results are those of the single-process runner, bit for bit,
// since each member is computed alone from its inputs wherever it runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kestrel/ensemble/members.hpp"
#include "kestrel/ensemble/runner.hpp"

namespace kestrel::ensemble::mpi {

// True when the process was started by an MPI launcher (mpirun or mpiexec
// of Open MPI or MPICH, Slurm's srun), as the variables they set show.
bool launched_by_mpi();

// MPI from construction to destruction, initialised for threads with only
// the constructing thread making MPI calls (MPI_THREAD_FUNNELED). One per
// process.
class Session {
public:
    Session(int* argc, char*** argv);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int rank() const { return rank_; }
    int size() const { return size_; }
    bool root() const { return rank_ == 0; }
    // The ranks on this node (sharing its memory), this one included.
    int node_size() const { return node_size_; }

    // Rank 0's value on every rank (collective).
    void broadcast(std::string& bytes) const;
    void broadcast(MemberTable& table) const;
    // Each rank's value, in rank order, on every rank (collective).
    std::vector<int> gather_all(int value) const;
    void barrier() const;

private:
    int rank_ = 0, size_ = 1, node_size_ = 1;
};

struct Options {
    unsigned threads = 0; // on this rank; 0: available_cores()
    // Checked on each rank; a cancelled rank 0 hands out no more members and
    // a cancelled rank stops its own members as the single-process runner
    // does. Completed members are kept.
    const CancelToken* cancel = nullptr;
    // On rank 0, for the whole ensemble.
    std::function<void(const Progress&)> progress;
    // On every rank's calling thread, as often: to look for a reason to
    // cancel (a signal recorded meanwhile, say).
    std::function<void()> poll;
    std::chrono::milliseconds progress_interval{200};
};

// Every member, over all ranks of the session; each rank must pass the same
// setup and members. Rank 0 returns the results in member order, the other
// ranks an empty vector. Throws std::invalid_argument as ensemble::run does
// (on every rank alike).
std::vector<MemberResult> run(const Session& session, const Setup& setup,
                              std::span<const Member> members, const Options& options = {});

} // namespace kestrel::ensemble::mpi
