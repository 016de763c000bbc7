/*
 * Covers the steps of an update check apart from the network request: cleaning and comparing
 * version texts, reading the release record, writing the result, and choosing between the in-app
 * updater and the release page. The tests are mostly tables of input and expected answer. The last
 * one depends on application settings, which it overrides before each call to build_updater.
 */
#include "lib/update_check.h"

#include <gtest/gtest.h>

#include "common/app_settings.h"

namespace {

using namespace quorvex;
using namespace quorvex::shell;

// Leading v characters of either case are removed, however many there are. Nothing else is
// trimmed: " v1" keeps its space and its v, and "version" loses its first letter.
TEST(UpdateCheck, TrimVersionPrefix) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"v2.3.0", "2.3.0"}, {"vv2.3.0", "2.3.0"}, {"V2.3.0", "2.3.0"}, {"vV2.0", "2.0"}, {"2.0v", "2.0v"},
        {"vvv", ""}, {"", ""}, {" v1", " v1"}, {"version", "ersion"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_version_prefix(c.in), c.out) << c.in;
}

TEST(UpdateCheck, CompareReleaseVersions) {
    struct Case {
        const char* candidate;
        const char* running;
        bool newer;
    } cases[] = {
        {"2.3.0", "2.2.4", true},
        {"2.3", "2.3.0", false},
        {"2.3.0", "2.3", false},
        {"2.10.0", "2.9.9", true},
        {"2.9.9", "2.10.0", false},
        {"2.2.4", "2.2.4", false},
        {"2.1.0", "2.2.4", false},
        {"2.3.0-beta.1", "2.3.0", true},  // 2, 3, 0, 1
        {"2.3.0-beta", "2.3.0", false},   // 2, 3, 0
        {"2.2.4-beta.1", "2.2.4", true},
        {" \tv2.3.0\n", "2.2.4", true},
        {"vV3", "2.9", true},
        {"0-beta", "0", false},
        {"7rc1", "7", false},
        {"7rc1", "6.9", true},
        {"x", "0", false},
        {"x.1", "0.0", true},
        {"", "0", false},
        {"2..1", "2.0.0", true},
        {"2.2.4.0.0", "2.2.4", false},
        {"2.2.4.0.1", "2.2.4", true},
        {"1.18446744073709551615", "1.1", true},   // u64 max
        {"1.18446744073709551616", "1.1", false},  // overflow reads 0
        {"2.2.4", "2.2.5", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compare_release_versions(c.candidate, c.running), c.newer) << c.candidate << " vs " << c.running;
}

TEST(UpdateCheck, GithubReleaseRecord) {
    // Unknown fields are skipped whatever their value, nested ones included, so additions to the
    // service's answer do not break reading.
    auto ok = json::read<GithubRelease>(
        R"( {"url":"x","tag_name":"v2.3.0","assets":[1,{"a":null}],"html_url":"http://x/r","draft":false} )");
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->tag_name, "v2.3.0");
    EXPECT_EQ(ok->html_url, "http://x/r");

    // Both fields are required strings and neither may appear twice; the text after the object is
    // refused as well.
    struct Case {
        const char* body;
        const char* contains;
    } bad[] = {
        {R"({"tag_name":"v2.3.0"})", "missing field `html_url`"},
        {R"({"tag_name":"v1","html_url":"h","tag_name":"v2"})", "duplicate field `tag_name`"},
        {R"("v2")", "expected struct GithubRelease"},
        {R"({"tag_name":2,"html_url":"h"})", "invalid type"},
        {R"({"tag_name":"v","html_url":"h"} x)", "trailing characters"},
        {"", "EOF"},
    };
    for (const auto& c : bad) {
        auto r = json::read<GithubRelease>(c.body);
        ASSERT_FALSE(r.ok()) << c.body;
        EXPECT_NE(r.error().find(c.contains), std::string::npos) << c.body << " -> " << r.error();
    }
}

TEST(UpdateCheck, ResultKeysInOrder) {
    // The values are given by position, so they depend on the order in which the struct declares
    // its fields.
    UpdateCheckResult r{"2.2.4", "2.3.0", true, "http://x/r", false};
    EXPECT_EQ(write_update_check_result(r),
              R"({"currentVersion":"2.2.4","latestVersion":"2.3.0","available":true,"releaseUrl":"http://x/r","inApp":false})");
}

TEST(UpdateCheck, BuildUpdaterRoutes) {
    // The in-app route needs both a usable pubkey string and a package type other than deb or rpm.
    // Endpoints without a key are not enough, and a key does not help a deb or rpm package.
    struct Case {
        const char* updater;
        const char* package;
        bool in_app;  // false: no updater (release route)
    } cases[] = {
        {"null", "none", false},
        {R"({})", "none", false},
        {R"({"endpoints":["https://127.0.0.1:1/latest.json"]})", "none", false},
        {R"({"pubkey":5})", "none", false},
        {R"({"pubkey":null})", "none", false},
        {R"({"pubkey":""})", "none", false},
        {R"({"pubkey":"a2V5"})", "deb", false},
        {R"({"pubkey":"a2V5"})", "rpm", false},
        {R"({"pubkey":"a2V5"})", "none", true},
        {R"({"pubkey":"a2V5"})", "appimage", true},
    };
    for (const auto& c : cases) {
        auto updater = json::parse(c.updater);
        ASSERT_TRUE(updater.ok());
        // Both keys are set anew for each case, so no value from the case before can decide the
        // route.
        json::Value settings = json::Value::object();
        settings.set("updater", *updater);
        settings.set("packageType", c.package);
        ASSERT_TRUE(override_app_settings(settings).ok());
        auto built = build_updater();
        if (c.in_app) {
            // The in-app route is taken: its builder answers, never the release route.
            ASSERT_FALSE(built.ok()) << c.updater;
            // "a2V5" is no minisign key: the updater's own builder refuses it.
            EXPECT_EQ(built.error().rfind("Invalid updater public key: ", 0), 0u) << built.error();
        } else {
            ASSERT_TRUE(built.ok()) << c.updater << ": " << built.error();
            // Success with a null pointer is how build_updater says that the release page should
            // be used, so callers must test the pointer as well as ok().
            EXPECT_EQ(*built, nullptr) << c.updater << " " << c.package;
        }
    }
}

}  // namespace
