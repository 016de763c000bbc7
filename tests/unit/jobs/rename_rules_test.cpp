/*
 * Tables of exact inputs and outputs fix how a folder name ends up in a new file name. A pattern
 * is compiled, the folders from a file up to a root are searched with it, the captures are padded
 * and joined into a code, and a template combines that code with stem, folder and index. The code
 * and template tests take handwritten captures instead of results from the search, so a failure
 * points at one stage. The last tests cover the JSON form of the request, which also carries the
 * padding widths.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "jobs/folder_pattern.h"
#include "jobs/rename_rules.h"

namespace quorvex::jobs {
namespace {

namespace fs = std::filesystem;

using Groups = std::vector<std::string>;

// Opening and closing brackets are separate classes, so a mixed pair such as "【3-12]" matches too.
// The two number groups become captures 1 and 2, and spaces around the numbers stay outside them.
const char* const kBracketPattern = "[【\\[]\\s*(\\d+)\\s*-\\s*(\\d+)\\s*[】\\]]";

// Sets just the two widths and leaves the other fields at their defaults. rule(2, 3) pads the
// first capture to two digits and later ones to three.
BatchRenameRequest rule(std::uint64_t first, std::uint64_t second) {
    BatchRenameRequest r;
    r.firstPadding = first;
    r.secondPadding = second;
    return r;
}

// Meant for patterns that have to compile; tests of bad patterns call compile directly.
// EXPECT_TRUE is used because the ASSERT macros need a function that returns void.
FolderPattern compiled(const char* pattern) {
    auto p = FolderPattern::compile(pattern);
    EXPECT_TRUE(p.ok()) << p.error();
    return std::move(p.value());
}

// ---- the pattern engine ---------------------------------------------------------------------

TEST(FolderPatternTest, SearchesWithUnicodeClassesAndFixedGroupCount) {
    // Entry 0 of the groups is the whole match, followed by one entry for each group in the
    // pattern. A group that took no part is "" and keeps its place: "(a)|(b)" on "xb" gives {"b",
    // "", "b"}, so group 2 is still entry 2. No match at all is nullopt, which differs from the
    // empty match of "x*" on "".
    const struct {
        const char* pattern;
        std::string text;
        std::optional<Groups> groups;
    } cases[] = {
        {kBracketPattern, "【3-12】旅行", Groups{"【3-12】", "3", "12"}},
        {kBracketPattern, "x [ 7 - 8 ] y", Groups{"[ 7 - 8 ]", "7", "8"}},
        {kBracketPattern, "【３-１２】", Groups{"【３-１２】", "３", "１２"}},
        {kBracketPattern, "plain", std::nullopt},
        // The match answers 2, yet the pattern has two groups.
        {"(a)|(b)", "a", Groups{"a", "a", ""}},
        {"(a)|(b)", "xb", Groups{"b", "", "b"}},
        {"(a)?(b)", "b", Groups{"b", "", "b"}},
        {"旅行", "2024旅行", Groups{"旅行"}},
        {"(?i)IMG", "my img", Groups{"img"}},
        {"IMG", "my img", std::nullopt},
        {"abc$", "abc\n", std::nullopt},
        {"abc$", "xabc", Groups{"abc"}},
        {"^b", "ab", std::nullopt},
        {"a.b", "a\nb", std::nullopt},
        {"x*", "", Groups{""}},
        {"\\w+", "día", Groups{"día"}},
    };
    // The rows also fix the engine options: \d accepts full-width digits, \w accepts "í", "$" does
    // not match before a final newline, "." does not cross a newline, and case counts unless the
    // pattern says (?i).
    for (const auto& c : cases) {
        const auto p = compiled(c.pattern);
        EXPECT_EQ(p.search(c.text), c.groups) << c.pattern << " on " << c.text;
    }
}

TEST(FolderPatternTest, BadPatternsAndSubjects) {
    auto bad = FolderPattern::compile("(");
    ASSERT_FALSE(bad.ok());
    // The offset is the end of the pattern, since "(" is one character long.
    EXPECT_EQ(bad.error(), "missing closing parenthesis at offset 1");
    EXPECT_FALSE(FolderPattern::compile("[z-a]").ok());
    EXPECT_FALSE(FolderPattern::compile("\xff").ok());

    // Catastrophic backtracking gives up at the limit and counts as no match.
    const auto slow = compiled("(a+)+$");
    // A run of 40 letters can be divided among the rounds of the outer plus in 2^39 ways, and the
    // final "b" makes each of them fail at "$".
    EXPECT_EQ(slow.search(std::string(40, 'a') + "b"), std::nullopt);
    // The same pattern still works on a subject that matches. The greedy inner plus takes all
    // three letters in one round, so group 1 equals the whole match.
    EXPECT_EQ(slow.search("aaa"), (Groups{"aaa", "aaa"}));
    // A subject that is not UTF-8 is no match rather than an error.
    EXPECT_EQ(compiled(".*").search("a\xff"), std::nullopt);
}

// ---- folder search --------------------------------------------------------------------------

TEST(MatchFolderPatternTest, NearestFolderFirstRootLastNothingAbove) {
    const auto any = compiled("(\\w+)");
    // The file's own name is no candidate: (\w+) would also match in "x.jpg", yet the answer is
    // "day".
    auto m = match_folder_pattern("/t/root/【1-2】/day/x.jpg", "/t/root", any);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->folder, "day");

    const auto bracket = compiled(kBracketPattern);
    // "day" holds no brackets, so the search moves up to its parent.
    m = match_folder_pattern("/t/root/【1-2】/day/x.jpg", "/t/root", bracket);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->folder, "【1-2】");
    EXPECT_EQ(m->matched, "【1-2】");
    // The groups start with the whole match, so entry 0 repeats the matched text.
    EXPECT_EQ(m->groups, (Groups{"【1-2】", "1", "2"}));

    // The root's own name is tried, after everything below it.
    const auto root_name = compiled("^(root|day)$");
    m = match_folder_pattern("/t/root/a/x.jpg", "/t/root", root_name);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->folder, "root");
    // Both "day" and "root" satisfy this pattern, so the result shows that the nearer folder wins.
    m = match_folder_pattern("/t/root/day/x.jpg", "/t/root", root_name);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->folder, "day");
    // A file right in the root is matched against the root's name.
    m = match_folder_pattern("/t/root/x.jpg", "/t/root/", root_name);
    ASSERT_TRUE(m);
    // The trailing slash on the root makes no difference; its name is still "root" and not an
    // empty last part.
    EXPECT_EQ(m->folder, "root");

    // Folders above the root are never tried; a file outside the root matches nothing.
    EXPECT_FALSE(match_folder_pattern("/t/root/a/x.jpg", "/t/root", compiled("^t$")));
    // The pattern would match "other" or "t", so the refusal comes from where the file lies and
    // not from the names.
    EXPECT_FALSE(match_folder_pattern("/t/other/x.jpg", "/t/root", any));
    EXPECT_FALSE(match_folder_pattern("x.jpg", "", any));
}

TEST(MatchFolderPatternTest, NonUtf8FolderIsSearchedAsEmptyText) {
    // This pattern accepts nothing but "" or a single "x". A match on "bad\xff" therefore proves
    // that the name was replaced by empty text before the search.
    const auto empty_ok = compiled("^(x?)$");
    auto m = match_folder_pattern("/r/bad\xff/x.jpg", "/r", empty_ok);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->folder, "");
    EXPECT_EQ(m->groups, (Groups{"", ""}));
    // A pattern that needs text passes over the bad name to the next folder up.
    m = match_folder_pattern("/r/【1-2】/bad\xff/x.jpg", "/r", compiled(kBracketPattern));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->folder, "【1-2】");
    // The file-system root has no name: searched as "".
    m = match_folder_pattern("/x.jpg", "/", empty_ok);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->folder, "");
}

// ---- code -----------------------------------------------------------------------------------

TEST(PadNumberTest, Table) {
    // Text that is a decimal number within 64 bits, with at most one leading plus, is rewritten
    // from its value: "007" at width 2 becomes 7 and then "07". Other text comes back unchanged,
    // including "-3", full-width digits and 18446744073709551616, which is one too large. Padding
    // stops at twelve digits whatever the width, but longer numbers are never cut: the 20-digit
    // maximum comes out whole.
    const struct {
        std::uint64_t width;
        std::string in, out;
    } cases[] = {
        {2, "7", "07"},
        {2, "007", "07"},
        {2, "+7", "07"},
        {2, "12345", "12345"},
        {2, "-3", "-3"},
        {2, "3a", "3a"},
        {2, "３", "３"},
        {2, "", ""},
        {2, "+", "+"},
        {2, "-", "-"},
        {2, "++7", "++7"},
        {2, " 7", " 7"},
        {2, "18446744073709551615", "18446744073709551615"},
        {2, "18446744073709551616", "18446744073709551616"},
        {2, "000000000000000000000000042", "42"},
        {0, "007", "7"},
        {1, "0", "0"},
        {20, "7", "000000000007"},
        {18446744073709551615u, "1", "000000000001"},
    };
    for (const auto& c : cases) {
        // The width 99 sits at the position that should not be used. Taking it by mistake would
        // turn "7" into twelve digits instead of "07".
        EXPECT_EQ(pad_number(rule(c.width, 99), 0, c.in), c.out) << c.width << " " << c.in;
        // Every later position uses the second width.
        EXPECT_EQ(pad_number(rule(99, c.width), 3, c.in), c.out) << c.width << " " << c.in;
    }
}

// When there are captures beyond entry 0, entry 0 is left out and the others are padded by
// position and joined without a separator. When entry 0 stands alone it is returned as it is, so
// "07" at width 5 stays "07".
TEST(JoinCapturesTest, GroupsPaddedInOrderOrTheWholeMatch) {
    EXPECT_EQ(join_captures({"【3-12】", "3", "12"}, rule(2, 2)), "0312");
    // The first capture uses width 1 and all later ones width 3: "3", "012" and "005".
    EXPECT_EQ(join_captures({"【3-12】", "3", "12", "5"}, rule(1, 3)), "3012005");
    EXPECT_EQ(join_captures({"【３-１２】", "３", "１２"}, rule(2, 2)), "３１２");
    EXPECT_EQ(join_captures({"旅行"}, rule(5, 5)), "旅行");
    EXPECT_EQ(join_captures({"07"}, rule(5, 5)), "07");
    // The unmatched second group is not a number, so it adds nothing rather than zeros.
    EXPECT_EQ(join_captures({"a", "a", ""}, rule(2, 2)), "a");
    EXPECT_EQ(join_captures({}, rule(2, 2)), "");
    const std::uint64_t max = 18446744073709551615u;
    // Each capture stops at twelve digits, so even the largest widths give just 24 characters
    // here.
    EXPECT_EQ(join_captures({"[1-2]", "1", "2"}, rule(max, max)), "000000000001000000000002");
}

// ---- words ----------------------------------------------------------------------------------

TEST(WordsTest, SplitJoinAndInitials) {
    // Words are runs of letters and numeric characters, and everything else separates them. A
    // change of case is no boundary, so "HelloWorld" is one word; "½" and "Ⅻ" belong to words
    // while the emoji splits them. Initials are upper-cased by Unicode rules and can grow: "ß"
    // gives "SS".
    const struct {
        std::string text;
        std::vector<std::string> words;
        std::string joined_dash, initials_plain, initials_dash;
    } cases[] = {
        {"hello big_world", {"hello", "big", "world"}, "hello-big-world", "HBW", "H-B-W"},
        {"HelloWorld", {"HelloWorld"}, "HelloWorld", "H", "H"},
        {"ßig", {"ßig"}, "ßig", "SS", "SS"},
        {"___", {}, "", "", ""},
        {"", {}, "", "", ""},
        {"IMG 001", {"IMG", "001"}, "IMG-001", "I0", "I-0"},
        {"旅行2024-夏天", {"旅行2024", "夏天"}, "旅行2024-夏天", "旅夏", "旅-夏"},
        {"ǆungla", {"ǆungla"}, "ǆungla", "Ǆ", "Ǆ"},
        {"x½Ⅻ😀y", {"x½Ⅻ", "y"}, "x½Ⅻ-y", "XY", "X-Y"},
        {"  a..b  ", {"a", "b"}, "a-b", "AB", "A-B"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_words(c.text), c.words) << c.text;
        EXPECT_EQ(join_words(c.text, "-"), c.joined_dash) << c.text;
        EXPECT_EQ(word_initials(c.text, ""), c.initials_plain) << c.text;
        EXPECT_EQ(word_initials(c.text, "-"), c.initials_dash) << c.text;
    }
    // An empty separator still drops the original space and underscore.
    EXPECT_EQ(join_words("hello big_world", ""), "hellobigworld");
}

// ---- template -------------------------------------------------------------------------------

TEST(ApplyRenameTemplateTest, PlaceholdersInOrder) {
    const Groups g{"【3-12】", "3", "12"};
    // A blank template, including one made of ideographic spaces, acts like "{code}_{name}". The
    // extension is appended unless the template itself contains "{ext}". With an empty separator
    // "{name}" is the stem as it stands; otherwise it is the stem's words joined by the separator,
    // so "___" leaves nothing before ".jpg".
    const struct {
        std::string tmpl, stem, ext, sep;
        std::uint64_t index;
        std::string out;
    } cases[] = {
        {"", "IMG 001", "jpg", "", 1, "0312_IMG 001.jpg"},
        {"", "IMG 001", "jpg", "-", 1, "0312_IMG-001.jpg"},
        {"  \u3000 ", "a", "png", "", 1, "0312_a.png"},
        {"{code}.{ext}", "a", "png", "", 1, "0312.png"},
        {"{name}", "a", "png", "", 1, "a.png"},
        {"{folder}/{name}", "a", "png", "", 1, "【3-12】旅行-a.png"},
        {"{match}|{folder}", "a", "png", "", 1, "【3-12】-【3-12】旅行.png"},
        {"{1}-{2}_{code}", "a", "png", "", 1, "3-12_0312.png"},
        {"{name:words}+{name:initials}", "hello big_world", "jpg", "", 1, "hellobigworld+HBW.jpg"},
        {"{name:words}+{name:initials}", "hello big_world", "jpg", "-", 1, "hello-big-world+H-B-W.jpg"},
        {"{name}", "___", "jpg", "-", 1, ".jpg"},
        {"{index}", "a", "jpg", "", 7, "7.jpg"},
        {"{index:03}", "a", "jpg", "", 7, "007.jpg"},
        {"{index:03}", "a", "jpg", "", 1234, "1234.jpg"},
        {"{index:01}{index:08}", "a", "jpg", "", 7, "700000007.jpg"},
        {"{index:00}{index:09}{index:3}", "a", "jpg", "", 7, "{index-00}{index-09}{index-3}.jpg"},
        {"{0}{3}{date}", "a", "jpg", "", 7, "{0}{3}{date}.jpg"},
        {"{index}", "a", "jpg", "", 18446744073709551615u, "18446744073709551615.jpg"},
        // The stem goes in at step 3, so its "{ext}" is expanded at step 4; the
        // template itself has no "{ext}", so the extension is appended as well.
        {"{name}", "a{ext}{code}", "jpg", "", 1, "ajpg0312.jpg"},
        // With a separator the stem's name is its words, braces gone.
        {"{name}", "a{ext}", "jpg", "-", 1, "a-ext.jpg"},
        {"{2:initial}{1:words}", "a", "jpg", "", 1, "13.jpg"},
    };
    // "/", "|" and ":" in the result turn into "-", which is why the unsupported "{index:00}"
    // comes out as "{index-00}". Unknown placeholders stay as typed. A padded index is a minimum
    // width: 1234 with "{index:03}" is not shortened.
    for (const auto& c : cases) {
        EXPECT_EQ(apply_rename_template(c.tmpl, c.stem, c.ext, "【3-12】旅行", "【3-12】", g, "0312", c.sep, c.index),
                  c.out)
            << c.tmpl << " / " << c.stem;
    }
}

TEST(ApplyRenameTemplateTest, GroupForms) {
    // (a)|(b) matching "a": group 2 took no part.
    const Groups ab{"a", "a", ""};
    // Group 2 exists but is empty, so its placeholders vanish. This differs from a group number
    // the pattern does not have, whose placeholder stays in the name.
    EXPECT_EQ(apply_rename_template("{1}[{2}]{2:initial}{2:initials}{2:words}", "s", "jpg", "a", "a", ab, "a", "", 1),
              "a[].jpg");
    const Groups words{"人物 2024", "big ßmall world"};
    // "initial" takes the first word alone, giving "B". "initials" takes all three words: "B",
    // "SS" and "W".
    EXPECT_EQ(apply_rename_template("{1:initial}_{1:initials}_{1:words}", "s", "jpg", "f", "m", words, "c", "", 1),
              "B_BSSW_bigßmallworld.jpg");
    // The separator goes between words, not between letters, so "SS" from one word stays together.
    EXPECT_EQ(apply_rename_template("{1:initials}_{1:words}", "s", "jpg", "f", "m", words, "c", ".", 1),
              "B.SS.W_big.ßmall.world.jpg");
    const Groups people{"人物", "人物"};
    EXPECT_EQ(apply_rename_template("{1}_{name}", "IMG_5", "png", "人物 2024", "人物", people, "人物", "", 1),
              "人物_IMG_5.png");
    // Only the underscore inside the stem becomes the separator; the one written in the template
    // is kept.
    EXPECT_EQ(apply_rename_template("{1}_{name}", "IMG_5", "png", "人物 2024", "人物", people, "人物", "-", 1),
              "人物_IMG-5.png");
    // A value holding a later placeholder is expanded by that later step.
    const Groups nested{"x", "{2}", "two"};
    EXPECT_EQ(apply_rename_template("{1}", "s", "jpg", "f", "x", nested, "c", "", 1), "two.jpg");
    // No group placeholders when the pattern has no groups; "{1}" stays.
    EXPECT_EQ(apply_rename_template("{1}", "s", "jpg", "f", "x", Groups{"x"}, "x", "", 1), "{1}.jpg");
}

// ---- the request record ---------------------------------------------------------------------

TEST(BatchRenameRequestTest, ReaderDefaultsAndErrors) {
    // The five keys given here are enough and the other four take defaults. An unknown key is
    // skipped whatever its value, and the spaces around the root are kept.
    auto r = json::read<BatchRenameRequest>(
        R"j({"rootFolder":" /r ","folderPattern":"(x)","renameTemplate":"","firstPadding":2,"secondPadding":3,"other":[1]})j");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->rootFolder, " /r ");
    EXPECT_EQ(r->secondPadding, 3u);
    EXPECT_EQ(r->wordSeparator, "");
    EXPECT_FALSE(r->preserveOriginal);
    EXPECT_EQ(r->outputFormat, "");
    EXPECT_EQ(r->quality, 86);

    // Ends with a comma so that each row can append the remaining members. The first row is
    // written out in full because it has to leave out renameTemplate.
    const std::string base = R"j("rootFolder":"/r","folderPattern":"(x)","renameTemplate":"",)j";
    // Paddings span the full unsigned 64-bit range and quality ends at 255; one more is refused
    // instead of wrapping. An optional key may be absent but not null.
    const struct {
        std::string members;
        std::string error_part;  // empty: accepted
    } cases[] = {
        {R"j("rootFolder":"/r","folderPattern":"(x)","firstPadding":2,"secondPadding":2)j", "missing field `renameTemplate`"},
        {base + R"j("firstPadding":2)j", "missing field `secondPadding`"},
        {base + R"j("firstPadding":-1,"secondPadding":2)j", "field `firstPadding`"},
        {base + R"j("firstPadding":1.5,"secondPadding":2)j", "field `firstPadding`"},
        {base + R"j("firstPadding":18446744073709551616,"secondPadding":2)j", "field `firstPadding`"},
        {base + R"j("firstPadding":18446744073709551615,"secondPadding":18446744073709551615)j", ""},
        {base + R"j("firstPadding":2,"secondPadding":2,"wordSeparator":null)j", "field `wordSeparator`"},
        {base + R"j("firstPadding":2,"secondPadding":2,"preserveOriginal":null)j", "field `preserveOriginal`"},
        {base + R"j("firstPadding":2,"secondPadding":2,"outputFormat":1)j", "field `outputFormat`"},
        {base + R"j("firstPadding":2,"secondPadding":2,"quality":256)j", "field `quality`"},
        {base + R"j("firstPadding":2,"secondPadding":2,"quality":255)j", ""},
        {R"j("rootFolder":null,"folderPattern":"(x)","renameTemplate":"","firstPadding":2,"secondPadding":2)j",
         "field `rootFolder`"},
        // A key given twice counts with its last value.
        {base + R"j("firstPadding":-1,"secondPadding":2,"firstPadding":4)j", ""},
    };
    for (const auto& c : cases) {
        auto read = json::read<BatchRenameRequest>("{" + c.members + "}");
        if (c.error_part.empty()) {
            EXPECT_TRUE(read.ok()) << c.members << ": " << read.error();
        } else {
            ASSERT_FALSE(read.ok()) << c.members;
            // Only part of the message is compared, enough to tell which field was blamed.
            EXPECT_NE(read.error().find(c.error_part), std::string::npos) << read.error();
        }
    }
    // The table shows only that this input is accepted; here the kept value is checked. The
    // earlier -1 does no harm because it is replaced before it is converted.
    auto twice = json::read<BatchRenameRequest>("{" + base + R"j("firstPadding":-1,"secondPadding":2,"firstPadding":4})j");
    ASSERT_TRUE(twice.ok());
    EXPECT_EQ(twice->firstPadding, 4u);
    EXPECT_FALSE(json::read<BatchRenameRequest>("[]").ok());
}

TEST(BatchRenameRequestTest, WritesNineKeysInOrderAndReadsBack) {
    // The values are given by position, so changing the order of the fields in the struct changes
    // what this line means. The largest padding has to be written as an integer, since a double
    // cannot hold it exactly.
    const BatchRenameRequest r{"/r", "(\\d+)", "{code}", 18446744073709551615u, 3, "_", true, "image/webp", 7};
    json::Writer w;
    write_json(w, r);
    const std::string text = std::move(w).take();
    EXPECT_EQ(text,
              R"j({"rootFolder":"/r","folderPattern":"(\\d+)","renameTemplate":"{code}","firstPadding":18446744073709551615,)j"
              R"j("secondPadding":3,"wordSeparator":"_","preserveOriginal":true,"outputFormat":"image/webp","quality":7})j");
    auto back = json::read<BatchRenameRequest>(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->firstPadding, r.firstPadding);
    EXPECT_EQ(back->quality, 7);
    EXPECT_EQ(back->outputFormat, "image/webp");
}

}  // namespace
}  // namespace quorvex::jobs
