/*
 * Pins how the S3 and OSS uploads sign requests, build addresses and refuse bad settings, by
 * comparing fixed inputs with fixed texts. The SigV4 tests climb in steps: the hash and key
 * functions alone, then a signature assembled by hand from them, then sigv4_authorization as a
 * whole. Time is handed in as a value or a callable, so the same kMay1 gives the same signature on
 * each run. The target and refusal tests start from s3_payload, which the OSS test borrows too,
 * and override the fields they are about.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "upload/http_upload.h"
#include "upload/oss.h"
#include "upload/s3.h"
#include "upload/sigv4.h"

namespace quorvex::upload {
namespace {

constexpr std::time_t kMay1 = 1714555805;  // 2024-05-01T09:30:05Z
// The hex escape ends at P, which is no hex digit, so this is the single byte 0x89 followed by
// "PNG fake", 9 bytes in all.
const std::string kFakePng = "\x89PNG fake";

// The 10 is the length of "Signature=", so what comes back is the text after the mark up to the
// end. The mark has to be present and the signature has to be the last part of the header.
std::string signature_of(const std::string& authorization) {
    return authorization.substr(authorization.rfind("Signature=") + 10);
}

TEST(SigV4, Primitives) {
    EXPECT_EQ(sha256_hex(kFakePng), "075f8e3f22fcb592f1c27b086375ceeaacc767bd43a4583cffd38685d3a1d9bb");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The explicit length 4 is needed because the bytes begin with a NUL, which would otherwise
    // end the string at once. Low bytes keep their leading zero: 0x00 gives "00" and 0x0f gives
    // "0f".
    EXPECT_EQ(hex_lower(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
    // RFC 4231 case 6: a key longer than the block is hashed first.
    EXPECT_EQ(hex_lower(hmac_sha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    // The signing key comes back as raw bytes, hence hex_lower before the comparison. It is bound
    // to one day, region and service, so a change in any of the three gives another key.
    EXPECT_EQ(hex_lower(sigv4_signing_key("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215", "us-east-1", "iam")),
              "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

// Builds the request text by hand and uses only the hash and key functions, because this example
// signs a date and a storage class header that sigv4_authorization does not put in.
TEST(SigV4, PublishedPutObjectExample) {
    const std::string hash = sha256_hex("Welcome to Amazon S3.");
    // The order is method, path, query, header lines, blank line, header names, payload hash. The
    // query is empty but its line must stay, which is why two newlines follow the path. The header
    // lines and the list of names must be in the same sorted order.
    const std::string canonical =
        "PUT\n/test%24file.text\n\n"
        "date:Fri, 24 May 2013 00:00:00 GMT\n"
        "host:examplebucket.s3.amazonaws.com\n"
        "x-amz-content-sha256:" + hash + "\n"
        "x-amz-date:20130524T000000Z\n"
        "x-amz-storage-class:REDUCED_REDUNDANCY\n\n"
        "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class\n" + hash;
    // Only the hash of the canonical request goes in here. The scope 20130524/us-east-1/s3 must
    // agree with the arguments given to sigv4_signing_key below, or the signature belongs to
    // another key.
    const std::string to_sign =
        "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n" + sha256_hex(canonical);
    const std::string key =
        sigv4_signing_key("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "20130524", "us-east-1", "s3");
    EXPECT_EQ(hex_lower(hmac_sha256(key, to_sign)),
              "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
}

// The second and fourth rows differ only in region, and so do the third and fifth, yet their
// signatures differ: the region is part of what is signed. A port in the host is signed along with
// it.
TEST(SigV4, UploadVectors) {
    struct Case {
        std::string access, secret, region, host, uri, signature;
    } cases[] = {
        {"S3RVER", "S3RVER", "us-east-1", "127.0.0.1:4569", "/photos/quorvex/a%20b.png",
         "1938b8e26dc6c26a86c92a276d1ecbb253a9f8a85f3e8205ec41eec44f54319f"},
        {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1", "photos.s3.test:4569",
         "/quorvex/v%20h.png", "18a005422c724cfa0d44b4b8e3f15a185d4970e4651a2510b4ea485c219e85fd"},
        {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1", "r2.example.com",
         "/storage/photos/quorvex/a.png", "80c105de12edcdc4ee8213ef7c2848b929d351f8d1d45bfb1a77ed5737af10fa"},
        {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "auto", "photos.s3.test:4569",
         "/quorvex/v%20h.png", "fb6a4b9ff99407a4bff84c672bd3bdf15f46a3d19d12495d19d700010b7efb3a"},
        {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "auto", "r2.example.com",
         "/storage/photos/quorvex/a.png", "ccbe7ba73a64e864065be86bbe4fd2241310fa33be88c15ae244fb813b68e39c"},
    };
    for (const Case& c : cases) {
        // Filled by position: access key, secret, region, host, path, content type, payload hash.
        // All are texts, so swapped entries would still compile and show up only as a wrong
        // signature.
        SigV4Inputs in{c.access, c.secret, c.region, c.host, c.uri, "image/png", sha256_hex(kFakePng)};
        SigV4Signed s = sigv4_authorization(in, kMay1);
        // The full timestamp goes with the request, while the credential scope below carries only
        // its first eight characters, 20240501.
        EXPECT_EQ(s.request_date, "20240501T093005Z");
        EXPECT_EQ(s.authorization, "AWS4-HMAC-SHA256 Credential=" + c.access + "/20240501/" + c.region +
                                       "/s3/aws4_request, SignedHeaders=content-type;host;x-amz-content-sha256;"
                                       "x-amz-date, Signature=" + c.signature)
            << c.host << c.uri;
    }
}

// Blank and padded inputs must reach the signature unchanged, since trimming here would sign
// something other than what the caller passed in.
TEST(SigV4, CanonicalFormKeepsTextsAsGiven) {
    SigV4Inputs in{" AK ", "   ", "eu-west-1", "h", "/a", "", sha256_hex("")};
    SigV4Signed s = sigv4_authorization(in, kMay1);
    // An empty content type still gets its line "content-type:" and its place among the signed
    // header names, so the set of signed headers does not depend on the payload.
    EXPECT_EQ(s.canonical_request,
              "PUT\n/a\n\ncontent-type:\nhost:h\nx-amz-content-sha256:" + in.payload_hash +
                  "\nx-amz-date:20240501T093005Z\n\ncontent-type;host;x-amz-content-sha256;x-amz-date\n" +
                  in.payload_hash);
    EXPECT_EQ(s.string_to_sign, "AWS4-HMAC-SHA256\n20240501T093005Z\n20240501/eu-west-1/s3/aws4_request\n" +
                                    sha256_hex(s.canonical_request));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The access key keeps both spaces, giving "Credential= AK /".
    EXPECT_EQ(s.authorization.rfind("AWS4-HMAC-SHA256 Credential= AK /20240501/eu-west-1/", 0), 0u);
    // The secret takes part as given: spaces are not trimmed away.
    in.secret = "";
    EXPECT_NE(signature_of(sigv4_authorization(in, kMay1).authorization), signature_of(s.authorization));
}

// A payload that s3_target accepts when the endpoint is valid. The region stays unset, and the
// region test counts on that to see the defaults.
NativeUploadPayload s3_payload(std::string endpoint, bool path_style = true) {
    NativeUploadPayload p;
    p.endpoint = std::move(endpoint);
    p.bucket = "photos";
    p.accessKey = "AK";
    p.secret = "SK";
    p.pathStyle = path_style;
    p.mimeType = "image/png";
    p.data.push_back(1);
    return p;
}

// In each row the address is the scheme, host_value and uri joined together. Host and path are
// both signed, so they must match what is sent: a default port (443 for https, 80 for http) is
// dropped from address and host alike, while 9000 stays in both.
TEST(S3Target, Addressing) {
    struct Case {
        std::string endpoint;
        bool path_style;
        std::string bucket, label;
        // Overrides path_style: the last row asks for a virtual host, yet the bucket stays in the
        // path.
        bool forced;
        std::string address, host_value, uri;
    } cases[] = {
        {"s3.example.com", true, "photos", "S3", false, "https://s3.example.com/photos/quorvex/a%20b.png",
         "s3.example.com", "/photos/quorvex/a%20b.png"},
        {"https://s3.example.com:443", true, "photos", "S3", false,
         "https://s3.example.com/photos/quorvex/a%20b.png", "s3.example.com", "/photos/quorvex/a%20b.png"},
        {"https://s3.example.com:9000", true, "photos", "S3", false,
         "https://s3.example.com:9000/photos/quorvex/a%20b.png", "s3.example.com:9000",
         "/photos/quorvex/a%20b.png"},
        {"http://127.0.0.1:80/", true, "/photos/", "S3", false, "http://127.0.0.1/photos/quorvex/a%20b.png",
         "127.0.0.1", "/photos/quorvex/a%20b.png"},
        {"http://h:9000/storage/", true, "photos", "S3", false,
         "http://h:9000/storage/photos/quorvex/a%20b.png", "h:9000", "/storage/photos/quorvex/a%20b.png"},
        {"http://h:9000/storage/", false, "photos", "S3", false,
         "http://photos.h:9000/storage/quorvex/a%20b.png", "photos.h:9000", "/storage/quorvex/a%20b.png"},
        // Virtual hosts always get the bucket in front, even when it is there already.
        {"https://photos.h", false, "/photos/", "S3", false, "https://photos.photos.h/quorvex/a%20b.png",
         "photos.photos.h", "/quorvex/a%20b.png"},
        {"https://h", false, "photos", "R2", true, "https://h/photos/quorvex/a%20b.png", "h",
         "/photos/quorvex/a%20b.png"},
    };
    for (const Case& c : cases) {
        auto p = s3_payload(c.endpoint, c.path_style);
        // Slashes around the bucket are stripped, so "/photos/" and "photos" lead to the same
        // path.
        p.bucket = c.bucket;
        auto t = s3_target(p, "quorvex/a b.png", c.label, c.forced);
        ASSERT_TRUE(t.ok()) << c.endpoint << " " << t.error();
        EXPECT_EQ(t->address, c.address) << c.endpoint;
        EXPECT_EQ(t->host_value, c.host_value) << c.endpoint;
        EXPECT_EQ(t->uri, c.uri) << c.endpoint;
    }
}

// With no region given, the label picks the default: us-east-1 for S3, auto for R2. A given region
// wins for R2 too, after its outer spaces are cut.
TEST(S3Target, RegionDefaultsPerLabel) {
    auto p = s3_payload("h");
    EXPECT_EQ(s3_target(p, "a.png", "S3", false)->region, "us-east-1");
    EXPECT_EQ(s3_target(p, "a.png", "R2", true)->region, "auto");
    p.region = "  eu-central-1 ";
    EXPECT_EQ(s3_target(p, "a.png", "R2", true)->region, "eu-central-1");
}

TEST(S3Target, RefusalsBeforeAnyRequest) {
    struct Case {
        std::string bucket, access, secret, endpoint, label, want;
    } cases[] = {
        {"  ", "AK", "SK", "h", "S3", "S3 需要 Bucket、Access Key ID 和 Secret Access Key"},
        {"b", " ", "SK", "h", "R2", "R2 需要 Bucket、Access Key ID 和 Secret Access Key"},
        {"b", "AK", "", "h", "S3", "S3 需要 Bucket、Access Key ID 和 Secret Access Key"},
        {"b", "AK", "SK", "file:///x", "S3", "S3 服务地址缺少主机名"},
        {"b", "AK", "SK", "file:///x", "R2", "R2 服务地址缺少主机名"},
        {"b", "AK", "SK", "   ", "S3", "请填写服务地址"},
        {"b", "AK", "SK", "http://exa mple", "S3", "服务地址无效："},
    };
    for (const Case& c : cases) {
        auto p = s3_payload(c.endpoint);
        p.bucket = c.bucket;
        p.accessKey = c.access;
        p.secret = c.secret;
        auto t = s3_target(p, "a.png", c.label, c.label == "R2");
        ASSERT_FALSE(t.ok()) << c.endpoint;
        // Only the start is compared, because the message for an unparsable address goes on with
        // the parser's own detail.
        EXPECT_EQ(t.error().rfind(c.want, 0), 0u) << t.error();
        // The same refusals come out of the whole upload, which then sends nothing.
        auto u = upload_s3(p, "a.png", c.label, c.label == "R2", [] { return kMay1; });
        ASSERT_FALSE(u.ok());
        EXPECT_EQ(u.error(), t.error());
    }
    // A secret made of spaces is accepted although an access key of one space is refused: the
    // secret is checked for emptiness only, in line with signing it untrimmed.
    auto p = s3_payload("h");
    p.secret = "   ";
    EXPECT_TRUE(s3_target(p, "a.png", "S3", false).ok());
}

TEST(Oss, SignatureAndDate) {
    EXPECT_EQ(rfc1123_date(kMay1), "Wed, 01 May 2024 09:30:05 GMT");
    EXPECT_EQ(rfc1123_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    // The last second of a leap day in a year divisible by 400, where a wrong century rule would
    // already say 1 March.
    EXPECT_EQ(rfc1123_date(951782400 + 86399), "Tue, 29 Feb 2000 23:59:59 GMT");
    // The key enters the OSS text unencoded, with its space, unlike the S3 path where the same
    // space is %20.
    const std::string to_sign = oss_string_to_sign("image/png", rfc1123_date(kMay1), "photos", "quorvex/a b.png");
    EXPECT_EQ(to_sign, "PUT\n\nimage/png\nWed, 01 May 2024 09:30:05 GMT\n/photos/quorvex/a b.png");
    EXPECT_EQ(oss_signature("secret", to_sign), "nz3Ja9v9b5NRNqEgBArDHD7u7eV=");
    // An empty content type keeps its own line, just like the empty line for the content hash
    // before it, so three newlines stand between PUT and the date.
    EXPECT_EQ(oss_string_to_sign("", "D", "b", "k"), "PUT\n\n\nD\n/b/k");
}

// Calls upload_oss directly, so each row must be turned away before a connection is tried. No row
// has an unparsable address, which is why the whole message can be compared.
TEST(Oss, RefusalsBeforeAnyRequest) {
    struct Case {
        std::string bucket, access, secret, endpoint, want;
    } cases[] = {
        {"  ", "ak", "s", "h", "OSS 需要 Bucket、Access Key ID 和 Access Key Secret"},
        {"b", "  ", "s", "h", "OSS 需要 Bucket、Access Key ID 和 Access Key Secret"},
        {"b", "ak", "", "h", "OSS 需要 Bucket、Access Key ID 和 Access Key Secret"},
        {"b", "ak", "s", "file:///x", "OSS 服务地址缺少主机名"},
        {"b", "ak", "s", " ", "请填写服务地址"},
    };
    for (const Case& c : cases) {
        auto p = s3_payload(c.endpoint);
        p.bucket = c.bucket;
        p.accessKey = c.access;
        p.secret = c.secret;
        auto u = upload_oss(p, "a.png", [] { return kMay1; });
        ASSERT_FALSE(u.ok());
        EXPECT_EQ(u.error(), c.want);
    }
}

// The text is the status, its standard reason, a space and at most 180 characters of the body. The
// space stays even when the body is empty.
TEST(QuotedFailure, CountsCharactersNeverBytes) {
    auto quoted = [](long status, std::string body) { return quoted_failure(HttpAnswer{status, std::move(body)}); };
    EXPECT_EQ(quoted(403, ""), "HTTP 403 Forbidden ");
    EXPECT_EQ(quoted(500, std::string(500, 'x')), "HTTP 500 Internal Server Error " + std::string(180, 'x'));
    std::string e200;
    // Each é takes two bytes in UTF-8, so a limit counted in bytes would stop after 90 of them
    // instead of 180.
    for (int i = 0; i < 200; ++i) e200 += "é";
    std::string e180;
    for (int i = 0; i < 180; ++i) e180 += "é";
    EXPECT_EQ(quoted(403, e200), "HTTP 403 Forbidden " + e180);
    // Bad bytes become U+FFFD, one character each; a cut at the end never splits one.
    EXPECT_EQ(quoted(418, "a\xff" "b"), "HTTP 418 I'm a teapot a\xEF\xBF\xBD" "b");
    // The four-byte character is number 180 and is kept whole, giving 183 bytes of body; the z
    // after it is number 181 and is dropped.
    std::string four(179, 'x');
    four += "\xF0\x9F\x98\x80z";
    EXPECT_EQ(quoted(404, four), "HTTP 404 Not Found " + std::string(179, 'x') + "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace quorvex::upload
