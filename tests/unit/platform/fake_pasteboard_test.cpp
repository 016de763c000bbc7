/*
 * Tests the fake clipboard through the same Pasteboard interface the application uses. Content
 * arrives in two ways: by the application's own writes, or by JSON control lines that play another
 * program's copy. Either way the old content is replaced and the change count goes up by one, and
 * the read calls then show the result. Own writes are also logged, including failed ones. Reads
 * and writes can be made to fail separately, or the whole clipboard can be made unavailable.
 */
#include "platform/fake/pasteboard_fake.h"

#include <gtest/gtest.h>

#include "common/base64.h"
#include "support/fake_harness.h"

namespace quorvex::platform::fake {
namespace {

struct Harness : FakeHarness {
    Pasteboard& board() { return app.platform.get<Pasteboard>(); }
    // For looking at state the interface does not show. The cast to a reference throws if the
    // harness holds some other Pasteboard.
    FakePasteboard& fake_board() { return dynamic_cast<FakePasteboard&>(board()); }
};

TEST(FakePasteboard, WritesKeepTheirEntriesInOrderAndRaiseTheCount) {
    Harness h;
    // Counts are compared with this starting value, so the tests do not depend on where the
    // counter begins.
    const auto before = *h.board().change_count();
    // The length 5 is needed because the bytes hold a zero, at which a string built from the bare
    // literal would stop.
    ASSERT_TRUE(h.board().write({{"image/png", std::string("\x89PNG\0", 5)}, {"com.quorvex.image-result", "{}"}}).ok());
    auto s = h.fake_board().state();
    ASSERT_EQ(s.entries.size(), 2u);
    EXPECT_EQ(s.entries[0].target, "image/png");
    EXPECT_EQ(s.entries[0].bytes, std::string("\x89PNG\0", 5));
    EXPECT_EQ(s.entries[1].target, "com.quorvex.image-result");
    EXPECT_EQ(*h.board().change_count(), before + 1);
    // After its own write the application sees itself as the owner.
    EXPECT_EQ(h.board().owner()->value().name, "quorvex-dispatch");
    EXPECT_EQ(*h.board().targets(), (std::vector<std::string>{"image/png", "com.quorvex.image-result"}));

    ASSERT_TRUE(h.board().write_text("你好").ok());
    EXPECT_EQ(*h.board().targets(), (std::vector<std::string>{"text/plain;charset=utf-8"}));
    EXPECT_EQ(h.board().contents("text/plain;charset=utf-8")->value(), "你好");
    // A write replaces everything, so the image from the first one is gone. A missing target is a
    // successful read with no value, not an error.
    EXPECT_FALSE(h.board().contents("image/png")->has_value());
    EXPECT_EQ(*h.board().change_count(), before + 2);
    EXPECT_EQ(h.fake.log_entries(),
              (std::vector<std::string>{"clipboard write image/png com.quorvex.image-result", "clipboard text"}));
}

TEST(FakePasteboard, AnotherApplicationsCopyComesBackThroughTheReads) {
    Harness h;
    const auto before = *h.board().change_count();
    // AAEC decodes to the bytes 0, 1, 2. The pixel data decodes to the bytes 1 to 8, which is what
    // 2 by 1 pixels at four bytes each need.
    ASSERT_TRUE(h.control(R"({"fake":"pasteboard","targets":{"image/png":{"base64":"AAEC"},
        "text/uri-list":{"text":"file:///tmp/a.png\r\n"}},"owner":{"exe":"/usr/bin/xclip","name":"xclip"},
        "pixels":{"width":2,"height":1,"base64":"AQIDBAUGBwg="}})")
                    .ok());
    EXPECT_EQ(*h.board().change_count(), before + 1);
    EXPECT_EQ(*h.board().targets(), (std::vector<std::string>{"image/png", "text/uri-list"}));
    EXPECT_EQ(h.board().contents("image/png")->value(), std::string("\0\1\2", 3));
    EXPECT_EQ(h.board().contents("text/uri-list")->value(), "file:///tmp/a.png\r\n");
    auto owner = h.board().owner();
    ASSERT_TRUE(owner.ok() && owner->has_value());
    EXPECT_EQ((*owner)->exe, "/usr/bin/xclip");
    EXPECT_EQ((*owner)->name, "xclip");
    auto px = h.board().pixels();
    ASSERT_TRUE(px.ok() && px->has_value());
    EXPECT_EQ((*px)->width, 2u);
    EXPECT_EQ((*px)->height, 1u);
    EXPECT_EQ((*px)->rgba, "\1\2\3\4\5\6\7\x08");

