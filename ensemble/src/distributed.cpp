// The distributed runner. Rank 0 keeps the next member not yet handed out;
// its own threads take members from there one at a time, and each other
// rank's main thread asks for a chunk whenever fewer members than it has
// threads wait in its queue (see chunk() for the size).
// Results go back to rank 0 in batches. Only the main threads call MPI; the
// pool threads work on members and talk to their main thread through a
// queue and an outbox.
#include "kestrel/ensemble/distributed.hpp"

#include <mpi.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "blas_threads.hpp"
#include "pool.hpp"
#include "serial.hpp"

namespace kestrel::ensemble::mpi {

namespace {

enum Tag : int {
    request = 1,  // worker -> 0: an int, the members wanted
    assign = 2,   // 0 -> worker: two uint64, [first, last); empty: no more
    results = 3,  // worker -> 0: a batch of results
    finished = 4, // worker -> 0: the worker's last message
};

// How long a main thread with nothing to do waits before it looks for
// messages again: short against a member's integration, long against a
// probe of the message queue.
constexpr auto idle_wait = std::chrono::microseconds(200);
// A worker sends its results when it has this many, or this long after the
// first one waiting, and always before it asks for more.
constexpr std::size_t batch_results = 64;
constexpr auto batch_age = std::chrono::milliseconds(50);

using Clock = std::chrono::steady_clock;

// A fault in the ranks' exchange (a message that cannot be, a member larger
// than one message may carry): every rank ends, rather than some waiting
// for ever on the others.
[[noreturn]] void abort_job(const std::string& what) {
    std::fprintf(stderr, "kestrel ensemble: %s\n", what.c_str());
    MPI_Abort(MPI_COMM_WORLD, 1);
    std::abort(); // not reached
}

// Results are sent in messages of at most this many bytes (MPI counts in int).
constexpr std::size_t message_limit = std::size_t{1} << 28;

void send_bytes(const std::string& bytes, int to, int tag) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        abort_job("a member's result of " + std::to_string(bytes.size()) + " bytes is too large for a message");
    }
    MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, to, tag, MPI_COMM_WORLD);
}

