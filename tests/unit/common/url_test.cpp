/*
 * Compares the URL parser with a JSON table of what Node's URL class makes of the same inputs, and
 * adds a few cases written out by hand. One test reads the committed table; another has the local
 * node produce it afresh, demands identical text and checks the rows again, so a change in Node's
 * behaviour shows where node is installed.
 */
#include "common/url.h"

#include "common/json.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "test_folders.h"

namespace {

using quorvex::url::parse;

// A file that cannot be opened gives an empty string, not an error; check_rows then fails on it.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Gives the command's standard output only. The exit status is dropped, so a failed command shows
// up as empty or short text.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

const std::string kCases = std::string(QUORVEX_SOURCE_DIR) + "/tests/unit/url_cases.json";

// Each row is what Node's URL made of the input: failure, or the five properties.
void check_rows(const std::string& text) {
    auto rows = quorvex::json::parse(text);
    ASSERT_TRUE(rows.ok()) << rows.error();
    // The lower bound keeps an empty or shortened table from passing with little or nothing
    // checked.
    ASSERT_GE(rows->as_array().size(), 60u);
    for (const auto& row : rows->as_array()) {
        auto field = [&](const char* key) { return row.find(key)->as_string(); };
        std::string input = field("input");
        SCOPED_TRACE("input: " + quorvex::json::write(input));
        auto u = parse(input);
        // A failure row needs no key but its input, since the loop moves on before the others are
        // read.
        if (row.find("failure")) {
            EXPECT_FALSE(u.ok()) << "parsed as " << u->href;
            continue;
        }
        ASSERT_TRUE(u.ok()) << u.error();
        EXPECT_EQ(u->scheme + ":", field("protocol"));
        // Node's hostname is "" where the URL has no host.
        EXPECT_EQ(u->host.value_or(""), field("hostname"));
        EXPECT_EQ(u->port ? std::to_string(*u->port) : "", field("port"));
        EXPECT_EQ(u->path, field("pathname"));
        EXPECT_EQ(u->href, field("href"));
    }
}

TEST(UrlParse, MatchesCommittedBrowserTable) { check_rows(read_file(kCases)); }

TEST(UrlParse, CommittedTableMatchesLiveNode) {
    std::string version = run("node --version 2>/dev/null");
    // For "v20.1.0" atoi starts after the v and stops at the dot, giving 20. Without node the text
    // is empty, which the length test catches before any character is read.
    if (version.size() < 2 || version[0] != 'v' || std::atoi(version.c_str() + 1) < 20)
        GTEST_SKIP() << "node >= 20 not on PATH";
    std::string live = run("node " + std::string(QUORVEX_SOURCE_DIR) + "/tests/tools/url_cases.mjs --stdout");
    EXPECT_EQ(live, read_file(kCases));
    check_rows(live);
}

TEST(UrlParse, ComponentsOfAFullUrl) {
    // Scheme and host are lowercased, while the user name keeps its %20 undecoded. In the path "."
    // vanishes and ".." takes b with it, leaving /a/c.
    auto u = parse("HTTPS://us%20er:pw@Allowed.TEST:8443/a/./b/../c?q=1#frag");
    ASSERT_TRUE(u.ok()) << u.error();
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->username, "us%20er");
    EXPECT_EQ(u->password, "pw");
    EXPECT_EQ(*u->host, "allowed.test");
    EXPECT_EQ(*u->port, 8443);
    EXPECT_EQ(u->path, "/a/c");
    EXPECT_EQ(*u->query, "q=1");
    EXPECT_EQ(*u->fragment, "frag");
    EXPECT_FALSE(u->opaque_path);

    // No // follows the scheme, so there is no host and the rest is one opaque path.
    auto m = parse("mailto:someone@x.test");
    ASSERT_TRUE(m.ok());
    EXPECT_FALSE(m->host.has_value());
    EXPECT_TRUE(m->opaque_path);
    EXPECT_FALSE(m->query.has_value());
}

TEST(UrlParse, RefusesInvalidUtf8) { EXPECT_FALSE(parse("https://a.test/\xff").ok()); }

}  // namespace
