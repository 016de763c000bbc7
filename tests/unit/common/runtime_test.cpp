/*
 * Tests the task runtime, named threads and the poisonable mutex, above all what becomes of an
 * exception thrown inside each. Tasks hand back a Result, directly or through a future, so an
 * exception arrives there as error text, whereas parallel_map throws it again at its caller. The
 * shared runtime and the main loop pointer are process-wide, so the pointer has to be reset before
 * the fake loop it refers to is destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/poisonable_mutex.h"
#include "common/rt.h"
#include "common/thread.h"
#include "platform/fake/fake_platform.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, BlockingTasksNeverStarveEachOther) {
    // Every task waits until all have started: only a pool that grows past its
    // initial size lets them all finish.
    const std::size_t n = 3 * std::max(1u, std::thread::hardware_concurrency());
    // With 8 hardware threads this makes 24 tasks, each blocked until the 24th has counted down; a
    // pool fixed at 8 would wait for ever. hardware_concurrency may return 0, in which case max
    // leaves 3 tasks.
    std::latch all_started(static_cast<std::ptrdiff_t>(n));
    std::vector<std::future<Result<int>>> futures;
    for (std::size_t i = 0; i < n; ++i) {
        futures.push_back(rt::Runtime::shared().spawn_blocking([&all_started, i] {
            all_started.count_down();
            all_started.wait();
            return static_cast<int>(i);
        }));
    }
    // One deadline serves the whole loop, so a stuck pool costs five seconds in all and not five
    // for each task.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(futures[i].wait_until(deadline), std::future_status::ready) << "task " << i;
        auto r = futures[i].get();
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, static_cast<int>(i));
    }
    // All n tasks were blocked at the same moment, which takes n workers. The pool is shared with
    // other tests and may hold more, hence no equality.
    EXPECT_GE(rt::Runtime::shared().worker_count(), n);
}

TEST(Runtime, EscapingExceptionBecomesTaskFailureText) {
    // The body returns a plain int, yet the future holds a Result, which gives the exception a
    // place to go: get returns an error and does not throw.
    auto f = rt::Runtime::shared().spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
    auto r = f.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "task failed: boom");

    auto b = rt::block_on([]() -> Result<void> { throw std::logic_error("boom"); });
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error(), "task failed: boom");

    // A Result returned by the body is passed on, not wrapped again.
    auto e = rt::block_on([]() -> Result<int> { return err("own text"); });
    EXPECT_EQ(e.error(), "own text");
    EXPECT_EQ(*rt::block_on([] { return 7; }), 7);
}

TEST(Runtime, RunOnMainIsInlineOnTheMainThreadAndPostedFromOthers) {
    platform::fake::FakeMainLoop loop;  // this thread is its main thread
    rt::set_main_loop(&loop);
    // Inline: waiting on the future here would deadlock if it were posted.
    auto here = rt::run_on_main([] { return std::this_thread::get_id(); });
    // Nothing has run the loop yet, so a future that is ready with no wait proves the call ran
    // inside run_on_main.
    ASSERT_EQ(here.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(*here.get(), std::this_thread::get_id());

    // The worker blocks until the loop on this thread runs its posted item. The loop therefore has
    // to be run before from_worker is waited for; the other order would deadlock.
    auto from_worker = rt::Runtime::shared().spawn_blocking([] {
        auto f = rt::run_on_main([] { return std::this_thread::get_id(); });
        return *f.get();
    });
    const auto main_id = std::this_thread::get_id();
    // The worker finishes just after the main loop ran its item: poll in short slices.
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    // The condition given to run_until is never true, so each slice ends by its 10 ms limit and
    // the worker is looked at again.
    while (from_worker.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < give_up)
        loop.run_until([] { return false; }, std::chrono::steady_clock::now() + 10ms);
    ASSERT_EQ(from_worker.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(*from_worker.get(), main_id);
    // The loop is a local object, so the pointer must not outlive this scope. With it gone, the
    // next call has nowhere to post and answers with an error instead of waiting.
    rt::set_main_loop(nullptr);

    auto none = rt::run_on_main([] { return 1; });
    EXPECT_EQ(none.get().error(), "main loop unavailable");
}

TEST(ParallelMap, KeepsIndexOrderAndRethrowsTheFirstFailure) {
    // Items 0, 97, 194 and so on up to 970 sleep, so their neighbours overtake them; results
    // stored in order of completion would land at the wrong index.
    auto squares = rt::parallel_map(1000, [](std::size_t i) {
        if (i % 97 == 0) std::this_thread::sleep_for(1ms);  // finish out of order
        return std::to_string(i * i);
    });
    ASSERT_EQ(squares.size(), 1000u);
    for (std::size_t i = 0; i < squares.size(); ++i) ASSERT_EQ(squares[i], std::to_string(i * i));

    EXPECT_TRUE(rt::parallel_map(0, [](std::size_t) { return 1; }).empty());
    EXPECT_THROW(rt::parallel_map(50,
                                  [](std::size_t i) -> int {
                                      // The caller gets the thrown type itself, not a "task
                                      // failed" text as from spawn_blocking.
                                      if (i == 17) throw std::runtime_error("bad item");
                                      return 0;
                                  }),
                 std::runtime_error);
}

TEST(SpawnThread, NamedAndAnEscapingExceptionEndsOnlyThatThread) {
    std::atomic<bool> ran{false};
    auto t = spawn_thread("quorvex-test-thread", [&] {
        // Linux keeps 15 bytes of a thread name and a terminator, so "quorvex-test-thread" reads
        // back as "quorvex-test-th".
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        ran = std::string(name) == "quorvex-test-th";
        throw std::runtime_error("thrown on purpose");
    });
    ASSERT_TRUE(t.ok());
    t->join();  // would have hit std::terminate without the catch
    EXPECT_TRUE(ran);
}

TEST(PoisonableMutex, ExceptionEscapingAHeldGuardPoisonsForGood) {
    PoisonableMutex<int> m(1);
    {
        auto g = m.lock();
        EXPECT_FALSE(g.poisoned());
        try {
            throw std::runtime_error("caught inside");
        } catch (const std::exception&) {
        }
        *g = 2;
    }
    EXPECT_FALSE(m.is_poisoned());  // caught while held: not a failure of the section

    try {
        auto g = m.lock();
        *g = 3;
        // Unwinding destroys g before the handler runs, so the guard is released with a new
        // exception in flight and the mutex is marked. The 3 already written stays; nothing is
        // rolled back.
        throw std::runtime_error("escapes");
    } catch (const std::exception&) {
    }
    EXPECT_TRUE(m.is_poisoned());

    // Two rounds, because an orderly lock and unlock of a poisoned mutex must not clear the mark.
    for (int i = 0; i < 2; ++i) {
        auto g = m.lock();  // still handed out, value kept
        EXPECT_TRUE(g.poisoned());
        EXPECT_EQ(*g, 3);
    }
    EXPECT_TRUE(m.is_poisoned());
}

TEST(PoisonableMutex, GuardTakenDuringUnwindingIsNotBlamed) {
    PoisonableMutex<int> m;
    struct Cleanup {
        PoisonableMutex<int>& m;
        ~Cleanup() { *m.lock() = 9; }  // locks and unlocks while another exception unwinds
    };
    try {
        // c is destroyed while the exception leaves this block, so one exception is in flight both
        // when its lock is taken and when it is released. Only an exception that began after
        // locking may poison.
        Cleanup c{m};
        throw std::runtime_error("unrelated");
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(m.is_poisoned());
    EXPECT_EQ(*m.lock(), 9);
}

TEST(PoisonableMutex, TryLockFailsWhileHeld) {
    PoisonableMutex<> m;
    auto held = m.lock();
    // Tried from another thread, as try_lock by the thread that already holds a std::mutex is
    // undefined.
    std::thread([&] { EXPECT_FALSE(m.try_lock().has_value()); }).join();
}

}  // namespace
}  // namespace quorvex
