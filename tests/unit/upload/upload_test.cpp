/*
 * Checks an upload from its JSON payload to the returned link, with no network involved.
 * run_upload takes its provider table as an argument, so fake_table can stand in for the clients
 * and record the key that reaches them in a Seen shared by reference. The remaining tests take the
 * pieces singly: reading the payload, writing the result, encoding keys, choosing the public link
 * and normalising addresses.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "upload/endpoint.h"
#include "upload/links.h"
#include "upload/payload.h"
#include "upload/run_upload.h"

namespace quorvex::upload {
namespace {

// The call count tells a refusal made before dispatch from one made by a provider.
struct Seen {
    int calls = 0;
    std::string key;
};

// The table keeps a reference to seen, so seen must outlive it.
ProviderTable fake_table(Seen& seen) {
    ProviderTable t;
    t["fake"] = [&seen](const NativeUploadPayload&, const std::string& key) -> Result<std::string> {
        ++seen.calls;
        seen.key = key;
        // The link is derived from the key, so a test can see that the url comes from the provider
        // and was built with the same key as remotePath.
        return std::string("link:") + key;
    };
    t["broken"] = [](const NativeUploadPayload&, const std::string&) -> Result<std::string> {
        return err("provider text");
    };
    return t;
}

// One byte of data is enough to pass the check for an empty image.
NativeUploadPayload payload(std::string provider, std::string remote, std::string name) {
    NativeUploadPayload p;
    p.provider = std::move(provider);
    p.remotePath = std::move(remote);
    p.fileName = std::move(name);
    p.data.push_back(1);
    return p;
}

// The first row splits at slashes into " photos ", " .", "2024", "", ".." and "x ". Each part is
// trimmed, and empty, "." and ".." parts are dropped rather than resolved, so 2024 survives the
// ".." and the result is photos/2024/x. A file name keeps its spaces, and characters such as ":"
// and "?" become dashes. A tab turns into a dash too and passes, while a name of spaces is
// refused. Provider names must match exactly, in case and spacing.
TEST(RunUpload, ChecksKeysAndDispatchTable) {
    struct Case {
        std::string provider, remote, name;
        bool empty_data;
        std::string expect;  // "ok:<key>" or the error text
    } cases[] = {
        {"fake", " photos / ./2024//../x ", "a.png", false, "ok:photos/2024/x/a.png"},
        {"fake", "", "a.png", false, "ok:a.png"},
        {"fake", "/", "a.png", false, "ok:a.png"},
        {"fake", "..", "a.png", false, "ok:a.png"},
        {"fake", "d", " a.png", false, "ok:d/ a.png"},
        {"fake", "a:b", "a:b?.png", false, "ok:a-b/a-b-.png"},
        {"x", "", "a.png", true, "图片内容为空"},
        {"x", "", "   ", false, "图片文件名为空"},
        {"fake", "", "\t", false, "ok:-"},
        {"S3", "", "a.png", false, "不支持的上传服务"},
        {" fake", "", "a.png", false, "不支持的上传服务"},
        {"broken", "", "a.png", false, "provider text"},
    };
    for (const Case& c : cases) {
        Seen seen;
        auto p = payload(c.provider, c.remote, c.name);
        // These rows name the unknown provider "x" and still expect the complaint about the image,
        // so the content checks come before the provider lookup.
        if (c.empty_data) p.data.clear();
        auto r = run_upload(p, fake_table(seen));
        if (c.expect.rfind("ok:", 0) == 0) {
            ASSERT_TRUE(r.ok()) << c.remote << " " << r.error();
            EXPECT_EQ(r->remotePath, c.expect.substr(3));
            EXPECT_EQ(r->url, "link:" + c.expect.substr(3));
            EXPECT_EQ(seen.calls, 1);
        } else {
            ASSERT_FALSE(r.ok()) << c.provider;
            EXPECT_EQ(r.error(), c.expect);
        }
    }
}

TEST(RunUpload, SizeLimitIsInclusive) {
    Seen seen;
    auto p = payload("fake", "", "a.png");
    // Exactly the limit is accepted and one byte more is refused. The test really allocates that
    // many bytes.
    p.data.resize(kMaxImageBytes);
    EXPECT_TRUE(run_upload(p, fake_table(seen)).ok());
    EXPECT_EQ(seen.calls, 1);
    p.data.push_back(0);
    auto r = run_upload(p, fake_table(seen));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "单张图片不能超过 512 MB");
    // Still 1: the oversized image never reached the provider.
    EXPECT_EQ(seen.calls, 1);
}

TEST(RunUpload, EveryProviderHasItsClient) {
    for (std::string name : {"s3", "r2", "oss", "ftp", "sftp", "webdav"}) EXPECT_EQ(providers().count(name), 1u) << name;
    // The size check also catches a provider added to the table but not to the list above.
    EXPECT_EQ(providers().size(), 6u);
}

TEST(Payload, ReadsObjectAndArrayForms) {
    // Has no outer braces, so a case can append a field or replace a value before closing the
    // object. pathStyle is left out on purpose to show that a missing value, like null, reads as
    // true.
    const std::string fields =
        R"("provider":"webdav","endpoint":"e","bucket":"b","region":"r","accessKey":"k","username":"u",)"
        R"("port":65535,"remotePath":"p","publicBaseUrl":"","keyPath":"","secret":"s","fileName":"f",)"
        R"("mimeType":"m","data":[0,255,7])";
    auto a = json::read<NativeUploadPayload>("{" + fields + "}");
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_TRUE(a->pathStyle);
    EXPECT_EQ(a->port, 65535);
    EXPECT_EQ(a->data, (std::vector<std::uint8_t>{0, 255, 7}));
    auto n = json::read<NativeUploadPayload>("{" + fields + R"(,"pathStyle":null})");
    ASSERT_TRUE(n.ok());
    EXPECT_TRUE(n->pathStyle);
    // The array form has no names, so the order of the entries alone decides: pathStyle is the
    // eleventh of fifteen, between keyPath and secret.
    auto f = json::read<NativeUploadPayload>(R"(["s3","e","b","r","k","u",0,"p","","",false,"s","f","m",[1]])");
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_FALSE(f->pathStyle);
    EXPECT_EQ(f->provider, "s3");

    // The numbers sit one past the edge: 65536 for the port and 256 for a byte. Each replacement
    // works on a copy of fields, and its length, 5 or 9, must equal that of the text it replaces.
    struct Bad {
        std::string text, message;
    } bad[] = {
        {"{" + fields + R"(,"bucket":"x"})", "duplicate field `bucket`"},
        {R"({"provider":"x"})", "missing field `endpoint`"},
        {"{" + std::string(fields).replace(fields.find("65535"), 5, "65536") + "}", "u16"},
        {"{" + std::string(fields).replace(fields.find("[0,255,7]"), 9, "[256]") + "}", "expected u8"},
        {"{" + std::string(fields).replace(fields.find("[0,255,7]"), 9, "\"aGk=\"") + "}", "expected a sequence"},
        {"{" + std::string(fields).replace(fields.find("[0,255,7]"), 9, "[1.5]") + "}", "u8"},
        {"\"x\"", "struct NativeUploadPayload"},
    };
    for (const Bad& b : bad) {
        auto r = json::read<NativeUploadPayload>(b.text);
        ASSERT_FALSE(r.ok()) << b.text;
        // Only a fragment is looked for, so the reader may put other text around it.
        EXPECT_NE(r.error().find(b.message), std::string::npos) << r.error();
    }
}

// Bytes beyond the kept count are still validated: with three kept, the 300 in fifth place fails
// the read although it would have been dropped.
TEST(Payload, BytesPastTheKeptCountAreCheckedAndDropped) {
    std::vector<std::uint8_t> out;
    auto raw = json::Raw::parse("[1, 2, 3, 4, 5]");
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE(json::read_bytes_keeping(*raw, 3, out).ok());
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3}));
    raw = json::Raw::parse("[1, 2, 3, 4, 300]");
    ASSERT_TRUE(raw.ok());
    auto r = json::read_bytes_keeping(*raw, 3, out);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("expected u8"), std::string::npos) << r.error();
}

TEST(Result, WritesUrlThenRemotePath) {
    // The url is already percent-encoded, while remotePath stays plain, with its space.
    EXPECT_EQ(to_json_text({"http://h/a%20b", "a b"}), R"({"url":"http://h/a%20b","remotePath":"a b"})");
}

// Each part between slashes is encoded on its own and empty parts vanish. Non-ASCII text is
// encoded byte by byte, so ü becomes %C3%BC. The percent sign is encoded as well, so a key must
// pass through only once: a second pass would turn "100%25" into "100%2525".
TEST(Links, EncodeKeyPath) {
    std::pair<std::string, std::string> cases[] = {
        {"a//b c/ü.png", "a/b%20c/%C3%BC.png"},
        {"/", ""},
        {"", ""},
        {"/x/", "x"},
        {"AZaz09-._~!*'()", "AZaz09-._~%21%2A%27%28%29"},
        {"100%", "100%25"},
    };
    for (const auto& [key, want] : cases) EXPECT_EQ(encode_key_path(key), want) << key;
}

// The base loses its outer spaces and trailing slashes before the encoded key is joined with a
// single slash. With a blank base the fallback comes back untouched, trailing slash included.
TEST(Links, PublicLink) {
    EXPECT_EQ(public_link("  https://cdn.example.com//  ", "a/b c.png", "fb"), "https://cdn.example.com/a/b%20c.png");
    EXPECT_EQ(public_link("   ", "a.png", "http://h/x/a.png"), "http://h/x/a.png");
    EXPECT_EQ(public_link("", "a.png", "fallback as is/"), "fallback as is/");
}

// The given scheme is used only when the text has none, and in "h:2100/up" the part before the
// colon is taken as a host, not a scheme. Hosts are lowercased for https but kept as written for
// sftp. Likewise default ports 443 and 21 disappear for https and ftp, while an explicit 22 stays
// for sftp.
TEST(Endpoint, Normalize) {
    auto blank = normalize_endpoint("   ", "https");
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(blank.error(), "请填写服务地址");
    auto bad = normalize_endpoint("http://exa mple.com", "https");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().rfind("服务地址无效：", 0), 0u) << bad.error();

    struct Case {
        std::string text, scheme, want_scheme, host;
        std::optional<std::uint16_t> port;
        std::string path, username;
    } cases[] = {
        {"Example.COM", "https", "https", "example.com", std::nullopt, "/", ""},
        {" sftp://Example.COM:22/a b ", "sftp", "sftp", "Example.COM", 22, "/a%20b", ""},
        {"ftp://h:21/base", "ftp", "ftp", "h", std::nullopt, "/base", ""},
        {"ftp://h:2100/base", "ftp", "ftp", "h", 2100, "/base", ""},
        {"https://H:443/x", "https", "https", "h", std::nullopt, "/x", ""},
        {"http://h:9000", "https", "http", "h", 9000, "/", ""},
        {"file:///x", "https", "file", "", std::nullopt, "/x", ""},
        {"sftp://root@127.0.0.1:2222/srv/up", "sftp", "sftp", "127.0.0.1", 2222, "/srv/up", "root"},
        {"h:2100/up", "ftp", "ftp", "h", 2100, "/up", ""},
    };
    for (const Case& c : cases) {
        auto u = normalize_endpoint(c.text, c.scheme);
        ASSERT_TRUE(u.ok()) << c.text << " " << u.error();
        EXPECT_EQ(u->scheme, c.want_scheme) << c.text;
        EXPECT_EQ(u->host.value_or(""), c.host) << c.text;
        EXPECT_EQ(u->port, c.port) << c.text;
        EXPECT_EQ(u->path, c.path) << c.text;
        EXPECT_EQ(u->username, c.username) << c.text;
    }
}

}  // namespace
}  // namespace quorvex::upload
