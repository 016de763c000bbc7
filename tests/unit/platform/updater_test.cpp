/*
 * Checks the steps that decide whether an update is offered and accepted, with fixed texts and no
 * network. A manifest is read against the running version and yields an address and a signature,
 * or nothing when it is not newer. The signature must verify against the public key, which returns
 * its trusted comment, and that comment is then compared with the offered version. Version order,
 * the checks made when the updater is built and the parsing of a content length are tested on
 * their own.
 */
#include "platform/updater.h"

#include <gtest/gtest.h>

#include "common/base64.h"

namespace quorvex::platform {
namespace {

// Made with minisign 0.11 (-G -W; -S with -t "file:m.bin"; -l for the legacy one).
const std::string kMessage = "hello update\n";
const std::string kPub =
    "untrusted comment: minisign public key 74DB6A27A32623A\n"
    "RWQ6YjJ6orZNB5UEqTBJU9o49Zl5d8gPhGfuTQpFoIGxaAWITxgQOYOG\n";
const std::string kOtherPub =
    "untrusted comment: minisign public key B02C3F928220CE19\n"
    "RWQZziCCkj8ssNuEhVH2+7pdd8Bv255s4373n3v1rCgsalm4itT0OuED\n";
const std::string kEdSig =
    "untrusted comment: signature from minisign secret key\n"
    "RUQ6YjJ6orZNB7SI+al39JhAdJQcg4NkCRasz1ObzmTbMLRj1X2DFggMDjr9lMiJF35X5AceEp/Yt84cT+HzqRnijIHvBySitw4=\n"
    "trusted comment: file:m.bin\n"
    "EMGTHgQN0c0tn4PYYhYxy7EfwKghH/2t7FyHjDAMJ90I4ZbmwSWlReS2aYFTbuF1qpRJPsMzdRCPzzfD5UYXAQ==\n";
const std::string kLegacySig =
    "untrusted comment: signature from minisign secret key\n"
    "RWQ6YjJ6orZNB1JGA1ErUU6wFQMIUvqKKvP+92arqHNpinCFmDUdi3w9PmOpJnV5xmfFBUndGUchiobiRmlfUP+LM5alX9CFxg8=\n"
    "trusted comment: file:m.bin\n"
    "Fg1qpEra0NS/Usew5w9m0E8OGiwrxzW0vle41zDUFLrBY7MFiuafycUBCETqraTb6hyUrlvpQhzaMpmHOFcbCg==\n";
const std::string kOtherSig =
    "untrusted comment: signature from minisign secret key\n"
    "RUQZziCCkj8ssKOZHgKO8F3FUoluAZ6EinZextF1d0WVaM3vCNVmbSIWsKoCAfFj6KD8FZh7JKcHDNIVjXtVSufNqubHvJGcSgM=\n"
    "trusted comment: file:m.bin\n"
    "sPpfeWaA8XwFaZ33L2SyDzMML2tSJ+u7THpI5r0VH/3EBSYrQsr+GduuVjCSAV+H9UMLWa4kea/NzbH4BnpYCw==\n";

// For key texts that must parse. The check is an EXPECT because an ASSERT returns without a value
// and cannot stand in a function that returns one.
MinisignPublicKey key(const std::string& text) {
    auto k = parse_minisign_public_key(text);
    EXPECT_TRUE(k.ok()) << k.error();
    return *k;
}

TEST(Minisign, VerifiesBothAlgorithms) {
    for (const auto* sig : {&kEdSig, &kLegacySig}) {
        auto r = verify_minisign(key(kPub), *sig, kMessage);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, "file:m.bin");  // the trusted comment, for the version check
    }
}

TEST(Minisign, SignedVersionMustMatchTheOffer) {
    struct Case {
        const char* comment;
        const char* offered;
        const char* error;  // nullptr: passes
    } cases[] = {
        {"version:9.9.9", "9.9.9", nullptr},
        {"timestamp:1765000000\tfile:quorvex\tversion:9.9.9", "9.9.9", nullptr},
        {"version:1.0.0", "9.9.9", "The update signature is for version 1.0.0, not 9.9.9."},
        {"file:q version:9.9.9-rc.1", "9.9.9", "The update signature is for version 9.9.9-rc.1, not 9.9.9."},
        {"version:", "9.9.9", "The update signature is for version , not 9.9.9."},
        {"version:9.9.9 version:1.0.0", "9.9.9", "The update signature is for version 1.0.0, not 9.9.9."},
        // Without the field the comment says nothing about the version.
        {"timestamp:1765000000\tfile:other-name.bin\thashed", "9.9.9", nullptr},
        {"", "9.9.9", nullptr},
        {"myversion:1.0.0", "9.9.9", nullptr},
    };
    // Fields in the comment are separated by tabs or spaces, and a field must begin with
    // "version:", so "myversion:1.0.0" says nothing about the version. A first field that matches
    // does not excuse a second one that differs, and an empty version is a mismatch, not a missing
    // field.
    for (const auto& c : cases) {
        auto r = check_signed_version(c.comment, c.offered);
        if (c.error == nullptr) {
            EXPECT_TRUE(r.ok()) << c.comment << ": " << r.error();
        } else {
            ASSERT_FALSE(r.ok()) << c.comment;
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(Minisign, RefusesTamperedData) {
    for (const auto* sig : {&kEdSig, &kLegacySig}) {
        // Differs from the signed message only in the case of one letter.
        auto r = verify_minisign(key(kPub), *sig, "hello updatE\n");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "The update signature is invalid.");
    }
}

TEST(Minisign, OtherKeyIdIsNamed) {
    // A signature carries the id of the key that made it, so a foreign key can be told from
    // damaged data and gets an error text of its own.
    auto r = verify_minisign(key(kPub), kOtherSig, kMessage);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "The update was signed with a different key.");
}

TEST(Minisign, BrokenSignatureTexts) {
    std::string changed_comment = kEdSig;
    // The replacement has the same length, so only the comment's text changes. The signature over
    // the message still holds; the one on the last line, which covers the comment, must catch
    // this.
    changed_comment.replace(changed_comment.find("file:m.bin"), 10, "file:x.bin");
    std::string no_prefix = kEdSig;
    // The search includes the newline because "untrusted comment: " contains the same words; the +
    // 1 then leaves that newline in place. 17 is the length of "trusted comment: ".
    no_prefix.replace(no_prefix.find("\ntrusted comment: ") + 1, 17, "trusted_comment:");
    // The text ends in a newline at size - 1, so the search starts at size - 2 and finds the one
    // before it. Keeping the text up to there drops the fourth line.
    std::string three_lines = kEdSig.substr(0, kEdSig.rfind('\n', kEdSig.size() - 2) + 1);
    std::string crlf;
    for (char c : kEdSig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const auto& text : {changed_comment, no_prefix, three_lines, std::string("garbage")}) {
        auto r = verify_minisign(key(kPub), text, kMessage);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error(), "The update signature is invalid.");
    }
    // CR LF line ends are accepted; only the line breaks differ from the valid text.
    EXPECT_TRUE(verify_minisign(key(kPub), crlf, kMessage).ok());
}

TEST(Minisign, PublicKeyForms) {
    EXPECT_TRUE(parse_minisign_public_key(kPub).ok());
    // Takes off the last four base64 characters and the newline, then puts the newline back. What
    // is left is still whole groups of four, 52 characters instead of 56, but three bytes too
    // short for a key.
    std::string short_key = kPub.substr(0, kPub.size() - 5) + "\n";
    // The key line without its comment line is refused, and so is a signature text given as a key.
    for (const auto& text : {std::string(""), kPub.substr(kPub.find('\n') + 1), short_key,
                             kEdSig}) {
        EXPECT_FALSE(parse_minisign_public_key(text).ok()) << text;
    }
}

TEST(UpdaterBuild, KeyAndEndpointChecks) {
    auto pub = base64::encode(kPub);
    // The updater takes the whole two-line key text in a second layer of base64. The text has 55 +
    // 57 = 112 bytes, which makes 38 groups of four characters.
    EXPECT_EQ(pub.size(), 152u);
    EXPECT_TRUE(Updater::build({"https://u.test/latest.json"}, pub, "2.2.4").ok());
    auto bad_key = Updater::build({"https://u.test/latest.json"}, "QUJD", "2.2.4");
    ASSERT_FALSE(bad_key.ok());
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // detail after it open.
    EXPECT_EQ(bad_key.error().rfind("Invalid updater public key: ", 0), 0u) << bad_key.error();
    auto plain = Updater::build({"http://u.test/latest.json"}, pub, "2.2.4");
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error(), "The update endpoint must use HTTPS.");
}