std::string receive_bytes(const MPI_Status& probed) {
    int count = 0;
    MPI_Get_count(&probed, MPI_BYTE, &count);
    std::string bytes(static_cast<std::size_t>(count), '\0');
    MPI_Recv(bytes.data(), count, MPI_BYTE, probed.MPI_SOURCE, probed.MPI_TAG, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
    return bytes;
}

// Guided scheduling: a quarter of the remaining members' share per rank,
// and at least the asking rank's threads, so chunks are large while many
// members remain (few messages) and small towards the end (the ranks finish
// together).
std::size_t chunk(std::size_t wanted, std::size_t remaining, std::size_t ranks) {
    const std::size_t guided = (remaining + 4 * ranks - 1) / (4 * ranks);
    return std::min(remaining, std::max(wanted, guided));
}

unsigned thread_count(const Setup& setup, const Options& o, std::size_t members) {
    return pool_threads(setup, o.threads, members);
}

// Rank 0: hands out members and collects results.
std::vector<MemberResult> run_root(const Session& session, const Setup& setup,
                                   std::span<const Member> members, const Options& o) {
    const std::size_t total = members.size();
    std::vector<MemberResult> out(total);
    std::vector<char> have(total, 0);
    const CancelToken* cancel = o.cancel;

    std::mutex m;
    std::size_t next = 0; // the first member not handed out
    std::size_t done = 0, failed = 0;
    const auto count = [&](const MemberResult& r) { // with m held
        ++done;
        if (r.status == Status::failed || r.status == Status::error) ++failed;
    };
    const auto take = [&]() -> std::optional<std::size_t> {
        const std::lock_guard lock(m);
        if ((cancel != nullptr && cancel->cancelled()) || next >= total) return std::nullopt;
        return next++;
    };
    const auto work = [&](std::size_t i) {
        MemberResult r = run_member(setup, members[i], cancel);
        const std::lock_guard lock(m);
        count(r);
        out[i] = std::move(r);
        have[i] = 1;
    };
    const auto start = Clock::now();
    auto last_report = start;
    const auto report = [&] {
        if (!o.progress) return;
        Progress p;
        {
            const std::lock_guard lock(m);
            p.done = done;
            p.failed = failed;
        }
        p.total = total;
        p.elapsed_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        o.progress(p);
    };

    detail::WorkerPool pool(thread_count(setup, o, total), take, work);
    int workers_left = session.size() - 1;
    bool pool_done = false;
    while (workers_left > 0 || !pool_done) {
        int flag = 0;
        MPI_Status probed;
        MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, &probed);
        if (flag != 0) {
            if (probed.MPI_TAG == request) {
                int wanted = 0;
                MPI_Recv(&wanted, 1, MPI_INT, probed.MPI_SOURCE, request, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
                std::uint64_t range[2];
                {
                    const std::lock_guard lock(m);
                    const bool stop = wanted <= 0 || (cancel != nullptr && cancel->cancelled());
                    const std::size_t n = stop ? 0 : chunk(static_cast<std::size_t>(wanted), total - next,
                                                           static_cast<std::size_t>(session.size()));
                    range[0] = next;
                    range[1] = next + n;
                    next += n;
                }
                MPI_Send(range, 2, MPI_UINT64_T, probed.MPI_SOURCE, assign, MPI_COMM_WORLD);
            } else if (probed.MPI_TAG == results) {
                const std::string bytes = receive_bytes(probed);
                detail::ByteReader in(bytes);
                const std::lock_guard lock(m);
                while (!in.done()) {
                    std::uint64_t index = 0;
                    MemberResult r = detail::get_result(in, index);
                    if (index >= total || have[index]) abort_job("rank 0 received a result for no member handed out");
                    count(r);
                    out[index] = std::move(r);
                    have[index] = 1;
                }
            } else if (probed.MPI_TAG == finished) {
                MPI_Recv(nullptr, 0, MPI_BYTE, probed.MPI_SOURCE, finished, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
                --workers_left;
            } else {
                abort_job("an unexpected message from rank " + std::to_string(probed.MPI_SOURCE));
            }
            continue;
        }
        if (!pool_done) {
            pool_done = pool.wait_for(idle_wait);
        } else {
            std::this_thread::sleep_for(idle_wait);
        }
        if (Clock::now() - last_report >= o.progress_interval) {
            last_report = Clock::now();
            if (o.poll) o.poll();
            report();
        }
    }
    pool.join();
    report();
    return out;
}

// Any other rank: asks for members, works on them, sends the results.
void run_worker(const Setup& setup, std::span<const Member> members, const Options& o) {
    const unsigned threads = thread_count(setup, o, members.size());
    const CancelToken* cancel = o.cancel;
    std::mutex m;
    std::condition_variable changed;
    std::deque<std::size_t> queue;
    bool no_more = false;
    std::vector<std::pair<std::size_t, MemberResult>> outbox;

    const auto take = [&]() -> std::optional<std::size_t> {
        std::unique_lock lock(m);
        changed.wait(lock, [&] { return !queue.empty() || no_more; });
        if (queue.empty()) return std::nullopt;
        const std::size_t i = queue.front();
        queue.pop_front();
        changed.notify_all(); // the main thread may ask for more now
        return i;
    };
    const auto work = [&](std::size_t i) {
        MemberResult r = run_member(setup, members[i], cancel);
        const std::lock_guard lock(m);
        outbox.emplace_back(i, std::move(r));
        changed.notify_all();
    };

    detail::WorkerPool pool(threads, take, work);
    bool asked = false;
    std::uint64_t range[2] = {0, 0};
    MPI_Request answer = MPI_REQUEST_NULL;
    auto oldest = Clock::now();
    auto last_poll = oldest;
    const auto send_results = [&](std::vector<std::pair<std::size_t, MemberResult>>& batch) {
        detail::ByteWriter w;
        for (const auto& [index, r] : batch) {
            detail::put_result(w, index, r);
            if (w.bytes().size() >= message_limit) {
                send_bytes(w.bytes(), 0, results);
                w.bytes().clear();
            }
        }
        if (!w.bytes().empty()) send_bytes(w.bytes(), 0, results);
        batch.clear();
    };
    for (;;) {
        std::vector<std::pair<std::size_t, MemberResult>> batch;
        bool want_more = false;
        {
            std::unique_lock lock(m);
            changed.wait_for(lock, idle_wait);
            if (!outbox.empty() && (outbox.size() >= batch_results || Clock::now() - oldest >= batch_age ||
                                    no_more || queue.size() < threads)) {
                batch.swap(outbox);
            }
            want_more = !no_more && !asked && queue.size() < threads;
        }
        if (!batch.empty()) {
            send_results(batch);
            oldest = Clock::now();
        }
        if (o.poll && Clock::now() - last_poll >= o.progress_interval) {
            last_poll = Clock::now();
            o.poll();
        }
        if (want_more) {
            const int wanted = (cancel != nullptr && cancel->cancelled()) ? 0 : static_cast<int>(threads);
            MPI_Send(&wanted, 1, MPI_INT, 0, request, MPI_COMM_WORLD);
            MPI_Irecv(range, 2, MPI_UINT64_T, 0, assign, MPI_COMM_WORLD, &answer);
            asked = true;
        }
        if (asked) {
            int arrived = 0;
            MPI_Test(&answer, &arrived, MPI_STATUS_IGNORE);
            if (arrived != 0) {
                asked = false;
                const std::lock_guard lock(m);
                if (range[0] >= range[1] || range[1] > members.size()) {
                    no_more = true;
                } else {
                    for (std::uint64_t i = range[0]; i < range[1]; ++i) queue.push_back(static_cast<std::size_t>(i));
                }
                changed.notify_all();
            }
        }
        if (!asked && pool.wait_for(std::chrono::milliseconds(0))) break;
    }
    pool.join();
    std::vector<std::pair<std::size_t, MemberResult>> rest;
    {
        const std::lock_guard lock(m);
        rest.swap(outbox);
    }
    if (!rest.empty()) send_results(rest);
    MPI_Send(nullptr, 0, MPI_BYTE, 0, finished, MPI_COMM_WORLD);
}

} // namespace

bool launched_by_mpi() {
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "PMI_RANK", "PMIX_RANK", "MPI_LOCALNRANKS"}) {
        if (std::getenv(name) != nullptr) return true;
    }
    return false;
}

