/*
 * Runs the body inside a noexcept wrapper that names the thread and reports what escapes, while a
 * failed creation comes back to the caller as an error.
 */
#include "common/thread.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <system_error>

namespace quorvex {

Result<std::thread> spawn_thread(std::string name, std::function<void()> fn) {
    try {
        return std::thread([name = std::move(name), fn = std::move(fn)]() noexcept {
            // Linux refuses a thread name longer than 15 bytes plus the NUL, so it is cut first.
            std::string shown = name.substr(0, 15);
            pthread_setname_np(pthread_self(), shown.c_str());
            try {
                fn();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "thread %s failed: %s\n", name.c_str(), e.what());
            } catch (...) {
                std::fprintf(stderr, "thread %s failed\n", name.c_str());
            }
        });
    } catch (const std::system_error& e) {
        return err(e.what());
    }
}

}  // namespace quorvex