TEST(SemVer, Precedence) {
    // Each is lower than the next.
    const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1",
                             "1.2.0", "1.10.0", "2.2.4", "10.0.0"};
    // Numeric parts must be compared as numbers: as text, "beta.11" would come before "beta.2" and
    // "1.10.0" before "1.2.0".
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto a = parse_semver(ordered[i]);
        auto b = parse_semver(ordered[i + 1]);
        ASSERT_TRUE(a.ok() && b.ok()) << ordered[i];
        EXPECT_LT(compare_semver(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
        // Asked in both directions, so a comparison that gives the same sign whatever the order
        // fails.
        EXPECT_GT(compare_semver(*b, *a), 0) << ordered[i + 1] << " > " << ordered[i];
    }
    // Build metadata after the plus sign takes no part in the order.
    EXPECT_EQ(compare_semver(*parse_semver("1.0.0+build.1"), *parse_semver("1.0.0+other")), 0);
    for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "v1.0.0",
                            "1.0.0-a..b", "1.a.0", "99999999999999999999.0.0", " 1.0.0"})
        EXPECT_FALSE(parse_semver(bad).ok()) << bad;
}

TEST(Manifest, Reader) {
    const std::string entry = R"("platforms":{"linux-x86_64":{"url":"https://d.test/new.bin","signature":"c2ln"}})";
    // The result has two layers: an error for a manifest that cannot be used, and an optional that
    // is empty when there is nothing newer to offer.
    auto r = read_update_manifest(R"({"version":"9.9.9","notes":"n","pub_date":"d",)" + entry + "}", "2.2.4");
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->version, "9.9.9");
    EXPECT_EQ((*r)->url, "https://d.test/new.bin");
    EXPECT_EQ((*r)->signature, "c2ln");

    for (const char* v : {"2.2.4", "2.2.3", "2.2.4-rc.1"}) {
        // An equal or lower version is a success without an offer. 2.2.4-rc.1 belongs here because
        // a pre-release ranks below its release.
        auto same = read_update_manifest(std::string(R"({"version":")") + v + "\"," + entry + "}", "2.2.4");
        ASSERT_TRUE(same.ok()) << same.error();
        EXPECT_FALSE(same->has_value()) << v;
    }

    struct Case {
        std::string text, error_prefix;
    } cases[] = {
        {"{", "Invalid update manifest: "},
        {R"({"platforms":{}})", "Invalid update manifest: "},
        {R"({"version":"9.9.9","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
         "The update manifest has no entry for linux-x86_64."},
        {R"({"version":"9.9","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
         "Invalid version in the update manifest: 9.9"},
        {R"({"version":"9.9.9","platforms":{"linux-x86_64":{"url":"u"}}})", "Invalid update manifest: "},
    };
    for (const auto& c : cases) {
        auto bad = read_update_manifest(c.text, "2.2.4");
        ASSERT_FALSE(bad.ok()) << c.text;
        EXPECT_EQ(bad.error().rfind(c.error_prefix, 0), 0u) << bad.error();
    }
}

TEST(ContentLength, Forms) {
    // One leading plus sign is accepted. A second sign, a minus, a trailing space or a number too
    // large for the type gives no value, not a shortened one.
    EXPECT_EQ(parse_content_length("4194304"), 4194304u);
    EXPECT_EQ(parse_content_length("+12"), 12u);
    EXPECT_EQ(parse_content_length("0"), 0u);
    for (const char* bad : {"", "+", "-1", "12 ", "1e3", "0x10", "++1", "99999999999999999999999"})
        EXPECT_FALSE(parse_content_length(bad).has_value()) << bad;
}

}  // namespace
}  // namespace quorvex::platform
