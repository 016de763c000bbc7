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

// A range of an address family: its first bytes as written and the prefix length in bits.
struct Range {
    std::array<std::uint8_t, 16> bytes;
    unsigned bits;
    AddressClass cls;
};

bool in_range(const std::uint8_t* a, const Range& r) {
    const unsigned whole = r.bits / 8, rest = r.bits % 8;
    if (std::memcmp(a, r.bytes.data(), whole) != 0) return false;
    if (rest == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    return (a[whole] & mask) == (r.bytes[whole] & mask);
}

using C = AddressClass;

// The IANA IPv4 special-purpose address registry, and multicast. Ranges the registry lists
// as globally reachable (AS112, AMT) count as special all the same.
constexpr Range kIpv4[] = {
    {{0}, 8, C::Unspecified},                 // "this network"
    {{10}, 8, C::Private},
    {{100, 64}, 10, C::Private},              // shared address space (carrier-grade NAT, mesh VPNs)
    {{127}, 8, C::Loopback},
    {{169, 254}, 16, C::LinkLocal},
    {{172, 16}, 12, C::Private},
    {{192, 0, 0}, 24, C::Reserved},           // IETF protocol assignments
    {{192, 0, 2}, 24, C::Reserved},           // documentation
    {{192, 31, 196}, 24, C::Reserved},        // AS112
    {{192, 52, 193}, 24, C::Reserved},        // AMT
    {{192, 88, 99}, 24, C::Reserved},         // former 6to4 relay anycast
    {{192, 168}, 16, C::Private},
    {{192, 175, 48}, 24, C::Reserved},        // AS112 direct delegation
    {{198, 18}, 15, C::Reserved},             // benchmarking
    {{198, 51, 100}, 24, C::Reserved},        // documentation
    {{203, 0, 113}, 24, C::Reserved},         // documentation
    {{224}, 4, C::Multicast},
    {{240}, 4, C::Reserved},                  // future use and the limited broadcast
};

// The IANA IPv6 special-purpose address registry, site-local and multicast; the forms that
// carry an IPv4 address are handled before (their IPv4 address's class).
constexpr Range kIpv6[] = {
    {{0x00, 0x64, 0xff, 0x9b, 0, 1}, 48, C::Reserved},  // local-use IPv4/IPv6 translation
    {{0x01}, 64, C::Reserved},                           // discard-only
    {{0x01, 0, 0, 0, 0, 0, 0, 1}, 64, C::Reserved},      // dummy prefix
    {{0x20, 0x01}, 23, C::Reserved},                     // IETF protocol assignments (Teredo, ORCHID, ...)
    {{0x20, 0x01, 0x0d, 0xb8}, 32, C::Reserved},         // documentation
    {{0x20, 0x02}, 16, C::Reserved},                     // 6to4
    {{0x26, 0x20, 0x00, 0x4f, 0x80, 0x00}, 48, C::Reserved},  // AS112 direct delegation
    {{0x3f, 0xff}, 20, C::Reserved},                     // documentation
    {{0x5f, 0x00}, 16, C::Reserved},                     // segment routing
    {{0xfc}, 7, C::Private},                             // unique-local
    {{0xfe, 0x80}, 10, C::LinkLocal},
    {{0xfe, 0xc0}, 10, C::Private},                      // site-local (deprecated)
    {{0xff}, 8, C::Multicast},
};

// IPv6 forms of an IPv4 address: mapped (::ffff:0:0/96), translated (::ffff:0:0:0/96) and
// the well-known translation prefix (64:ff9b::/96).
constexpr Range kIpv4In6[] = {
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96, C::Public},
    {{0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0}, 96, C::Public},
    {{0x00, 0x64, 0xff, 0x9b}, 96, C::Public},
};

AddressClass ipv4_class(const std::uint8_t* a) {
    for (const Range& r : kIpv4)
        if (in_range(a, r)) return r.cls;
    return C::Public;
}

AddressClass ipv6_class(const std::uint8_t* a) {
    for (const Range& r : kIpv4In6)
        if (in_range(a, r)) return ipv4_class(a + 12);
    bool zero_prefix = true;
    for (int i = 0; i < 15; ++i) zero_prefix = zero_prefix && a[i] == 0;
    if (zero_prefix && a[15] == 1) return C::Loopback;
    if (zero_prefix && a[15] == 0) return C::Unspecified;
    for (const Range& r : kIpv6)
        if (in_range(a, r)) return r.cls;
    // Only 2000::/3 is global unicast; the rest (::/8 with the old IPv4-compatible form
    // among it) is reserved.
    return (a[0] & 0xe0) == 0x20 ? C::Public : C::Reserved;
}

std::optional<AddressClass> class_named(std::string_view name) {
    for (auto c : {AddressClass::Public, AddressClass::Loopback, AddressClass::Private, AddressClass::LinkLocal,
                   AddressClass::Unspecified, AddressClass::Multicast, AddressClass::Reserved})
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
        case AddressClass::Multicast: return "multicast";
        case AddressClass::Reserved: return "reserved";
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
