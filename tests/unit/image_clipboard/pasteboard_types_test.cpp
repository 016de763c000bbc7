/*
 * Checks the mapping between pasteboard type identifiers and the target names they are written as
 * and read from, then the byte formats that carry file lists. The first two tests look names up in
 * opposite directions: a target that is written but not accepted must not lead back to its
 * identifier. The last test builds entries from a file URL, parses them back, and then gives the
 * parser hand-written input. The tests share no state.
 */
#include "image_clipboard/pasteboard_types.h"

#include <gtest/gtest.h>

namespace quorvex::image_clipboard {
namespace {

std::vector<std::string> list(std::span<const std::string_view> s) { return {s.begin(), s.end()}; }

TEST(PasteboardTypes, WrittenAndAcceptedTargets) {
    using V = std::vector<std::string>;
    struct Case {
        const char* identifier;
        // An empty list marks a one-way type: "com.truevision.tga-image" is written but not
        // accepted, "NSFilenamesPboardType" the reverse. Order counts, since whole vectors are
        // compared.
        V written, accepted;
    } cases[] = {
        {"public.png", {"image/png"}, {"image/png"}},
        {"org.webmproject.webp", {"image/webp"}, {"image/webp"}},
        {"public.svg-image", {"image/svg+xml"}, {"image/svg+xml"}},
        {"public.tiff", {"image/tiff"}, {"image/tiff"}},
        {"public.heic", {"image/heic"}, {"image/heic", "image/heif"}},
        {"com.microsoft.bmp", {"image/bmp"}, {"image/bmp", "image/x-bmp", "image/x-MS-bmp", "image/x-ms-bmp"}},
        {"com.quorvex.pnm", {"com.quorvex.pnm", "image/x-portable-anymap"},
         {"com.quorvex.pnm", "image/x-portable-anymap"}},
        {"com.truevision.tga-image", {"image/x-tga"}, {}},
        {"com.microsoft.ico", {"image/vnd.microsoft.icon"}, {}},
        {"org.phoboslab.qoi", {"image/qoi"}, {}},
        {"com.quorvex.image-result", {"com.quorvex.image-result"}, {"com.quorvex.image-result"}},
        {"public.file-url", {"text/uri-list", "x-special/gnome-copied-files"},
         {"text/uri-list", "x-special/gnome-copied-files"}},
        {"NSFilenamesPboardType", {}, {"text/uri-list", "x-special/gnome-copied-files"}},
    };
    for (const auto& c : cases) {
        auto t = pasteboard_type(c.identifier);
        // Ends the test on an unknown identifier, because the next lines dereference the result.
        ASSERT_TRUE(t) << c.identifier;
        EXPECT_EQ(list(t->written), c.written) << c.identifier;
        EXPECT_EQ(list(t->accepted), c.accepted) << c.identifier;
    }
    EXPECT_FALSE(pasteboard_type("public.jpg"));
}

// Two identifiers accept "x-special/gnome-copied-files", yet the reverse lookup must settle on
// "public.file-url".
TEST(PasteboardTypes, TargetsMapBackToTheirIdentifier) {
    struct Case {
        const char* target;
        std::optional<std::string_view> identifier;
    } cases[] = {
        {"image/heif", "public.heic"},
        {"image/x-MS-bmp", "com.microsoft.bmp"},
        {"image/X-MS-BMP", std::nullopt},  // atom names are case-sensitive
        {"image/x-portable-anymap", "com.quorvex.pnm"},
        {"x-special/gnome-copied-files", "public.file-url"},
        {"image/qoi", std::nullopt},  // written, never read
        {"image/jpeg", "public.jpeg"},
    };
    for (const auto& c : cases) EXPECT_EQ(identifier_of_target(c.target), c.identifier) << c.target;
}

TEST(PasteboardTypes, FileListsBothWays) {
    auto entries = file_url_entries("file:///tmp/a%20b.png");
    // The indexing below needs both entries. One ends its URL with CRLF; the other puts a "copy"
    // line first and has no final newline.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].target, "text/uri-list");
    EXPECT_EQ(entries[0].bytes, "file:///tmp/a%20b.png\r\n");
    EXPECT_EQ(entries[1].target, "x-special/gnome-copied-files");
    EXPECT_EQ(entries[1].bytes, "copy\nfile:///tmp/a%20b.png");
    for (const auto& e : entries)
        EXPECT_EQ(paths_of_file_list(e.target, e.bytes), std::vector<std::string>{"/tmp/a b.png"}) << e.target;

    using V = std::vector<std::string>;
    // Unusable input gives an empty or shorter list, not an error. In the first row the "#" line
    // and the https URL drop out, and %C3%A9 decodes to the two bytes of "é", leaving two paths.
    struct Case {
        const char* target;
        const char* bytes;
        V paths;
    } cases[] = {
        {"text/uri-list", "# from a browser\r\nfile:///a.png\r\nhttps://x.test/b.png\r\nfile:///c%C3%A9.png", {"/a.png", "/cé.png"}},
        {"text/uri-list", "file:///a.png\nfile:///b.png\n", {"/a.png", "/b.png"}},
        {"text/uri-list", "", {}},
        {"x-special/gnome-copied-files", "cut\nfile:///a.png\nfile:///b.png", {"/a.png", "/b.png"}},
        {"x-special/gnome-copied-files", "copy\r\nfile:///a.png\r\n", {"/a.png"}},
        {"x-special/gnome-copied-files", "file:///a.png\nfile:///b.png", {}},  // no verb line
        {"x-special/gnome-copied-files", "copy\nnot a uri", {}},
        {"image/png", "file:///a.png", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(paths_of_file_list(c.target, c.bytes), c.paths) << c.target << " " << c.bytes;
}

}  // namespace
}  // namespace quorvex::image_clipboard
