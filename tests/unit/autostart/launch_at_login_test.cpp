/*
 * Exercises switching launch at login on and off and reading the state back, against a real
 * desktop entry on disk. The fixture points XDG_CONFIG_HOME at a fresh temporary folder, so the
 * entry lands there and not in the user's own configuration. Tests switch through
 * set_launch_at_login, compare the entry's exact text, and ask launch_at_login_status what that
 * text means. A subclass with its own enable stands in for a facility that misbehaves.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "autostart/launch_at_login.h"
#include "common/files.h"

namespace quorvex::autostart {
namespace {

namespace fs = std::filesystem;

class LaunchAtLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/quorvex-login-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // Kept only when the variable was set, so that TearDown can tell "unset" from "set to
        // something" and put back either state.
        if (const char* old = ::getenv("XDG_CONFIG_HOME")) saved_ = old;
        ::setenv("XDG_CONFIG_HOME", (root_ / "cfg").c_str(), 1);
        // The space in "my apps" makes the quotes in the Exec line matter. The file gets no
        // execute bit, so a status of true in these tests does not depend on one.
        program_ = root_ / "my apps" / "q";
        fs::create_directories(program_.parent_path());
        std::ofstream(program_) << "#!/bin/sh\n";
        entry_ = root_ / "cfg" / "autostart" / "Quorvex.desktop";
    }
    void TearDown() override {
        if (saved_)
            ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(root_);
    }
    // Needs the autostart folder to exist: the stream creates the file but no folders, so a test
    // enables once before calling this.
    void write_entry(const std::string& text) { std::ofstream(entry_, std::ios::trunc) << text; }

    platform::AutostartLoginItems items_{"Quorvex", {"--minimized"}};
    fs::path root_, program_, entry_;
    std::optional<std::string> saved_;
};

TEST_F(LaunchAtLoginTest, EnableWritesTheEntryAndDisableRemovesIt) {
    auto on = set_launch_at_login(items_, program_, true);
    ASSERT_TRUE(on.ok()) << on.error();
    EXPECT_TRUE(*on);
    EXPECT_EQ(*files::read_all(entry_), "[Desktop Entry]\nType=Application\nName=Quorvex\nExec=\"" + program_.string() +
                                            "\" --minimized\nX-GNOME-Autostart-enabled=true\n");
    struct stat st;
    ASSERT_EQ(::stat(entry_.parent_path().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the folder that enabling
    // creates is for its owner only.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(*launch_at_login_status(items_));

    auto off = set_launch_at_login(items_, program_, false);
    ASSERT_TRUE(off.ok()) << off.error();
    EXPECT_FALSE(*off);
    EXPECT_FALSE(fs::exists(entry_));
    EXPECT_TRUE(set_launch_at_login(items_, program_, false).ok());  // disabling twice is fine
}

TEST_F(LaunchAtLoginTest, StatusFromTheEntry) {
    // Enabling first creates the folder for write_entry and yields a genuine entry for the cases
    // to extend.
    ASSERT_TRUE(set_launch_at_login(items_, program_, true).ok());
    const std::string good = *files::read_all(entry_);
    const std::string exec = "Exec=\"" + program_.string() + "\" --minimized\n";
    struct Case {
        std::string text;
        std::optional<bool> state;  // nullopt: the unreadable-status error
    };
    // Hidden=true wins over the enabled key, and a missing enabled key counts as on. Keys count
    // only inside [Desktop Entry], so Hidden under [Other] changes nothing. An entry whose Exec is
    // absent, malformed or leads to no file is off, while text without the group header is an
    // error.
    const Case cases[] = {
        {good, true},
        {good + "Hidden=true\n", false},
        {good + "Hidden=false\n", true},
        {"[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\n" + exec + "[Other]\nHidden=true\n", true},
        {"[Desktop Entry]\nType=Application\n", false},
        {"[Desktop Entry]\nExec=\"" + (root_ / "missing").string() + "\"\n", false},
        {"[Desktop Entry]\nExec=\"" + root_.string() + "\"\n", false},  // a folder is no program
        {"[Desktop Entry]\nExec=\"unclosed\n", false},
        {"not an entry\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_entry(c.text);
        auto s = launch_at_login_status(items_);
        if (c.state) {
            ASSERT_TRUE(s.ok()) << s.error();
            EXPECT_EQ(*s, *c.state);
        } else {
            ASSERT_FALSE(s.ok());
            EXPECT_EQ(s.error(), kStatusUnreadable);
        }
    }
    fs::remove(entry_);
    EXPECT_FALSE(*launch_at_login_status(items_));
    fs::create_directory(entry_);  // not a regular file: no entry
    EXPECT_FALSE(*launch_at_login_status(items_));
}

// A "%" in the path: the entry starts the program through the shell, and its status
// follows the program, not the shell.
TEST_F(LaunchAtLoginTest, APathWithAPercentIsStartedThroughTheShell) {
    const fs::path program = root_ / "pct%u%%f" / "q";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\n";
    auto on = set_launch_at_login(items_, program, true);
    ASSERT_TRUE(on.ok()) << on.error();
    // Each "%" is doubled, since a single one starts a field code in an Exec line: "pct%u%%f"
    // becomes "pct%%u%%%%f".
    const std::string doubled = (root_ / "pct%%u%%%%f" / "q").string();
    // Three layers of escaping. The file holds \\"\\$0\\" inside the quoted argument; reading the
    // value as a string halves the backslashes, and undoing the quotes leaves exec "$0" "$@". The
    // shell then takes the program path as $0 and --minimized as its only argument.
    EXPECT_EQ(*files::read_all(entry_), "[Desktop Entry]\nType=Application\nName=Quorvex\n"
                                        "Exec=/bin/sh -c \"exec \\\\\"\\\\$0\\\\\" \\\\\"\\\\$@\\\\\"\" " +
                                            doubled + " --minimized\nX-GNOME-Autostart-enabled=true\n");
    EXPECT_TRUE(*launch_at_login_status(items_));
    fs::remove(program);
    EXPECT_FALSE(*launch_at_login_status(items_));
}

TEST_F(LaunchAtLoginTest, EnableRefusesTranslocatedCopiesAndReadsBack) {
    // Refused before anything is written, which is why no entry exists afterwards.
    auto moved = set_launch_at_login(items_, root_ / "AppTranslocation" / "q", true);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error(), kTranslocated);
    EXPECT_FALSE(fs::exists(entry_));
    // Disabling from there is allowed.
    EXPECT_TRUE(set_launch_at_login(items_, root_ / "AppTranslocation" / "q", false).ok());

    // Here the entry is written, but it reads back as off because its program does not exist, so
    // the call reports kNotSaved.
    auto missing = set_launch_at_login(items_, root_ / "missing", true);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), kNotSaved);
    EXPECT_TRUE(fs::exists(entry_));  // what the facility did stays
}

TEST_F(LaunchAtLoginTest, SwitchingOnRewritesADisabledEntry) {
    // The spaces around "=" in the Hidden line must not keep it from being recognised.
    const std::string text = "# keep\n[Desktop Entry]\nName=Quorvex\nHidden = true\nX-GNOME-Autostart-enabled=false\n"
                             "Exec=q\n[Desktop Action a]\nHidden=true\n";
    auto fixed = entry_switched_on(text);
    ASSERT_TRUE(fixed.has_value());
    // Hidden is dropped and the enabled key is set at the end of its own group, ahead of the next
    // header. The comment line and the Hidden of the other group stay as they were.
    EXPECT_EQ(*fixed, "# keep\n[Desktop Entry]\nName=Quorvex\nExec=q\nX-GNOME-Autostart-enabled=true\n"
                      "[Desktop Action a]\nHidden=true\n");
    // An entry that is already on gives nullopt, meaning there is nothing to rewrite.
    EXPECT_FALSE(entry_switched_on(*fixed).has_value());
    EXPECT_EQ(*entry_switched_on("[Desktop Entry]\nHidden=true"), "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n");
}

// A facility whose enable leaves a disabled entry behind, or fails outright.
class StubbornItems : public platform::AutostartLoginItems {
public:
    using AutostartLoginItems::AutostartLoginItems;
    // With fail set it returns before touching the entry; otherwise the real entry is written
    // first and then spoiled.
    Result<void> enable(const fs::path& program) override {
        if (fail) return err("facility says no");
        QV_TRY(AutostartLoginItems::enable(program));
        auto path = entry_path();
        // Appending is enough to disable it, because [Desktop Entry] is the last group in the file
        // that enable writes.
        std::ofstream(*path, std::ios::app) << "Hidden=true\n";
        return {};
    }
    bool fail = false;
};

TEST_F(LaunchAtLoginTest, FacilityOutcomes) {
    StubbornItems items("Quorvex", {"--minimized"});
    auto on = set_launch_at_login(items, program_, true);
    ASSERT_TRUE(on.ok()) << on.error();
    // Success requires the appended Hidden line to be gone again, so the switch has to repair what
    // enable left behind.
    EXPECT_EQ(files::read_all(entry_)->find("Hidden"), std::string::npos);

    items.fail = true;
    auto r = set_launch_at_login(items, program_, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "facility says no");

    // The entry cannot be written: a file stands in the autostart folder's place.
    items.fail = false;
    fs::remove_all(entry_.parent_path());
    std::ofstream(entry_.parent_path()) << "x";
    r = set_launch_at_login(items, program_, true);
    ASSERT_FALSE(r.ok());
    // Error 17 is EEXIST; the base class's error passes through enable to the caller unchanged.
    EXPECT_EQ(r.error(), "File exists (os error 17)");
}

}  // namespace
}  // namespace quorvex::autostart
