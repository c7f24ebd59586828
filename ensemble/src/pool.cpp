/*
 * Starts threads that repeat take_ and work_ until take_ gives no index, then lower the shared
 * running_ count under the mutex. The one that brings it to zero wakes wait_for.
 */
#include "pool.hpp"

namespace kestrel::ensemble::detail {

WorkerPool::WorkerPool(unsigned threads, std::function<std::optional<std::size_t>()> take,
                       std::function<void(std::size_t)> work)
    : take_(std::move(take)), work_(std::move(work)) {
    threads_.reserve(threads);
    for (unsigned k = 0; k < threads; ++k) {
        {
            const std::lock_guard lock(mutex_);
            // Counted before the thread exists, so one that ends at once cannot take the unsigned
            // count below zero.
            ++running_;
        }
        try {
            threads_.emplace_back([this] {
                while (const std::optional<std::size_t> index = take_()) work_(*index);
                const std::lock_guard lock(mutex_);
                if (--running_ == 0) ended_.notify_all();
            });
        } catch (...) {
            // A thread that could not be started never runs; those already
            // started finish the run between them.
            {
                const std::lock_guard lock(mutex_);
                --running_;
            }
            // Without a single thread nothing would do the work, so the failure goes to the
            // caller.
            if (threads_.empty()) throw;
            break;
        }
    }
}

WorkerPool::~WorkerPool() { join(); }

bool WorkerPool::wait_for(std::chrono::microseconds timeout) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

void WorkerPool::join() {
    for (std::thread& t : threads_) {
        if (t.joinable()) t.join();
    }
}

} // namespace kestrel::ensemble::detail
