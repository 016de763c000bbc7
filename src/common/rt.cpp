#include "common/rt.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>


namespace quorvex::rt {

std::string task_failure_text(std::exception_ptr e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return std::string("task failed: ") + ex.what();
    } catch (...) {
    }
    return "task failed: unknown error";
}

namespace {
constexpr std::size_t kMaxWorkers = 512;
constexpr auto kIdleRetire = std::chrono::seconds(10);
}  // namespace

// Elastic pool. `waiting` counts workers parked on the condition variable and `starting`
// workers created but not yet parked; a new worker is made whenever the queue holds more
// tasks than those two can take.
struct Runtime::Impl {
    mutable std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    std::size_t total = 0;
    std::size_t waiting = 0;
    std::size_t starting = 0;
    std::size_t keep = std::max<std::size_t>(1, std::thread::hardware_concurrency());

    // Called with `mu` held.
    bool start_worker() {
        ++total;
        ++starting;
        try {
            std::thread([this] { worker(); }).detach();
            return true;
        } catch (...) {
            --total;
            --starting;
            return false;
        }
    }

    void start() {
        std::lock_guard lock(mu);
        for (std::size_t i = 0; i < keep; ++i) start_worker();
    }

    void submit(std::function<void()> fn) {
        std::unique_lock lock(mu);
        queue.push_back(std::move(fn));
        // When no thread can be made, the task still runs once a worker frees up.
        if (!(queue.size() > waiting + starting && total < kMaxWorkers && start_worker()))
            cv.notify_one();
    }

    void worker() {
        pthread_setname_np(pthread_self(), "quorvex-rt");
        std::unique_lock lock(mu);
        --starting;
        for (;;) {
            while (queue.empty()) {
                ++waiting;
                // Only a worker beyond the kept number waits with a timer, to retire; the
                // kept ones sleep until there is work, so an idle pool never wakes.
                auto status = std::cv_status::no_timeout;
                if (total > keep)
                    status = cv.wait_for(lock, kIdleRetire);
                else
                    cv.wait(lock);
                --waiting;
                if (status == std::cv_status::timeout && queue.empty() && total > keep) {
                    --total;
                    return;
                }
            }
            auto task = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            try {
                task();
            } catch (...) {
                auto text = task_failure_text(std::current_exception());
                std::fprintf(stderr, "%s\n", text.c_str());
            }
            task = nullptr;
            lock.lock();
        }
    }
};

Runtime::Runtime() : impl_(new Impl) { impl_->start(); }

Runtime& Runtime::shared() {
    // Leaked on purpose: detached workers may still use it while the process exits.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

void Runtime::spawn(std::function<void()> fn) { impl_->submit(std::move(fn)); }

std::size_t Runtime::worker_count() const {
    std::lock_guard lock(impl_->mu);
    return impl_->total;
}

namespace {
std::atomic<MainThread*> g_main_loop{nullptr};
}

void set_main_loop(MainThread* loop) { g_main_loop.store(loop); }
MainThread* main_loop() { return g_main_loop.load(); }

bool on_main_thread() {
    auto* loop = g_main_loop.load();
    return loop != nullptr && loop->is_main_thread();
}

namespace detail {

bool post_to_main(std::function<void()> fn) {
    auto* loop = g_main_loop.load();
    if (loop == nullptr) return false;
    loop->post(std::move(fn));
    return true;
}

void parallel_for_each_index(std::size_t n, const std::function<void(std::size_t)>& body) {
    if (n == 0) return;
    static tbb::task_arena arena;  // default concurrency
    arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
                          },
                          tbb::simple_partitioner());
    });
}

}  // namespace detail
}  // namespace quorvex::rt
