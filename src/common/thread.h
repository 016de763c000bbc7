// Named threads whose body can never reach std::terminate through an exception.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "common/result.h"

namespace quorvex {

// Starts fn on a new thread named `name` (the first 15 bytes show in ps/top). An
// exception escaping fn is reported on standard error and ends only that thread.
// Fails with the system's text when no thread can be created.
Result<std::thread> spawn_thread(std::string name, std::function<void()> fn);

}  // namespace quorvex
