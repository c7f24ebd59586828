// The threads of a run: each takes member indices until there are none left
// and works on them; the thread that started them waits, with a timeout, for
// all of them to finish.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kestrel::ensemble::detail {

class WorkerPool {
public:
    // `take` is called from every thread and must be thread-safe; it may
    // block, and returns no index when the thread is to end. `work` must not
    // throw (an exception ends the process).
    WorkerPool(unsigned threads, std::function<std::optional<std::size_t>()> take,
               std::function<void(std::size_t)> work);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Waits up to `timeout` for every thread to end; true when they have.
    bool wait_for(std::chrono::microseconds timeout);
    void join();

private:
    std::function<std::optional<std::size_t>()> take_;
    std::function<void(std::size_t)> work_;
    std::mutex mutex_;
    std::condition_variable ended_;
    unsigned running_ = 0;
    std::vector<std::thread> threads_;
};

} // namespace kestrel::ensemble::detail
