/*
 * Drives the fake file dialogs through the harness's control lines and checks what the dialog
 * calls hand back. Queued answers are used up one per dialog, whichever kind of dialog asks, and
 * each dialog leaves a log entry. describe() flattens an answer into strings, so that a cancel, an
 * empty selection and an item without a path can be compared directly.
 */
#include "platform/fake/file_dialogs_fake.h"

#include <gtest/gtest.h>

#include "support/fake_harness.h"

namespace quorvex::platform::fake {
namespace {

struct DialogHarness : FakeHarness {
    FileDialogs& dialogs() { return app.platform.get<FileDialogs>(); }
};

std::vector<std::string> describe(const FileDialogAnswer& a) {
    // No value means cancelled; a list that is present but empty falls through and gives an empty
    // vector.
    if (!a) return {"cancel"};
    std::vector<std::string> out;
    for (const auto& item : *a) {
        auto p = item.to_path();
        out.push_back(p ? "path " + p->string() : "error " + p.error());
    }
    return out;
}

TEST(FakeFileDialogs, AnswersFromTheQueueInOrderAndLogsEachDialog) {
    DialogHarness h;
    ASSERT_TRUE(h.control(R"({"fake":"dialog","answers":[["/a b/x.png",{"unconvertible":"no local path"}],null]})").ok());
    // A second line adds to the queue rather than replacing it, so this answer comes after the
    // null above.
    ASSERT_TRUE(h.control(R"({"fake":"dialog","answers":[[]]})").ok());

    FileFilter filter{"图片", {"jpg", "png", "svg"}};
    EXPECT_EQ(describe(h.dialogs().pick_images(filter)),
              (std::vector<std::string>{"path /a b/x.png", "error no local path"}));
    EXPECT_EQ(describe(h.dialogs().pick_folder()), std::vector<std::string>{"cancel"});
    EXPECT_EQ(describe(h.dialogs().pick_folder()), std::vector<std::string>{});
    // Nothing left: as if the user cancelled.
    EXPECT_EQ(describe(h.dialogs().pick_folder()), std::vector<std::string>{"cancel"});

    EXPECT_EQ(h.fake.log_entries(),
              (std::vector<std::string>{"dialog images 图片 jpg,png,svg", "dialog folder",
                                        "dialog folder", "dialog folder"}));
}

TEST(FakeFileDialogs, RefusesMalformedAnswers) {
    DialogHarness h;
    // In turn: no answers at all, an answer that is neither list nor null, an item that is a
    // number, and a reason that is not text.
    for (const char* line : {R"({"fake":"dialog"})", R"({"fake":"dialog","answers":[3]})",
                             R"({"fake":"dialog","answers":[[7]]})",
                             R"({"fake":"dialog","answers":[[{"unconvertible":1}]]})"}) {
        EXPECT_FALSE(h.control(line).ok()) << line;
    }
    // A refused line queues nothing, not even its valid part.
    ASSERT_FALSE(h.control(R"({"fake":"dialog","answers":[["/x"],5]})").ok());
    EXPECT_EQ(describe(h.dialogs().pick_folder()), std::vector<std::string>{"cancel"});
}

}  // namespace
}  // namespace quorvex::platform::fake
