/*
 * Hands queued jobs to detached threads that are started on demand. One mutex guards the queue,
 * the counters and the closed flag; submit wakes workers through one condition variable, and
 * workers tell wait_idle, close and the destructor of their progress through the other. A closed
 * pool does not open again.
 */
#include "jobs/watch_pool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <utility>

#include "common/thread.h"

namespace quorvex::jobs {

WatchPool::WatchPool(std::size_t max_workers) : max_workers_(std::max<std::size_t>(1, max_workers)) {}

WatchPool::~WatchPool() {
    std::unique_lock lock(mu_);
    closed_ = true;
    queue_.clear();
    work_cv_.notify_all();
    // Detached workers cannot be joined, and they use these members, so the count has to reach 0
    // first.
    idle_cv_.wait(lock, [this] { return workers_ == 0; });
}

WatchPool& WatchPool::shared() {
    static WatchPool* pool = [] {
        // Never deleted, because detached workers may still use it while the process exits.
        auto* p = new WatchPool(std::max<std::size_t>(4, 2 * std::thread::hardware_concurrency()));
        std::atexit([] { WatchPool::shared().close(std::chrono::seconds(60)); });
        return p;
    }();
    return *pool;
}

Result<void> WatchPool::submit(std::function<void()> job) {
    std::unique_lock lock(mu_);
    if (closed_) return err("watch pool is closed");
    // A new worker only when every idle one already has a queued job to take.
    if (queue_.size() >= waiting_ && workers_ < max_workers_) {
        auto worker = spawn_thread("quorvex-watch", [this] { work(); });
        if (worker) {
            worker->detach();
            ++workers_;
        } else if (workers_ == 0) {
            // A failed thread start is an error only with no worker at all; otherwise the job
            // waits for an existing one.
            return err(worker.error());
        }
    }
    queue_.push_back(std::move(job));
    work_cv_.notify_one();
    return {};
}

void WatchPool::work() {
    std::unique_lock lock(mu_);
    for (;;) {
        ++waiting_;
        work_cv_.wait(lock, [this] { return closed_ || !queue_.empty(); });
        --waiting_;
        if (closed_) break;
        std::function<void()> job = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        // An exception leaving a detached thread would end the process.
        try {
            job();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "watch job failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "watch job failed\n");
        }
        // Destroys what the job captured outside the lock and before `running_` falls, so it is
        // gone when wait_idle returns true.
        job = nullptr;
        lock.lock();
        --running_;
        if (running_ == 0 && queue_.empty()) idle_cv_.notify_all();
    }
    --workers_;
    // Notified under the lock, so the destructor cannot go on until this worker lets go of the
    // mutex.
    idle_cv_.notify_all();
}

bool WatchPool::wait_idle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return idle_cv_.wait_until(lock, deadline, [this] { return running_ == 0 && queue_.empty(); });
}

void WatchPool::close(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    closed_ = true;
    queue_.clear();
    work_cv_.notify_all();
    idle_cv_.wait_for(lock, limit, [this] { return running_ == 0; });
}

std::size_t WatchPool::workers() const {
    std::lock_guard lock(mu_);
    return workers_;
}

}  // namespace quorvex::jobs
