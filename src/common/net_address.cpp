#include "common/net_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <charconv>
#include <cstring>
#include <mutex>
#include <vector>

namespace quorvex::net {

namespace {

struct Override {
    Endpoint endpoint;
    AddressClass cls;
};

std::mutex g_overrides_mutex;
std::vector<Override> g_overrides;

AddressClass ipv4_class(const std::uint8_t* a) {
    if (a[0] == 127) return AddressClass::Loopback;
    if (a[0] == 0) return AddressClass::Unspecified;
    if (a[0] == 10 || (a[0] == 172 && (a[1] & 0xf0) == 16) || (a[0] == 192 && a[1] == 168))
        return AddressClass::Private;
    if (a[0] == 169 && a[1] == 254) return AddressClass::LinkLocal;
    return AddressClass::Public;
}

AddressClass ipv6_class(const std::uint8_t* a) {
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(a, kMapped, sizeof kMapped) == 0) return ipv4_class(a + 12);
    bool zero_prefix = true;
    for (int i = 0; i < 15; ++i) zero_prefix = zero_prefix && a[i] == 0;
    if (zero_prefix && a[15] == 1) return AddressClass::Loopback;
    if (zero_prefix && a[15] == 0) return AddressClass::Unspecified;
    if ((a[0] & 0xfe) == 0xfc) return AddressClass::Private;
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return AddressClass::LinkLocal;
    return AddressClass::Public;
}

std::optional<AddressClass> class_named(std::string_view name) {
    for (auto c : {AddressClass::Public, AddressClass::Loopback, AddressClass::Private, AddressClass::LinkLocal,
                   AddressClass::Unspecified})
        if (class_name(c) == name) return c;
    return std::nullopt;
}

// The same address in its one numeric spelling ("::FFFF:7f00:1" and "::ffff:127.0.0.1" alike).
std::optional<std::string> canonical(std::string_view address) {
    const std::string text(address);
    std::array<std::uint8_t, 16> bytes{};
    char out[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1)
        return inet_ntop(AF_INET, bytes.data(), out, sizeof out) ? std::optional<std::string>(out) : std::nullopt;
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1)
        return inet_ntop(AF_INET6, bytes.data(), out, sizeof out) ? std::optional<std::string>(out) : std::nullopt;
    return std::nullopt;
}

Result<Override> parse_override(std::string_view item) {
    auto bad = [&] { return err("address class override `" + std::string(item) + "` is not ADDRESS:PORT=CLASS"); };
    const auto eq = item.rfind('=');
    if (eq == std::string_view::npos) return bad();
    auto cls = class_named(item.substr(eq + 1));
    std::string_view where = item.substr(0, eq);
    const auto colon = where.rfind(':');
    if (!cls || colon == std::string_view::npos) return bad();
    std::string_view host = where.substr(0, colon), port_text = where.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string_view::npos)
        return bad();  // an IPv6 address goes in brackets
    unsigned port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    auto address = canonical(host);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port_text.empty() || port > 65535 ||
        !address)
        return bad();
    return Override{{*address, static_cast<std::uint16_t>(port)}, *cls};
}

}  // namespace

std::string_view class_name(AddressClass c) {
    switch (c) {
        case AddressClass::Public: return "public";
        case AddressClass::Loopback: return "loopback";
        case AddressClass::Private: return "private";
        case AddressClass::LinkLocal: return "link-local";
        case AddressClass::Unspecified: return "unspecified";
    }
    return "unspecified";
}

std::optional<Endpoint> endpoint_of(const sockaddr& address) {
    char text[INET6_ADDRSTRLEN];
    if (address.sa_family == AF_INET) {
        sockaddr_in in;
        std::memcpy(&in, &address, sizeof in);
        if (!inet_ntop(AF_INET, &in.sin_addr, text, sizeof text)) return std::nullopt;
        return Endpoint{text, ntohs(in.sin_port)};
    }
    if (address.sa_family == AF_INET6) {
        sockaddr_in6 in6;
        std::memcpy(&in6, &address, sizeof in6);
        if (!inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text)) return std::nullopt;
        return Endpoint{text, ntohs(in6.sin6_port)};
    }
    return std::nullopt;
}

std::optional<AddressClass> address_class(std::string_view address) {
    const std::string text(address);
    std::array<std::uint8_t, 16> bytes{};
    if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) return ipv4_class(bytes.data());
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) return ipv6_class(bytes.data());
    return std::nullopt;
}

AddressClass endpoint_class(const Endpoint& endpoint) {
    {
        std::lock_guard lock(g_overrides_mutex);
        if (!g_overrides.empty()) {
            auto address = canonical(endpoint.address);
            for (const auto& o : g_overrides)
                if (address && o.endpoint.address == *address && o.endpoint.port == endpoint.port) return o.cls;
        }
    }
    return address_class(endpoint.address).value_or(AddressClass::Unspecified);
}

Result<void> set_class_overrides(std::string_view text) {
    std::vector<Override> parsed;
    for (std::size_t at = 0; !text.empty() && at != std::string_view::npos;) {
        const auto comma = text.find(',', at);
        auto item = parse_override(text.substr(at, comma == std::string_view::npos ? comma : comma - at));
        if (!item) return err(item.error());
        parsed.push_back(std::move(*item));
        at = comma == std::string_view::npos ? comma : comma + 1;
    }
    std::lock_guard lock(g_overrides_mutex);
    g_overrides = std::move(parsed);
    return {};
}

}  // namespace quorvex::net
