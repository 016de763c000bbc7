// What the window layer asks of the application: what a window event or an exit request
// means, the pages' commands, where a link opens and in which language the pages' dialogs
// speak. The window layer is handed one at construction and decides none of it itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/url.h"

namespace quorvex::platform {

// PointerMoved: the pointer entered, left or moved over the window's input region.
enum class WindowEventKind { CloseRequested, Destroyed, FocusIn, FocusOut, Resized, PointerMoved };

struct WindowEvent {
    WindowEventKind kind;
    // Close requested only: refuses the close.
    std::function<void()> refuse_close;
};

class WindowHost {
public:
    virtual ~WindowHost() = default;
    // Main thread.
    virtual void window_event(std::string_view label, const WindowEvent& event) = 0;
    // Main thread. Whether an exit request with `code` (none: no code) may proceed.
    virtual bool exit_allowed(std::optional<int> code) = 0;
    // Main thread. A page's command with its argument object as sent and the calling
    // window. False for a name the application does not know: `answer` is then dropped
    // uncalled. Otherwise `answer` gets the answer's JSON text or the error exactly once,
    // on any thread.
    virtual bool dispatch(std::string name, std::string args, std::string window,
                          std::function<void(Result<std::string>)> answer) = 0;
    // Any thread: opens a web address the user asked for outside the application.
    virtual Result<void> open_link(const url::Url& link) = 0;
    // The language the pages' own dialogs use.
    virtual std::string interface_language() = 0;
};

}  // namespace quorvex::platform
