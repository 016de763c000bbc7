// What the window layer asks of the application for the plugin pages' web view: the
// proxy every request of such a page goes through, and the page about to be shown.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvex::platform {

struct ProxyAccess {
    std::string uri;  // "http://127.0.0.1:PORT"
    std::string user;
    std::string password;
};

struct PluginPageLane {
    // The proxy and the credentials it asks for; an error leaves plugin pages unshown.
    std::function<Result<ProxyAccess>()> proxy;
    // Before a page is shown: the address it came from ("" for a page of no address).
    std::function<void(std::string_view page)> page_shown;
};

}  // namespace quorvex::platform
