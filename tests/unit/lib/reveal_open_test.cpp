/*
 * Checks two calculations that need neither a desktop nor existing files. A user's path is made
 * absolute against a working directory, and that result gives both the file URI and the containing
 * folder. The other test covers the corner radius chosen for a window material.
 */
#include "lib/reveal_open.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "native_material/window_material.h"
#include "platform/file_manager.h"

namespace quorvex::shell {
namespace {

// What a user's path becomes before it leaves the process: the URI sent to the file
// manager and the folder handed to the opener. Nothing is resolved.
TEST(RevealOpen, PathsBecomeAbsoluteUrisAndFolders) {
    // The working directory counts only for relative paths. "." parts, doubled slashes and a
    // trailing slash are dropped but ".." is kept, so "." in /tmp/t gives the folder /tmp. Spaces
    // and non-ASCII bytes are percent-encoded one by one.
    struct Case {
        const char* path;
        const char* cwd;
        const char* uri;
        const char* folder;
    } cases[] = {
        {"/tmp/t/a.png", "/home/u", "file:///tmp/t/a.png", "/tmp/t"},
        {"a.png", "/tmp/t", "file:///tmp/t/a.png", "/tmp/t"},
        {"-x.png", "/tmp/t", "file:///tmp/t/-x.png", "/tmp/t"},
        {"--help", "/", "file:///--help", "/"},
        {"/tmp/t/a b.png", "/", "file:///tmp/t/a%20b.png", "/tmp/t"},
        {"./sub//c.png", "/tmp/t", "file:///tmp/t/sub/c.png", "/tmp/t/sub"},
        {"/tmp/t/dir/", "/", "file:///tmp/t/dir", "/tmp/t"},
        {"dir/../a.png", "/tmp/t", "file:///tmp/t/dir/../a.png", "/tmp/t/dir/.."},
        {"link.PNG", "/tmp/t", "file:///tmp/t/link.PNG", "/tmp/t"},
        {"\xff\xfe.png", "/tmp/t", "file:///tmp/t/%FF%FE.png", "/tmp/t"},
        {"/", "/tmp", "file:///", "/"},
        {".", "/tmp/t", "file:///tmp/t", "/tmp"},
    };
    for (const auto& c : cases) {
        auto abs = absolute_lexical(c.path, c.cwd);
        auto uri = platform::file_uri(abs);
        ASSERT_TRUE(uri.ok()) << c.path << ": " << uri.error();
        EXPECT_EQ(*uri, c.uri) << c.path;
        auto folder = containing_folder(abs);
        EXPECT_EQ(folder, c.folder) << c.path;
        // The leading slash keeps a name such as --help from being read as an option by the
        // opener.
        EXPECT_EQ(folder.front(), '/') << c.path;
    }
}

TEST(WindowMaterial, RadiusIsDefaultedAndClamped) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Finite values are clamped to 0..80, so 100 becomes 80. Non-finite ones take the default
    // instead: plus infinity gives 18, not 80.
    struct Case {
        std::optional<double> asked;
        double radius;
    } cases[] = {
        {std::nullopt, 18.0}, {-5.0, 0.0}, {0.0, 0.0}, {24.0, 24.0}, {80.0, 80.0}, {100.0, 80.0},
        {kInf, 18.0}, {-kInf, 18.0}, {std::numeric_limits<double>::quiet_NaN(), 18.0},
    };
    for (const auto& c : cases) EXPECT_EQ(native_material::material_radius(c.asked), c.radius);
}

}  // namespace
}  // namespace quorvex::shell
