// Task runtime shared by every command and by the MCP mode.
//
//   rt::Runtime::shared().spawn([] { ... });              // detached task
//   auto f = rt::Runtime::shared().spawn_blocking(fn);    // std::future<Result<T>>
//   Result<T> r = rt::block_on(fn);                       // run fn here, runtime ready
//   rt::run_on_main([] { ... }).get();                    // main-loop work, inline on main
//   std::vector<R> v = rt::parallel_map(n, [](size_t i) { return R{...}; });
//
// Task bodies are plain blocking functions. The pool grows a worker whenever every worker
// is busy, so a task that waits a long time (a picker, a download) never starves others.
// An exception escaping a body becomes the error "task failed: " + what().
// fn may return T, Result<T> or void; the future/result is Result<T> either way.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.h"

namespace quorvex::rt {

// The thread that owns windows and menus, as the runtime reaches it: the platform's main
// loop is one, set below by the product or the harness.
class MainThread {
public:
    virtual ~MainThread() = default;
    // Queues fn to run on the main thread; never runs it inline.
    virtual void post(std::function<void()> fn) = 0;
    virtual bool is_main_thread() const = 0;
};

// "task failed: " + the exception's text.
std::string task_failure_text(std::exception_ptr e);

namespace detail {
template <typename T>
struct FlattenResult {
    using type = Result<T>;
};
template <typename T>
struct FlattenResult<Result<T>> {
    using type = Result<T>;
};
template <typename F>
using TaskResult = typename FlattenResult<std::invoke_result_t<F&>>::type;

// Runs fn, turning an escaping exception into the task failure text.
template <typename F>
TaskResult<F> run_catching(F& fn) noexcept {
    using R = std::invoke_result_t<F&>;
    try {
        if constexpr (std::is_void_v<R>) {
            fn();
            return Result<void>();
        } else {
            return TaskResult<F>(fn());
        }
    } catch (...) {
        return err(task_failure_text(std::current_exception()));
    }
}
}  // namespace detail

class Runtime {
public:
    // Created on first use; never destroyed (workers may still run at exit).
    static Runtime& shared();

    // Starts fn on a worker; nobody waits for it. An escaping exception is reported on
    // standard error and dropped.
    void spawn(std::function<void()> fn);

    template <typename F>
    std::future<detail::TaskResult<std::decay_t<F>>> spawn_blocking(F&& fn) {
        using R = detail::TaskResult<std::decay_t<F>>;
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        spawn([promise, fn = std::forward<F>(fn)]() mutable {
            promise->set_value(detail::run_catching(fn));
        });
        return future;
    }

    // Worker threads alive now (for tests).
    std::size_t worker_count() const;

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

private:
    Runtime();
    struct Impl;
    Impl* impl_;
};

// Drives one job to completion on the calling thread, with the shared runtime created
// first so the job can start tasks of its own.
template <typename F>
detail::TaskResult<F> block_on(F fn) {
    (void)Runtime::shared();
    return detail::run_catching(fn);
}

// The main loop that run_on_main posts to; set once by the product or the harness.
void set_main_loop(MainThread* loop);
MainThread* main_loop();
bool on_main_thread();

namespace detail {
// False when no main loop is set.
bool post_to_main(std::function<void()> fn);
}

// Runs fn on the main thread and hands back its result. Called on the main thread it
// runs fn at once: posting and then waiting there would deadlock.
template <typename F>
std::future<detail::TaskResult<std::decay_t<F>>> run_on_main(F&& fn) {
    using R = detail::TaskResult<std::decay_t<F>>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    if (on_main_thread()) {
        auto local = std::forward<F>(fn);
        promise->set_value(detail::run_catching(local));
        return future;
    }
    bool posted = detail::post_to_main([promise, fn = std::forward<F>(fn)]() mutable {
        promise->set_value(detail::run_catching(fn));
    });
    if (!posted) promise->set_value(err("main loop unavailable"));
    return future;
}

namespace detail {
void parallel_for_each_index(std::size_t n, const std::function<void(std::size_t)>& body);
}

// Data-parallel map over the oneTBB pool: results in index order; the first exception
// thrown by fn is rethrown here.
template <typename F>
auto parallel_map(std::size_t n, F&& fn) -> std::vector<std::invoke_result_t<F&, std::size_t>> {
    using R = std::invoke_result_t<F&, std::size_t>;
    std::vector<std::optional<R>> slots(n);
    detail::parallel_for_each_index(n, [&](std::size_t i) { slots[i].emplace(fn(i)); });
    std::vector<R> out;
    out.reserve(n);
    for (auto& s : slots) out.push_back(std::move(*s));
    return out;
}

}  // namespace quorvex::rt
