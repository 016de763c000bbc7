// The bounded pool that runs watch jobs: at most max(4, 2 x cores) workers, started as
// jobs arrive, with a FIFO queue behind them. A job holds its worker from start to end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "common/result.h"

namespace quorvex::jobs {

class WatchPool {
public:
    explicit WatchPool(std::size_t max_workers);
    // Closes the pool and waits until every worker has left it.
    ~WatchPool();
    WatchPool(const WatchPool&) = delete;
    WatchPool& operator=(const WatchPool&) = delete;

    // The pool of the process; at exit it takes no new jobs, drops queued ones and lets
    // running ones finish.
    static WatchPool& shared();

    // Queues `job`; fails with the system's text when no worker can run it, or once closed.
    Result<void> submit(std::function<void()> job);

    // Waits until no job is queued or running; false when `deadline` came first.
    bool wait_idle(std::chrono::steady_clock::time_point deadline);

    // Takes no new jobs, drops the queued ones and waits up to `limit` for running ones.
    void close(std::chrono::milliseconds limit);

    std::size_t max_workers() const { return max_workers_; }
    std::size_t workers() const;

private:
    void work();

    const std::size_t max_workers_;
    mutable std::mutex mu_;
    std::condition_variable work_cv_;
    std::condition_variable idle_cv_;
    std::deque<std::function<void()>> queue_;
    std::size_t workers_ = 0;
    std::size_t waiting_ = 0;  // workers with nothing to do
    std::size_t running_ = 0;
    bool closed_ = false;
};

}  // namespace quorvex::jobs
