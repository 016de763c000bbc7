// The kinds of IP address a connection reaches, for the checks that keep remote content
// from reading the user's own machine and network through the core's fetches.
//
//     net::Endpoint peer{"192.168.1.1", 80};
//     if (net::endpoint_class(peer) != net::AddressClass::Public) ... refuse
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

struct sockaddr;

namespace quorvex::net {

// Public: outside every range of the IANA IPv4 and IPv6 special-purpose address
// registries, of multicast and of site-local; one table serves every check.
enum class AddressClass { Public, Loopback, Private, LinkLocal, Unspecified, Multicast, Reserved };

// "public", "loopback", "private", "link-local", "unspecified", "multicast", "reserved".
std::string_view class_name(AddressClass c);

// A numeric address (dotted IPv4, or IPv6 without brackets) and a port.
struct Endpoint {
    std::string address;
    std::uint16_t port = 0;
};

// The endpoint of an IPv4 or IPv6 socket address; nullopt for another family.
std::optional<Endpoint> endpoint_of(const sockaddr& address);

// The class of a numeric address: loopback 127/8 and ::1; private 10/8, 172.16/12,
// 192.168/16, the shared 100.64/10, fc00::/7 and site-local fec0::/10; link-local
// 169.254/16 and fe80::/10; unspecified 0/8 and ::; multicast 224/4 and ff00::/8; reserved
// every other special-purpose range (documentation, benchmarking, IETF protocol
// assignments, 240/4, 6to4, ...) and IPv6 outside 2000::/3; anything else public. An
// IPv4-mapped, -translated or 64:ff9b::/96 address counts as its IPv4 address. Nullopt
// when the text is no numeric address.
std::optional<AddressClass> address_class(std::string_view address);

// The class the checks use: the override for that address and port when one is set,
// else the address's own class; a text that is no address counts as unspecified.
AddressClass endpoint_class(const Endpoint& endpoint);

// Sets the overrides, which only the test executables take: "ADDRESS:PORT=CLASS" items
// separated by commas, an IPv6 address in brackets ("127.0.0.1:8080=public,[::1]:80=private").
// An empty text clears them; a malformed one changes nothing.
Result<void> set_class_overrides(std::string_view text);

}  // namespace quorvex::net
