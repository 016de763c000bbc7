/*
 * Checks which installed fonts the SVG font database picks for a family name, that it is built
 * once in a process, and that it then stays as first built. The matching test asks the database in
 * this process. The other two start the probe program as a child, because what happens at the
 * first parse can be seen only in a process that has not parsed yet, and compare the text it
 * prints.
 */
#include "platform/svg_fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "engine/image_fixtures.h"
#include "test_folders.h"

namespace t = quorvex::testing;

namespace {

const std::string kProbe = std::string(QUORVEX_BUILD_DIR) + "/quorvex-svg-fonts-probe";

}  // namespace

TEST(SvgFonts, GenericFamiliesResolveToInstalledSubstitutes) {
    const auto db = quorvex::platform::svg_font_database();
    ASSERT_TRUE(db);
    struct Case { const char* generic; const char* named; std::vector<std::string> expected; };
    const Case cases[] = {
        {"serif", "Times New Roman", {"Liberation Serif", "Nimbus Roman", "DejaVu Serif"}},
        {"sans-serif", "Arial", {"Liberation Sans", "Nimbus Sans", "DejaVu Sans"}},
        {"monospace", "Courier New", {"Liberation Mono", "Nimbus Mono PS", "DejaVu Sans Mono"}},
    };
    for (const auto& c : cases) {
        const auto generic = db->match(c.generic);
        const auto named = db->match(c.named);
        ASSERT_TRUE(generic && named) << c.generic;
        // Compares the two match results themselves, so the generic name and the named font must
        // lead to the same one. Which family that is depends on the machine, hence the list of
        // three allowed names below.
        EXPECT_EQ(*generic, *named) << c.generic << " -> " << generic->family << ", " << c.named << " -> "
                                    << named->family;
        EXPECT_TRUE(std::filesystem::exists(generic->file)) << generic->file;
        EXPECT_NE(std::find(c.expected.begin(), c.expected.end(), generic->family), c.expected.end())
            << c.generic << " -> " << generic->family;
    }
}

TEST(SvgFonts, ConcurrentFirstParsesBuildTheDatabaseOnce) {
    std::string out;
    ASSERT_TRUE(t::run(t::shell_quote(kProbe) + " threads", out)) << out;
    EXPECT_EQ(out, "1 8\n");  // one build, eight documents parsed
}

TEST(SvgFonts, FontsAddedAfterTheFirstParseAreNotSeen) {
    struct Run { std::uint64_t before = 0, after = 0; std::string family_before, family_after; };
    auto probe = [](const std::string& folder) {
        std::string out;
        Run r;
        EXPECT_TRUE(t::run(t::shell_quote(kProbe) + " later " + t::shell_quote(folder), out)) << out;
        std::istringstream in(out);
        in >> r.before >> r.after;
        // Reading the second number stops in front of its newline. Without skipping that character
        // the first getline would return an empty string and the second would get the family meant
        // for the first.
        in.ignore();
        std::getline(in, r.family_before);
        std::getline(in, r.family_after);
        return r;
    };
    // The second font arrives after the first parse: neither matching nor rendering sees it.
    t::TempDir late;
    const Run added_later = probe(late.dir());
    EXPECT_EQ(added_later.family_before, "DejaVu Sans");
    EXPECT_EQ(added_later.family_after, "DejaVu Sans");
    EXPECT_EQ(added_later.before, added_later.after);
    // Two zeros would also pass as equal, so zero is ruled out here.
    EXPECT_NE(added_later.before, 0u);

    // Present from the start, the same font is used: the probe can tell the two apart.
    t::TempDir early;
    const auto db = quorvex::platform::build_svg_font_database(quorvex::platform::default_svg_font_setup());
    const auto mono = db->match("Nimbus Mono PS");
    ASSERT_TRUE(mono);
    std::filesystem::copy_file(mono->file, early.path(std::filesystem::path(mono->file).filename().string()));
    const Run present = probe(early.dir());
    EXPECT_EQ(present.family_before, "Nimbus Mono PS");
    EXPECT_NE(present.before, added_later.before);
}
