// The thread that owns windows and menus. Work from other threads is posted to it.
#pragma once

#include <functional>

namespace quorvex::platform {

class MainLoop {
public:
    virtual ~MainLoop() = default;
    // Queues fn to run on the main thread; never runs it inline.
    virtual void post(std::function<void()> fn) = 0;
    virtual bool is_main_thread() const = 0;
};

}  // namespace quorvex::platform
