/*
 * Pins how addresses are sorted into classes such as loopback, private or public, how a socket
 * address becomes an address with a port, and how overrides replace the class of single endpoints.
 * address_class judges the address text alone and gives no value for text that is not an address;
 * endpoint_class also takes the port and the overrides into account. A set of overrides stays in
 * force until the next successful set_class_overrides, so the last test ends by clearing it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "common/net_address.h"

namespace quorvex::net {
namespace {

TEST(NetAddressTest, ClassOfEachKindAndItsEdges) {
    using C = AddressClass;
    const std::pair<const char*, C> cases[] = {
        // IPv4, each range at its edges.
        {"127.0.0.1", C::Loopback},         {"127.255.255.254", C::Loopback},  {"126.255.255.255", C::Public},
        {"10.0.0.1", C::Private},           {"10.255.255.255", C::Private},    {"11.0.0.0", C::Public},
        {"172.16.0.0", C::Private},         {"172.31.255.255", C::Private},    {"172.15.255.255", C::Public},
        {"172.32.0.0", C::Public},          {"192.168.1.1", C::Private},       {"192.167.255.255", C::Public},
        {"192.169.0.0", C::Public},         {"100.64.0.1", C::Private},        {"100.127.255.255", C::Private},
        {"100.63.255.255", C::Public},      {"100.128.0.0", C::Public},        {"169.254.0.1", C::LinkLocal},
        {"169.253.255.255", C::Public},     {"0.0.0.0", C::Unspecified},       {"0.1.2.3", C::Unspecified},
        {"192.0.0.8", C::Reserved},         {"192.0.0.170", C::Reserved},      {"192.0.1.0", C::Public},
        {"192.0.2.1", C::Reserved},         {"198.51.100.7", C::Reserved},     {"203.0.113.9", C::Reserved},
        {"198.18.0.1", C::Reserved},        {"198.19.255.255", C::Reserved},   {"198.17.255.255", C::Public},
        {"198.20.0.0", C::Public},          {"192.88.99.1", C::Reserved},      {"192.31.196.1", C::Reserved},
        {"192.52.193.1", C::Reserved},      {"192.175.48.1", C::Reserved},     {"224.0.0.1", C::Multicast},
        {"239.255.255.255", C::Multicast},  {"240.0.0.1", C::Reserved},        {"255.255.255.255", C::Reserved},
        {"223.255.255.255", C::Public},     {"8.8.8.8", C::Public},            {"128.0.0.1", C::Public},
        // IPv6.
        {"::1", C::Loopback},               {"::", C::Unspecified},            {"fc00::1", C::Private},
        {"fdff:ffff::1", C::Private},       {"fec0::1", C::Private},           {"feff::1", C::Private},
        {"fe80::1", C::LinkLocal},          {"febf::1", C::LinkLocal},         {"ff02::1", C::Multicast},
        {"2001:db8::1", C::Reserved},       {"2001::1", C::Reserved},          {"2001:1ff::1", C::Reserved},
        {"2001:200::1", C::Public},         {"2002:7f00:1::1", C::Reserved},   {"100::1", C::Reserved},
        {"100:0:0:1::1", C::Reserved},      {"64:ff9b:1::1", C::Reserved},     {"3fff::1", C::Reserved},
        {"5f00::1", C::Reserved},           {"2620:4f:8000::1", C::Reserved},  {"2620:4f:8001::1", C::Public},
        {"::2", C::Reserved},               {"fe00::1", C::Reserved},          {"4000::1", C::Reserved},
        {"2606:4700::1111", C::Public},     {"3ffe::1", C::Public},
        // IPv4 inside IPv6 (mapped, translated, the translation prefix) is its IPv4 address, whatever the spelling.
        {"::ffff:127.0.0.1", C::Loopback},  {"::FFFF:7f00:1", C::Loopback},    {"::ffff:192.168.0.9", C::Private},
        {"::ffff:100.64.0.1", C::Private},  {"::ffff:198.18.0.1", C::Reserved}, {"::ffff:8.8.8.8", C::Public},
        {"::ffff:0:127.0.0.1", C::Loopback}, {"::ffff:0:10.1.2.3", C::Private}, {"::ffff:0:8.8.8.8", C::Public},
        {"64:ff9b::127.0.0.1", C::Loopback}, {"64:ff9b::a9fe:a9fe", C::LinkLocal}, {"64:ff9b::8.8.8.8", C::Public},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(address_class(text), want);
    }
    for (const char* bad : {"", "localhost", "1.2.3", "1.2.3.4.5", "256.0.0.1", "[::1]", "127.0.0.1:80", " 127.0.0.1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(address_class(bad).has_value());
        // Here the same text does get a class, Unspecified, so a caller never sees an unreadable
        // address as Public.
        EXPECT_EQ(endpoint_class({bad, 80}), AddressClass::Unspecified);
    }
}

TEST(NetAddressTest, EndpointOfASocketAddress) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    // The port is stored in network byte order and has to be turned back: 8080 is 0x1F90, which
    // would read as 0x901F, or 36895, on a little-endian machine.
    in.sin_port = htons(8080);
    inet_pton(AF_INET, "192.168.0.7", &in.sin_addr);
    auto v4 = endpoint_of(reinterpret_cast<const sockaddr&>(in));
    ASSERT_TRUE(v4.has_value());
    EXPECT_EQ(v4->address, "192.168.0.7");
    EXPECT_EQ(v4->port, 8080);

    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(443);
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &in6.sin6_addr);
    auto v6 = endpoint_of(reinterpret_cast<const sockaddr&>(in6));
    ASSERT_TRUE(v6.has_value());
    EXPECT_EQ(v6->port, 443);
    // Compared by class and not by text, so the test does not depend on how a mapped address is
    // spelled.
    EXPECT_EQ(endpoint_class(*v6), AddressClass::Loopback);

    sockaddr other{};
    // A local socket has no IP address or port, so there is no endpoint to give.
    other.sa_family = AF_UNIX;
    EXPECT_FALSE(endpoint_of(other).has_value());
}

TEST(NetAddressTest, OverridesNameAddressAndPort) {
    // IPv6 addresses need brackets in this syntax, since their own colons would run into the one
    // before the port. Lookups below use the address without brackets.
    ASSERT_TRUE(set_class_overrides("127.0.0.1:8080=public,[::1]:80=private,10.0.0.1:1=loopback").ok());
    EXPECT_EQ(endpoint_class({"127.0.0.1", 8080}), AddressClass::Public);
    EXPECT_EQ(endpoint_class({"127.0.0.1", 8081}), AddressClass::Loopback);  // another port: its own class
    EXPECT_EQ(endpoint_class({"::1", 80}), AddressClass::Private);
    EXPECT_EQ(endpoint_class({"0:0::1", 80}), AddressClass::Private);  // the same address spelled otherwise
    EXPECT_EQ(endpoint_class({"10.0.0.1", 1}), AddressClass::Loopback);

    // A malformed text changes nothing and names the item.
    for (const char* bad : {"127.0.0.1=public", "127.0.0.1:80", "127.0.0.1:80=open", "host:80=public",
                            "127.0.0.1:65536=public", "127.0.0.1:=public", "127.0.0.1:8x=public",
                            "127.0.0.1:80=public,", "::1:80=public", "[::1:80=public"}) {
        SCOPED_TRACE(bad);
        auto r = set_class_overrides(bad);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().find("is not ADDRESS:PORT=CLASS"), std::string::npos) << r.error();
        EXPECT_EQ(endpoint_class({"127.0.0.1", 8080}), AddressClass::Public);
    }
    // Empty text is valid and means no overrides, so the endpoint falls back to the class of its
    // address.
    ASSERT_TRUE(set_class_overrides("").ok());
    EXPECT_EQ(endpoint_class({"127.0.0.1", 8080}), AddressClass::Loopback);
}

}  // namespace
}  // namespace quorvex::net
