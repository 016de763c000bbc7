/*
 * Feeds shortcut texts such as "Ctrl+A" to parse_accelerator and compares either the canonical
 * form, such as "<Ctrl>a", or the error text. One table holds both kinds of row, with the ok field
 * telling which side of the result to read.
 */
#include "platform/accelerator.h"

#include <gtest/gtest.h>

namespace quorvex::platform {
namespace {

struct Case {
    const char* text;
    const char* canonical;  // or the error text
    bool ok;
};

TEST(Accelerator, TranslatesOrRefusesTheInterfaceNotation) {
    // Modifiers come out in the fixed order Ctrl, Super, Alt, Shift. A key alone is accepted, but
    // modifiers alone are not. Function keys run from F1 to F24, so F0 and F25 are refused. Errors
    // quote the offending part as it was typed.
    const Case cases[] = {
        // every modifier alias
        {"CommandOrControl+A", "<Ctrl>a", true},
        {"CmdOrCtrl+A", "<Ctrl>a", true},
        {"Control+A", "<Ctrl>a", true},
        {"Ctrl+A", "<Ctrl>a", true},
        {"Command+A", "<Super>a", true},
        {"Cmd+A", "<Super>a", true},
        {"Super+A", "<Super>a", true},
        {"Meta+A", "<Super>a", true},
        {"Alt+A", "<Alt>a", true},
        {"Option+A", "<Alt>a", true},
        {"Shift+A", "<Shift>a", true},
        // keys
        {"Ctrl+7", "<Ctrl>7", true},
        {"Ctrl+F24", "<Ctrl>F24", true},
        {"Ctrl+f1", "<Ctrl>F1", true},
        {"Ctrl+Space", "<Ctrl>space", true},
        {"Ctrl+PageUp", "<Ctrl>Page_Up", true},
        {"Ctrl+PageDown", "<Ctrl>Page_Down", true},
        {"Ctrl+Enter", "<Ctrl>Return", true},
        {"Ctrl+Return", "<Ctrl>Return", true},
        {"Alt+Up", "<Alt>Up", true},
        {"Escape", "Escape", true},
        // blanks and case
        {" ctrl + alt +  p ", "<Ctrl><Alt>p", true},
        {"CTRL+ALT+SHIFT+K", "<Ctrl><Alt><Shift>k", true},
        // canonical order whatever the input order
        {"Shift+Alt+Super+Ctrl+X", "<Ctrl><Super><Alt><Shift>x", true},
        {"Alt+CommandOrControl+D", "<Ctrl><Alt>d", true},
        // refusals
        {"Ctrl+Alt", "no key given", false},
        {"", "no key given", false},
        {"Ctrl+", "no key given", false},
        {"Ctrl+A+B", "more than one key: `B`", false},
        {"Hyper+A", "unknown modifier `Hyper`", false},
        {"Bogus+P", "unknown modifier `Bogus`", false},
        {"Ctrl+Bogus", "unknown key `Bogus`", false},
        {"Ctrl+F25", "unknown key `F25`", false},
        {"Ctrl+F0", "unknown key `F0`", false},
    };
    for (const auto& c : cases) {
        auto r = parse_accelerator(c.text);
        // Has to stop the test on a mismatch, because the lines below read the canonical form or
        // the error without asking again which one is there.
        ASSERT_EQ(r.ok(), c.ok) << c.text << (r ? r->canonical() : r.error());
        if (c.ok)
            EXPECT_EQ(r->canonical(), c.canonical) << c.text;
        else
            EXPECT_EQ(r.error(), c.canonical) << c.text;
    }
}

}  // namespace
}  // namespace quorvex::platform
