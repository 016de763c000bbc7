// The plugin pages' network lane: a forwarding HTTP proxy on 127.0.0.1 that the plugin
// view's network session uses for every request (navigations, scripts, styles, images,
// media, fetches, WebSockets, forms). It resolves each host itself and connects only to
// the addresses its policy allows, after DNS and for every redirect (each redirect is a
// request of its own), and serves only clients that present its secret (the plugin view's
// network session, answering the proxy's challenge).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/net_address.h"
#include "common/result.h"
#include "platform/plugin_page_lane.h"

namespace quorvex::shell {

struct ProxyPolicy {
    // Whether a connection to this address may be opened.
    std::function<bool(const net::Endpoint&)> allow;
    // The user name and password a client must present (Basic proxy authentication).
    std::string user;
    std::string password;
};

class PluginProxy {
public:
    // Listens on 127.0.0.1 at a free port; each connection is served on a thread of its own.
    static Result<std::unique_ptr<PluginProxy>> start(ProxyPolicy policy);
    ~PluginProxy();
    std::uint16_t port() const { return port_; }
    std::string uri() const { return "http://127.0.0.1:" + std::to_string(port_); }

    struct State;

private:
    PluginProxy() = default;
    std::shared_ptr<State> state_;
    std::uint16_t port_ = 0;
};

// Where a request may go: public addresses, or the class of address its page came from.
bool plugin_request_allowed(const net::Endpoint& to, std::optional<net::AddressClass> page);

// The lane handed to the window layer: the proxy started on first use with a random
// secret, each connection checked against the class of the page shown last.
platform::PluginPageLane plugin_page_lane();

}  // namespace quorvex::shell
