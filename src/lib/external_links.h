// Web links opened in the user's browser (only to allowed sites) and plugin pages fetched
// by their address.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/net_address.h"
#include "common/result.h"
#include "common/url.h"

namespace quorvex::shell {

inline constexpr std::size_t kPluginPageLimit = 8 * 1024 * 1024;

// One entry of the `externalLinkAllowList` setting.
struct LinkAllowEntry {
    std::string host;                       // compared exactly with the parsed host
    std::optional<std::string> pathPrefix;  // a plain prefix of the parsed path
};
Result<void> from_json(const json::Raw& raw, LinkAllowEntry& out);

// The setting of the build (or the harness's override).
Result<std::vector<LinkAllowEntry>> external_link_allow_list();

// Scheme exactly "https", a non-empty host, and an entry with that host whose prefix (if
// any) begins the path. User, password, port, query and fragment play no part.
bool link_allowed(const url::Url& link, const std::vector<LinkAllowEntry>& allow);

// The link command's whole check of a link text: no NUL, control character, DEL or space
// anywhere (the parser would drop some that the opener keeps), a URL, and on the allow
// list. Answers the parsed URL; its `href` is what may be opened.
Result<url::Url> checked_external_link(std::string_view text);

// Starts the desktop's opener (xdg-open) with the URL's serialisation as its one argument,
// no shell, and waits for it (blocking).
Result<void> open_with_system(const url::Url& link);

// GET of an http(s) plugin page, without a proxy; its text, UTF-8, at most 8 MiB
// (blocking). The class of the address it came from is remembered for its sheets and
// scripts.
Result<std::string> fetch_plugin_page(std::string_view address);

// The class of address the plugin page at `address` came from, as its own fetch connected;
// nullopt when it was not fetched (or long ago).
std::optional<net::AddressClass> plugin_page_class(std::string_view address);

// A plugin page's sheets and scripts come from public addresses, or from the kind of
// address its page came from (`page` nullopt: the page came from none, or was not fetched).
bool plugin_resource_allowed(net::AddressClass resource, std::optional<net::AddressClass> page);

// GET of a sheet or script of the plugin page at `page` (as its own fetch named it), as
// fetch_plugin_page; nullopt, with nothing sent, when no address of it is allowed: the
// check is on every address connected to, after every redirect (blocking).
Result<std::optional<std::string>> fetch_plugin_resource(std::string_view address, std::string_view page);

}  // namespace quorvex::shell
