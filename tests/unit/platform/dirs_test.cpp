/*
 * Tests how the application's folders are found and how private folders are made. The lookups take
 * a DirsEnvironment, so most tests pass a made-up one from env_of and leave the real variables
 * alone; one test asks the real user database. The creation tests work in a temporary folder that
 * the fixture makes before each test and removes afterwards, and they compare the mode bits found
 * on disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

#include "common/os_error.h"
#include "platform/dirs.h"

namespace quorvex::platform {
namespace {

namespace fs = std::filesystem;

// Both functions capture copies, so the environment stays usable after the arguments are gone.
DirsEnvironment env_of(std::map<std::string, std::string> vars, std::optional<std::string> passwd) {
    return DirsEnvironment{
        [vars](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            // An unset variable is nullopt and an empty one is an empty string, so a test can give
            // either case.
            if (it == vars.end()) return std::nullopt;
            return it->second;
        },
        [passwd] { return passwd; },
    };
}

// Folds path and error into one string so that a table column can hold either. The prefix keeps an
// error from passing for a path.
std::string text_of(const Result<fs::path>& r) { return r ? r->string() : "error: " + r.error(); }

TEST(DirsTest, FoldersFromTheEnvironmentAndTheUserDatabase) {
    struct Case {
        std::map<std::string, std::string> vars;
        std::optional<std::string> passwd;
        std::string data, cache, config;
    };
    const std::string unknown = "error: unknown path";
    // The data and cache folders end in the application's own name, while the config folder is
    // returned bare. In the last row a relative XDG value is ignored and no home is known, so all
    // three lookups fail.
    const Case cases[] = {
        {{{"HOME", "/h"}}, "/pw",
         "/h/.local/share/com.quorvex.desktop", "/h/.cache/com.quorvex.desktop", "/h/.config"},
        // An empty HOME falls back to the user database.
        {{{"HOME", ""}}, "/pw", "/pw/.local/share/com.quorvex.desktop", "/pw/.cache/com.quorvex.desktop", "/pw/.config"},
        {{}, "/pw", "/pw/.local/share/com.quorvex.desktop", "/pw/.cache/com.quorvex.desktop", "/pw/.config"},
        {{}, std::nullopt, unknown, unknown, unknown},
        {{{"HOME", ""}}, std::nullopt, unknown, unknown, unknown},
        // Absolute XDG values win, even without a home folder.
        {{{"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}, {"XDG_CONFIG_HOME", "/g"}}, std::nullopt,
         "/d/com.quorvex.desktop", "/c/com.quorvex.desktop", "/g"},
        // Relative and empty ones are ignored.
        {{{"HOME", "/h"}, {"XDG_DATA_HOME", "rel/d"}, {"XDG_CACHE_HOME", ""}, {"XDG_CONFIG_HOME", "./g"}}, std::nullopt,
         "/h/.local/share/com.quorvex.desktop", "/h/.cache/com.quorvex.desktop", "/h/.config"},
        {{{"XDG_DATA_HOME", "rel"}}, std::nullopt, unknown, unknown, unknown},
    };
    for (const auto& c : cases) {
        const auto env = env_of(c.vars, c.passwd);
        SCOPED_TRACE(c.data);
        EXPECT_EQ(text_of(app_data_dir(env)), c.data);
        EXPECT_EQ(text_of(app_cache_dir(env)), c.cache);
        EXPECT_EQ(text_of(user_config_dir(env)), c.config);
    }
}

TEST(DirsTest, HomeDirPrefersANonEmptyHome) {
    EXPECT_EQ(text_of(home_dir(env_of({{"HOME", "/h"}}, "/pw"))), "/h");
    EXPECT_EQ(text_of(home_dir(env_of({{"HOME", ""}}, "/pw"))), "/pw");
    EXPECT_EQ(text_of(home_dir(env_of({}, std::nullopt))), "error: unknown path");
}

TEST(DirsTest, TheProcessUserDatabaseKnowsTheCurrentUser) {
    // Asks the real system, so the user running the tests needs an entry with a home folder in the
    // user database.
    auto home = DirsEnvironment::process().passwd_home();
    ASSERT_TRUE(home.has_value());
    EXPECT_FALSE(home->empty());
}

class PrivateDirsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/quorvex-dirs-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a comparison
    // with 0700 would notice those as well.
    static mode_t mode_of(const fs::path& p) {
        struct stat st;
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
    fs::path dir_;
};

TEST_F(PrivateDirsTest, CreatesEveryMissingParentPrivateWhateverTheUmask) {
    // A plain mkdir with mode 0700 would give 0500 here, and an ordinary user could not create "b"
    // inside such an "a". The mode therefore has to be put right at each level before going
    // deeper.
    const mode_t old = ::umask(0222);  // takes the owner's write bit from a plain mkdir
    auto r = create_private_dirs(dir_ / "a" / "b" / "c");
    ::umask(old);
    // The umask belongs to the whole process and is already restored here, because a failing
    // ASSERT leaves the test at once.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(mode_of(dir_ / "a"), 0700u);
    EXPECT_EQ(mode_of(dir_ / "a" / "b"), 0700u);
    EXPECT_EQ(mode_of(dir_ / "a" / "b" / "c"), 0700u);
}

TEST_F(PrivateDirsTest, AnExistingFolderKeepsItsMode) {
    // The mode is set by a separate chmod, since the umask would also cut the mode of the new
    // folder.
    fs::create_directory(dir_ / "open");
    ::chmod((dir_ / "open").c_str(), 0755);
    ASSERT_TRUE(create_private_dirs(dir_ / "open").ok());
    // "open" is now a parent on the way and not the target; it keeps 0755 while only the new
    // folder becomes 0700.
    ASSERT_TRUE(create_private_dirs(dir_ / "open" / "inner").ok());
    EXPECT_EQ(mode_of(dir_ / "open"), 0755u);
    EXPECT_EQ(mode_of(dir_ / "open" / "inner"), 0700u);
}

TEST_F(PrivateDirsTest, AFileInThePlaceAnswersTheSystemTextAlone) {
    // The temporary stream is closed at the end of this statement, so the file is on disk before
    // the next call.
    std::ofstream(dir_ / "file") << "x";
    auto at = create_private_dirs(dir_ / "file");
    ASSERT_FALSE(at.ok());
    EXPECT_EQ(at.error(), os_error_text(EEXIST));
    auto below = create_private_dirs(dir_ / "file" / "sub" / "deeper");
    ASSERT_FALSE(below.ok());
    // Here a file stands where a parent folder is needed, which is ENOTDIR, while a file at the
    // target itself is EEXIST. Both texts come without the path.
    EXPECT_EQ(below.error(), os_error_text(ENOTDIR));
}

}  // namespace
}  // namespace quorvex::platform
