// URL parsing by the WHATWG URL rules, without a base URL: what a browser makes of a
// text typed or passed as a link, so checks on the result see the URL the browser opens.
// International labels go through libidn2 (IDNA2008 with the UTS #46 mapping), which
// refuses a few labels browsers take (symbols such as emoji, hyphen-edged non-ASCII
// labels); it never yields a different host than a browser would.
//
//     auto u = url::parse(" https://ALLOWED.test:443/a/../b?q#f ");
//     u->scheme == "https", *u->host == "allowed.test", !u->port, u->path == "/b",
//     u->href == "https://allowed.test/b?q#f"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvex::url {

struct Url {
    std::string scheme;    // lower case, without ":"
    std::string username;  // percent-encoded
    std::string password;
    std::optional<std::string> host;  // serialised: lower-case ASCII domain, IPv4, "[IPv6]"
    std::optional<std::uint16_t> port;  // absent when not given or the scheme's default
    std::string path;      // serialised ("/a/b", or the opaque path of "mailto:x")
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"
    std::string href;      // the whole URL, serialised
    bool opaque_path = false;
};

// Fails with a short English text naming the fault.
Result<Url> parse(std::string_view input);

// http, https, ws, wss, ftp, file.
bool is_special_scheme(std::string_view scheme);

}  // namespace quorvex::url