Session::Session(int* argc, char*** argv) {
    int provided = 0;
    MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
    if (provided < MPI_THREAD_FUNNELED) {
        MPI_Finalize();
        throw std::runtime_error("the MPI library does not support threads (MPI_THREAD_FUNNELED)");
    }
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    MPI_Comm node;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank_, MPI_INFO_NULL, &node);
    MPI_Comm_size(node, &node_size_);
    MPI_Comm_free(&node);
}

Session::~Session() { MPI_Finalize(); }

void Session::broadcast(std::string& bytes) const {
    std::uint64_t size = bytes.size();
    MPI_Bcast(&size, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    bytes.resize(static_cast<std::size_t>(size));
    // In pieces below INT_MAX bytes, MPI's count type.
    constexpr std::size_t piece = 1 << 30;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        MPI_Bcast(bytes.data() + at, static_cast<int>(std::min(piece, bytes.size() - at)), MPI_BYTE, 0,
                  MPI_COMM_WORLD);
    }
}

void Session::broadcast(MemberTable& table) const {
    std::string bytes = root() ? detail::table_bytes(table) : std::string();
    broadcast(bytes);
    if (!root()) table = detail::table_from_bytes(bytes);
}

std::vector<int> Session::gather_all(int value) const {
    std::vector<int> all(static_cast<std::size_t>(size_));
    MPI_Allgather(&value, 1, MPI_INT, all.data(), 1, MPI_INT, MPI_COMM_WORLD);
    return all;
}

void Session::barrier() const { MPI_Barrier(MPI_COMM_WORLD); }

std::vector<MemberResult> run(const Session& session, const Setup& setup,
                              std::span<const Member> members, const Options& options) {
    check_setup(setup);
    if (members.empty()) return {};
    const detail::SingleThreadedBlas single_threaded_blas(setup.exports);
    if (session.root()) return run_root(session, setup, members, options);
    run_worker(setup, members, options);
    return {};
}

} // namespace kestrel::ensemble::mpi