    ASSERT_TRUE(h.control(R"({"fake":"pasteboard","targets":{"image/png":{"base64":"AAEC"}},"owner":null,
        "pixels":"undecodable"})")
                    .ok());
    EXPECT_FALSE(h.board().owner()->has_value());
    // "undecodable" stands for an image that is there but cannot be converted. This is an error,
    // unlike the empty result when no pixels are offered.
    EXPECT_EQ(h.board().pixels().error(), kPasteboardNotConverted);

    // Alone: no owner, nothing offered.
    ASSERT_TRUE(h.control(R"({"fake":"pasteboard"})").ok());
    EXPECT_TRUE(h.board().targets()->empty());
    EXPECT_FALSE(h.board().owner()->has_value());
    EXPECT_FALSE(h.board().pixels()->has_value());
    // Three control lines have raised the count by three; the bare one counts too, since it clears
    // the content.
    EXPECT_EQ(*h.board().change_count(), before + 3);
}

TEST(FakePasteboard, UnavailableAndFailedOperationsAnswerTheirTexts) {
    struct Case {
        const char* setup;  // a control line, or a fail op
        bool control;
        std::string read_error, write_error;
    } cases[] = {
        {R"({"fake":"pasteboard","available":false})", true, std::string(kPasteboardUnsupported),
         std::string(kPasteboardUnsupported)},
        {"clipboard_read", false, "R", ""},
        {"clipboard_write", false, "", "W"},
    };
    for (const auto& c : cases) {
        Harness h;
        if (c.control)
            ASSERT_TRUE(h.control(c.setup).ok());
        else
            h.fake.fail(c.setup, std::string(c.setup) == "clipboard_read" ? "R" : "W");
        // Generic because the four reads return results of different types, while only ok and
        // error are needed here.
        auto check_read = [&](const auto& r) {
            if (c.read_error.empty())
                EXPECT_TRUE(r.ok()) << c.setup;
            else
                EXPECT_EQ(r.error(), c.read_error) << c.setup;
        };
        check_read(h.board().targets());
        check_read(h.board().contents("image/png"));
        check_read(h.board().pixels());
        check_read(h.board().owner());
        const auto w1 = h.board().write({{"image/png", "x"}});
        const auto w2 = h.board().write_text("x");
        if (c.write_error.empty()) {
            EXPECT_TRUE(w1.ok() && w2.ok()) << c.setup;
        } else {
            EXPECT_EQ(w1.error(), c.write_error);
            EXPECT_EQ(w2.error(), c.write_error);
            // Failed writes are logged with their error, also when the clipboard is unavailable;
            // the reads in between leave no entry.
            EXPECT_EQ(h.fake.log_entries(), (std::vector<std::string>{"clipboard write image/png failed: " + c.write_error,
                                                                      "clipboard text failed: " + c.write_error}));
        }
    }
    Harness h;
    ASSERT_TRUE(h.control(R"({"fake":"pasteboard","available":false})").ok());
    EXPECT_FALSE(h.board().available());
    // The count has no error to give and is simply empty while the clipboard is unavailable.
    EXPECT_FALSE(h.board().change_count().has_value());
    ASSERT_TRUE(h.control(R"({"fake":"pasteboard","available":true})").ok());
    EXPECT_TRUE(h.board().available());
}

TEST(FakePasteboard, MalformedControlLinesAreRefused) {
    Harness h;
    // Each line breaks one rule: text that is no base64, targets as a list, an owner without a
    // name, 3 bytes where 2 by 1 pixels need 8, and a string in place of a boolean.
    for (auto bad : {R"({"fake":"pasteboard","targets":{"image/png":{"base64":"***"}}})",
                     R"({"fake":"pasteboard","targets":["image/png"]})",
                     R"({"fake":"pasteboard","owner":{"exe":"/x"}})",
                     R"({"fake":"pasteboard","pixels":{"width":2,"height":1,"base64":"AAAA"}})",
                     R"({"fake":"pasteboard","available":"no"})"})
        EXPECT_FALSE(h.control(bad).ok()) << bad;
}

}  // namespace
}  // namespace quorvex::platform::fake
