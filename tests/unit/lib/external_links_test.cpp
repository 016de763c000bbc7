/*
 * Checks which links pass the allow list and which addresses plugin pages and their resources may
 * come from. Links are parsed first and then compared by scheme, host and optional path prefix;
 * the list itself is read from the app settings. The plugin part covers refusals that depend on
 * the address text and the rule on address classes, so no page is fetched.
 */
#include "lib/external_links.h"

#include <gtest/gtest.h>

#include "common/app_settings.h"

namespace {

using namespace quorvex;
using namespace quorvex::shell;

TEST(ExternalLinks, AllowListRule) {
    // An entry without a prefix admits any path on its host. The xn-- entry is the ASCII form of a
    // host with an umlaut, which is what parsing makes of the UTF-8 link below.
    const std::vector<LinkAllowEntry> allow = {
        {"allowed.test", std::nullopt},
        {"code.test", std::string("/owner/repo")},
        {"xn--bcher-kva.test", std::nullopt},
    };
    struct Case {
        const char* link;
        bool allowed;
    } cases[] = {
        {"https://allowed.test/", true},
        {"https://ALLOWED.test:8443/a?b#c", true},
        {"https://user:pw@allowed.test/", true},
        {"https://allowed.test", true},
        {"https:allowed.test/x", true},
        {"https://%61llowed.test/", true},
        {" https://allowed.test/\n", true},
        {"https://b\xc3\xbc" "cher.test/", true},
        {"https://code.test/owner/repo", true},
        {"https://code.test/owner/repo/issues/1", true},
        {"https://code.test/owner/repo-fork", true},  // a plain prefix test
        {"https://code.test/owner/other", false},
        {"https://code.test/", false},
        {"https://code.test/owner/x/../repo/y", true},  // the parsed path counts
        {"https://code.test/owner/repo/../../x", false},
        {"https://code.test/Owner/repo", false},
        {"http://allowed.test/", false},
        {"wss://allowed.test/", false},
        {"https://allowed.test./", false},
        {"https://sub.allowed.test/", false},
        {"https://evil.test\\@allowed.test/", false},
        {"https://allowed.test@evil.test/", false},
        {"https://allowed.test.evil.test/", false},
    };
    for (const auto& c : cases) {
        auto u = url::parse(c.link);
        ASSERT_TRUE(u.ok()) << c.link;
        EXPECT_EQ(link_allowed(*u, allow), c.allowed) << c.link;
    }
    auto file = url::parse("file:///etc/passwd");
    // The address parses, so the refusal below comes from link_allowed itself.
    ASSERT_TRUE(file.ok());
    EXPECT_FALSE(link_allowed(*file, {{"", std::nullopt}}));
}

TEST(ExternalLinks, AllowListSetting) {
    auto settings = json::parse(
        R"({"externalLinkAllowList":[{"host":"a.test"},{"host":"b.test","pathPrefix":"/p","note":1}]})");
    ASSERT_TRUE(settings.ok());
    // The list function takes no argument and reads the overridden settings, so the override has
    // to come first. The unknown key note in the second entry is ignored.
    ASSERT_TRUE(override_app_settings(*settings).ok());
    auto list = external_link_allow_list();
    ASSERT_TRUE(list.ok()) << list.error();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].host, "a.test");
    EXPECT_FALSE((*list)[0].pathPrefix.has_value());
    EXPECT_EQ((*list)[1].pathPrefix.value_or(""), "/p");

    auto bad = json::parse(R"({"externalLinkAllowList":[{"pathPrefix":"/p"}]})");
    // The override accepts the malformed entry; its shape is checked when the list is read, and
    // the missing host then makes the whole call fail instead of yielding an empty list.
    ASSERT_TRUE(override_app_settings(*bad).ok());
    auto refused = external_link_allow_list();
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("missing field `host`"), std::string::npos) << refused.error();
}

TEST(ExternalLinks, PluginAddressChecksComeFirst) {
    struct Case {
        const char* address;
        const char* error;
    } cases[] = {
        {"example", "插件地址格式无效"},
        {"", "插件地址格式无效"},
        {"https://", "插件地址格式无效"},
        {"ftp://x/", "只支持 HTTP(S) 插件"},
        {"file:///etc/passwd", "只支持 HTTP(S) 插件"},
        {"javascript:alert(1)", "只支持 HTTP(S) 插件"},
    };
    // Text that does not parse as an absolute address gets the format error, and a parsed one with
    // another scheme gets the HTTP(S) error. Both fetch functions must refuse with the same words.
    for (const auto& c : cases) {
        auto r = fetch_plugin_page(c.address);
        ASSERT_FALSE(r.ok()) << c.address;
        EXPECT_EQ(r.error(), c.error) << c.address;
        auto sheet = fetch_plugin_resource(c.address, "");
        ASSERT_FALSE(sheet.ok()) << c.address;
        EXPECT_EQ(sheet.error(), c.error) << c.address;
    }
}

TEST(ExternalLinks, PluginSheetsComeFromPublicAddressesOrThePagesOwnKind) {
    using C = net::AddressClass;
    const C all[] = {C::Public, C::Loopback, C::Private, C::LinkLocal, C::Unspecified};
    for (C resource : all) {
        SCOPED_TRACE(std::string(net::class_name(resource)));
        // Without a class for the page, a public resource is the one kind allowed.
        EXPECT_EQ(plugin_resource_allowed(resource, std::nullopt), resource == C::Public);
        // With a page class, a resource of that same class passes too: a private page may use a
        // private sheet but not a loopback one.
        for (C page : all) EXPECT_EQ(plugin_resource_allowed(resource, page), resource == C::Public || resource == page);
    }
}

}  // namespace
