/*
 * Tests the writing and reading of desktop entry files, above all the Exec value. An argument list
 * goes through exec_value to the text in the file, and parse_exec_value has to bring back the same
 * list. launch_command may put a shell in front of the program before that, and launched_program
 * finds the real program again. The group reader is tested apart, on whole file texts.
 */
#include <gtest/gtest.h>

#include "platform/desktop_entry.h"

namespace quorvex::platform {
namespace {

TEST(DesktopEntryTest, ExecQuotingAsWrittenInTheFile) {
    struct Case {
        std::vector<std::string> argv;
        std::string value;
    };
    // Two escapes are applied in turn. For $HOME the quoting adds one backslash and the string
    // escape doubles it, so the file holds two, which a C++ literal shows as four. A percent sign
    // is doubled but needs no quotes by itself. An empty argument needs quotes, or it would vanish
    // between the blanks.
    const Case cases[] = {
        {{"/opt/q/quorvex", "--minimized"}, "/opt/q/quorvex --minimized"},
        {{"/my apps/q"}, "\"/my apps/q\""},
        // The quoting escape, then the string escape on top: a backslash becomes four.
        {{"/a\\b"}, "\"/a\\\\\\\\b\""},
        {{"say \"hi\""}, "\"say \\\\\"hi\\\\\"\""},
        {{"$HOME"}, "\"\\\\$HOME\""},
        {{"`x`"}, "\"\\\\`x\\\\`\""},
        {{"100%"}, "100%%"},
        {{"a b%"}, "\"a b%%\""},
        {{"line\nbreak"}, "\"line\\nbreak\""},
        {{"tab\there"}, "\"tab\\there\""},
        {{"it's"}, "\"it's\""},
        {{""}, "\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(exec_value(c.argv), c.value);
        auto back = parse_exec_value(c.value);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c.argv);
    }
}

TEST(DesktopEntryTest, ExecRoundTripOfEveryReservedCharacter) {
    std::vector<std::string> argv{"/bin/prog"};
    // Each character is put between x and y so that it falls inside a word. A blank left unquoted
    // would split the word and make the list longer.
    for (char c : std::string(" \t\n\"'\\><~|&;$*?#()`%=\r"))
        argv.push_back(std::string("x") + c + "y");
    // Two percent signs are written as four and must come back as two, not one.
    argv.push_back("%%");
    argv.push_back("\\\\\"");
    auto back = parse_exec_value(exec_value(argv));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, argv);
}

TEST(DesktopEntryTest, LaunchCommandWrapsOnlyAProgramWithAPercent) {
    using V = std::vector<std::string>;
    // The shell gets the program's path as $0 and the remaining words as "$@". The path thus moves
    // out of the first word, and exec then puts the program in the shell's place.
    const V wrapper{"/bin/sh", "-c", "exec \"$0\" \"$@\""};
    struct Case {
        V argv;
        V command;
    };
    const Case cases[] = {
        {{"/opt/q", "--minimized"}, {"/opt/q", "--minimized"}},
        {{"/my apps/q"}, {"/my apps/q"}},
        {{"/opt/q", "100%"}, {"/opt/q", "100%"}},  // only the first word is checked
        {{"/pct%u%%f/q", "--minimized"}, {"/bin/sh", "-c", "exec \"$0\" \"$@\"", "/pct%u%%f/q", "--minimized"}},
        {{"%"}, {"/bin/sh", "-c", "exec \"$0\" \"$@\"", "%"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.empty() ? "" : c.argv.front());
        const V command = launch_command(c.argv);
        EXPECT_EQ(command, c.command);
        auto back = parse_exec_value(exec_value(command));
        ASSERT_TRUE(back.has_value());
        // Looks through the wrapper, so a wrapped and an unwrapped command give the same program.
        // An empty command has none.
        EXPECT_EQ(launched_program(*back), c.argv.empty() ? std::nullopt : std::optional(c.argv.front()));
    }
    // A shell line of someone else's is no wrapper: its program is the shell.
    EXPECT_EQ(launched_program({"/bin/sh", "-c", "other", "/x"}), "/bin/sh");
    // The script matches, but no word follows it that could be the program, so the shell itself is
    // the answer.
    EXPECT_EQ(launched_program({"/bin/sh", "-c", wrapper[2]}), "/bin/sh");
}

TEST(DesktopEntryTest, ExecValuesTheRulesRefuse) {
    // In turn: a quote that is not closed, a backslash inside quotes before a character that takes
    // none, and a backslash with nothing after it.
    for (const char* bad : {"\"open", "\"a\\\\x\"", "trailing\\"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_exec_value(bad).has_value());
    }
    // \s is the string escape for a blank. It is decoded before the words are split, so here it
    // separates and does not become part of "b".
    auto spaced = parse_exec_value("  a   b\\s ");
    ASSERT_TRUE(spaced.has_value());
    EXPECT_EQ(*spaced, (std::vector<std::string>{"a", "b"}));
}

TEST(DesktopEntryTest, ReadsOnlyTheDesktopEntryGroup) {
    auto entry = read_desktop_entry(
        "# comment\n\n[Desktop Entry]\nType = Application\nExec=a=b\nName[de]=Q\n"
        "[Desktop Action x]\nExec=other\n");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->at("Type"), "Application");
    // The line is split at its first equals sign, so later ones belong to the value. The Exec of
    // the action group neither replaces this one nor counts as a duplicate.
    EXPECT_EQ(entry->at("Exec"), "a=b");
    EXPECT_EQ(entry->at("Name[de]"), "Q");
    EXPECT_EQ(entry->size(), 3u);

    // The Desktop Entry group has to come first, with no key or other group before it. The last
    // literal is split because E is a hex digit and would join the escape before it.
    for (const char* bad : {"", "# only a comment\n", "[Other]\n[Desktop Entry]\nExec=x\n", "Exec=x\n[Desktop Entry]\n",
                            "[Desktop Entry]\nnot a key line\n", "[Desktop Entry]\nExec=a\nExec=b\n",
                            "[Desktop Entry\nExec=a\n", "\x7f" "ELF\x02\x01"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(read_desktop_entry(bad).has_value());
    }
}

}  // namespace
}  // namespace quorvex::platform
