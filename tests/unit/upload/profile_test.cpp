/*
 * Checks how an upload profile is kept in two places: its settings in a JSON file and its secret
 * in a SecretStore. The first tests pin down the JSON that is read and written; the fixture tests
 * then save and load in a data folder of their own and look at the file, its mode, the folder's
 * entries and the store. Saving writes the store before the file, and loading joins the two again,
 * so several tests break one half and check what becomes of the other.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/os_error.h"
#include "lib/app_data_fixture.h"
#include "platform/secret_store.h"
#include "upload/profile.h"

namespace quorvex::upload {
namespace {

namespace fs = std::filesystem;

// The exact bytes a save of webdav_profile() must write, with no line break at the end. Other
// tests cut out or insert whole lines of it, so its spacing and commas matter to them too.
constexpr const char* kSavedText =
    "{\n"
    "  \"provider\": \"webdav\",\n"
    "  \"endpoint\": \"http://127.0.0.1:8088\",\n"
    "  \"bucket\": \"\",\n"
    "  \"region\": \"\",\n"
    "  \"accessKey\": \"\",\n"
    "  \"username\": \"u\",\n"
    "  \"port\": 0,\n"
    "  \"remotePath\": \"quorvex/2024\",\n"
    "  \"publicBaseUrl\": \"\",\n"
    "  \"keyPath\": \"\",\n"
    "  \"pathStyle\": false\n"
    "}";

// Has to agree with kSavedText field by field; the fields not set here are the empty ones there.
// The secret is free to vary because it does not reach the file.
NativeUploadProfile webdav_profile(std::string secret = "p") {
    NativeUploadProfile p;
    p.provider = "webdav";
    p.endpoint = "http://127.0.0.1:8088";
    p.username = "u";
    p.remotePath = "quorvex/2024";
    p.pathStyle = false;
    p.secret = std::move(secret);
    return p;
}

// Keeps every call, in order, so a test can see what happened before the file was written.
class RecordingStore : public platform::SecretStore {
public:
    Result<std::optional<std::string>> get() override {
        // Noted before the call is passed on, so the list also holds calls that fail.
        calls.push_back("get");
        return inner.get();
    }
    Result<void> set(const std::string& secret) override {
        // The secret is part of the entry, so one comparison covers both the order and the values.
        calls.push_back("set " + secret);
        return inner.set(secret);
    }
    std::vector<std::string> calls;
    platform::MemoryStore inner;
};

// The reader takes an object with named fields or an array with the values in field order. An
// unknown field such as extra is skipped, a missing pathStyle becomes true, and any other gap
// tried here is an error.
TEST(UploadProfileReaderTest, ArgumentAndFileForms) {
    const std::string all =
        R"({"provider":"s3","endpoint":"e","bucket":"b","region":"r","accessKey":"k","username":"u","port":65535,)"
        R"("remotePath":"p","publicBaseUrl":"pub","keyPath":"kp","pathStyle":false,"secret":"s","extra":[1]})";
    auto obj = json::read<NativeUploadProfile>(all);
    ASSERT_TRUE(obj.ok()) << obj.error();
    // Unlike the file text, the answer carries the secret.
    EXPECT_EQ(profile_answer_json(*obj),
              R"({"provider":"s3","endpoint":"e","bucket":"b","region":"r","accessKey":"k","username":"u","port":65535,)"
              R"("remotePath":"p","publicBaseUrl":"pub","keyPath":"kp","pathStyle":false,"secret":"s"})");

    // Twelve values by position, with the secret last.
    auto arr = json::read<NativeUploadProfile>(R"(["s3","e","b","r","k","u",1,"p","pub","kp",false,"s"])");
    ASSERT_TRUE(arr.ok()) << arr.error();
    EXPECT_EQ(arr->port, 1);
    EXPECT_FALSE(arr->pathStyle);
    EXPECT_EQ(arr->secret, "s");

    auto no_style = json::read<NativeUploadProfile>(
        R"({"provider":"","endpoint":"","bucket":"","region":"","accessKey":"","username":"","port":0,)"
        R"("remotePath":"","publicBaseUrl":"","keyPath":"","secret":""})");
    ASSERT_TRUE(no_style.ok()) << no_style.error();
    EXPECT_TRUE(no_style->pathStyle);

    struct Case {
        std::string text;
        const char* message;
    };
    // The port has to fit 16 bits: 65535 is read above and 65536 is refused here.
    const Case refused[] = {
        {R"({"provider":"","endpoint":"","bucket":"","region":"","accessKey":"","username":"","port":0,)"
         R"("remotePath":"","publicBaseUrl":"","keyPath":""})",
         "missing field `secret`"},
        {R"({"provider":"","endpoint":"","bucket":"","region":"","accessKey":"","username":"","port":65536,)"
         R"("remotePath":"","publicBaseUrl":"","keyPath":"","secret":""})",
         "invalid value: integer `65536`"},
        {R"({"provider":"","provider":"","endpoint":"","bucket":"","region":"","accessKey":"","username":"","port":0,)"
         R"("remotePath":"","publicBaseUrl":"","keyPath":"","secret":""})",
         "duplicate field `provider`"},
        {"7", "invalid type: integer `7`, expected struct NativeUploadProfile"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        auto r = json::read<NativeUploadProfile>(c.text);
        ASSERT_FALSE(r.ok());
        // rfind from position 0 only matches at the start, so the message may go on with the place
        // of the error.
        EXPECT_EQ(r.error().rfind(c.message, 0), 0u) << r.error();
    }
}

TEST(UploadProfileWriterTest, FileTextHasElevenFieldsAndNoSecret) {
    // The profile has the secret "p", so equal text also shows that it was left out.
    EXPECT_EQ(profile_file_text(webdav_profile()), kSavedText);
}

class UploadProfileFileTest : public testing::AppDataTest {
protected:
    fs::path file() const { return data_ / "upload-profile.json"; }
    static mode_t mode_of(const fs::path& p) {
        struct stat st;
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        // The mask drops the file type bits, so the result compares directly with a mode such as
        // 0600.
        return st.st_mode & 07777;
    }
    // Counts everything in the data folder, so a temporary file left by a save shows up as one
    // entry too many.
    int entries() const {
        int n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(data_)) ++n;
        return n;
    }
};

TEST_F(UploadProfileFileTest, SaveWritesTheFileAndTheSecretApart) {
    platform::MemoryStore store;
    // No file yet is not an error: the load succeeds without a value.
    auto first = load_upload_profile(store);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_FALSE(first->has_value());
    EXPECT_EQ(mode_of(data_), 0700u);

    ASSERT_TRUE(save_upload_profile(webdav_profile("p"), store).ok());
    EXPECT_EQ(*files::read_all(file()), kSavedText);
    EXPECT_EQ(mode_of(file()), 0600u);
    // The first star opens the result, the second the optional inside it.
    EXPECT_EQ(**store.get(), "p");
    auto loaded = load_upload_profile(store);
    ASSERT_TRUE(loaded.ok() && loaded->has_value());
    EXPECT_EQ(profile_answer_json(**loaded), profile_answer_json(webdav_profile("p")));

    ::chmod(file().c_str(), 0640);
    // The second save meets a file whose mode was changed by hand. It has to keep 0640, although a
    // new file gets 0600.
    ASSERT_TRUE(save_upload_profile(webdav_profile("q"), store).ok());
    EXPECT_EQ(mode_of(file()), 0640u);
    EXPECT_EQ(entries(), 1);
}

TEST_F(UploadProfileFileTest, SaveCreatesAMissingDataFolder) {
    // Takes away the parent folders as well, so the save has to create the whole path and still
    // give the data folder mode 0700.
    fs::remove_all(root_);
    platform::MemoryStore store;
    ASSERT_TRUE(save_upload_profile(webdav_profile(), store).ok());
    EXPECT_EQ(mode_of(data_), 0700u);
    EXPECT_EQ(*files::read_all(file()), kSavedText);
}

// A store without an item differs from a store that fails: the profile loads with an empty secret,
// where FailingStore turns the load into an error.
TEST_F(UploadProfileFileTest, NoItemInTheStoreLoadsAnEmptySecret) {
    fs::create_directories(data_);
    std::ofstream(file()) << kSavedText;
    platform::MemoryStore store;
    auto loaded = load_upload_profile(store);
    ASSERT_TRUE(loaded.ok() && loaded->has_value()) << loaded.error();
    EXPECT_EQ((*loaded)->secret, "");
}

TEST_F(UploadProfileFileTest, ASecretInTheFileWinsUntilTheNextSave) {
    platform::MemoryStore store;
    ASSERT_TRUE(save_upload_profile(webdav_profile("p"), store).ok());
    std::string text = kSavedText;
    // The last two characters are the line break and the closing brace, so the new fields land
    // right after the pathStyle value and the text stays valid JSON.
    text.insert(text.size() - 2, ",\n  \"secret\": \"fromfile\",\n  \"extra\": 1");
    std::ofstream(file(), std::ios::trunc) << text;
    // The store is not asked when the file carries the secret.
    platform::FailingStore failing("boom");
    // This store fails when asked, so a successful load proves that the file's secret was enough.
    auto loaded = load_upload_profile(failing);
    ASSERT_TRUE(loaded.ok() && loaded->has_value()) << loaded.error();
    EXPECT_EQ((*loaded)->secret, "fromfile");

    // Saving moves the secret into the store and rewrites the file with its eleven fields, which
    // also drops extra.
    ASSERT_TRUE(save_upload_profile(**loaded, store).ok());
    EXPECT_EQ(**store.get(), "fromfile");
    EXPECT_EQ(*files::read_all(file()), kSavedText);
}

TEST_F(UploadProfileFileTest, DamagedFilesAreReportedAndLeftAlone) {
    const std::string saved = kSavedText;
    // Cuts the first match out of the saved text. The line must be given exactly, as erase throws
    // when find returns npos.
    auto without = [&](const std::string& line) {
        std::string t = saved;
        t.erase(t.find(line), line.size());
        return t;
    };
    std::string twice = saved;
    // Puts a second bucket before region. The parser must refuse it, as taking either value would
    // hide the damage.
    twice.insert(twice.find("  \"region\""), "  \"bucket\": \"x\",\n");
    struct Case {
        std::string text;
        std::string expect;  // regex over the error text
    };
    const Case cases[] = {
        {"{", "^上传配置已损坏：.* at line 1 column [0-9]+$"},
        {"", "^上传配置已损坏："},
        {"null", "^上传配置已损坏：invalid type: null, expected struct NativeUploadProfile"},
        {without("  \"port\": 0,\n"), "^上传配置已损坏：missing field `port` at line"},
        {twice, "^上传配置已损坏：duplicate field `bucket` at line"},
    };
    fs::create_directories(data_);
    platform::MemoryStore store("s");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(file(), std::ios::trunc) << c.text;
        auto r = load_upload_profile(store);
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(std::regex_search(r.error(), std::regex(c.expect))) << r.error();
        // A failed load must not reset or rewrite the file, so that the user can still repair it.
        EXPECT_EQ(*files::read_all(file()), c.text);
    }

    // The comma before pathStyle goes too, or the text would no longer be valid JSON. Of the
    // file's fields only this one may be missing.
    std::ofstream(file(), std::ios::trunc) << without(",\n  \"pathStyle\": false");
    auto style = load_upload_profile(store);
    ASSERT_TRUE(style.ok() && style->has_value()) << style.error();
    EXPECT_TRUE((*style)->pathStyle);
    EXPECT_EQ((*style)->secret, "s");

    // A folder at the file's path counts as no profile, not as a damaged one.
    fs::remove(file());
    fs::create_directory(file());
    auto folder = load_upload_profile(store);
    ASSERT_TRUE(folder.ok());
    EXPECT_FALSE(folder->has_value());
}

// The saved text has no secret, so the load has to ask the store and passes its error on behind
// its own prefix.
TEST_F(UploadProfileFileTest, FailingStore) {
    fs::create_directories(data_);
    platform::FailingStore store("boom");
    std::ofstream(file()) << kSavedText;
    auto load = load_upload_profile(store);
    ASSERT_FALSE(load.ok());
    EXPECT_EQ(load.error(), "无法读取上传配置：boom");

    // Starts the save from an empty folder, so that a file or a temporary left after the refusal
    // would be seen.
    fs::remove(file());
    auto save = save_upload_profile(webdav_profile(), store);
    ASSERT_FALSE(save.ok());
    EXPECT_EQ(save.error(), "无法保存上传配置：boom");
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(entries(), 0);
}

// The data home is a plain file, so creating a folder below it fails with ENOTDIR. Both calls
// return the bare system text without a prefix.
TEST_F(UploadProfileFileTest, ADataFolderThatCannotBeCreated) {
    std::ofstream(root_ / "plain") << "x";
    ::setenv("XDG_DATA_HOME", (root_ / "plain").c_str(), 1);
    platform::MemoryStore store;
    auto load = load_upload_profile(store);
    ASSERT_FALSE(load.ok());
    EXPECT_EQ(load.error(), os_error_text(ENOTDIR));
    auto save = save_upload_profile(webdav_profile(), store);
    ASSERT_FALSE(save.ok());
    EXPECT_EQ(save.error(), os_error_text(ENOTDIR));
    // The folder is dealt with before the store, so a save that fails there leaves no secret
    // behind.
    EXPECT_FALSE(store.get()->has_value());
}

// The store is written first; when the file write then fails, the new secret sits beside
// the old file and the next load combines them.
TEST_F(UploadProfileFileTest, TheStoreIsWrittenBeforeTheFile) {
    RecordingStore store;
    ASSERT_TRUE(save_upload_profile(webdav_profile("old"), store).ok());
    NativeUploadProfile changed = webdav_profile("new");
    // Makes the new text longer than the 1024 bytes allowed below, while the text already saved is
    // shorter than that.
    changed.username = std::string(4096, 'x');

    // A file size limit below the new text makes the write fail without touching the old file.
    struct rlimit saved_limit;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
    // By default SIGXFSZ ends the process; when it is ignored, the write returns EFBIG and the
    // save can report it.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved_limit;
    // Only the soft limit is lowered, since an ordinary process cannot raise its hard limit again.
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for the whole process, so it is lifted right after this call and before any
    // assertion can return.
    auto save = save_upload_profile(changed, store);
    ::setrlimit(RLIMIT_FSIZE, &saved_limit);
    ::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(save.ok());
    EXPECT_EQ(save.error(), "无法保存上传配置：" + os_error_text(EFBIG));
    // Also shows that a save does not read the store; the list is compared before the load below
    // adds its own call.
    EXPECT_EQ((std::vector<std::string>{"set old", "set new"}), store.calls);
    EXPECT_EQ(*files::read_all(file()), kSavedText);
    EXPECT_EQ(entries(), 1);
    auto loaded = load_upload_profile(store);
    ASSERT_TRUE(loaded.ok() && loaded->has_value());
    // The old user name comes from the untouched file and the new secret from the store.
    EXPECT_EQ((*loaded)->username, "u");
    EXPECT_EQ((*loaded)->secret, "new");
}

// Six threads make 90 saves in all, each with a user name and secret that carry the thread's
// number. If two saves could interleave, the store might end with one thread's secret and the file
// with another's name.
TEST_F(UploadProfileFileTest, OverlappingSavesNeverMixSecretAndFile) {
    platform::MemoryStore store;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                auto p = webdav_profile("secret-" + std::to_string(t));
                p.username = "user-" + std::to_string(t);
                EXPECT_TRUE(save_upload_profile(p, store).ok());
            }
        });
    }
    for (auto& th : threads) th.join();
    auto loaded = load_upload_profile(store);
    ASSERT_TRUE(loaded.ok() && loaded->has_value());
    // Skips "user-" (5 characters) and "secret-" (7), leaving the thread numbers. Which thread
    // saved last is open, so only their equality is checked.
    EXPECT_EQ((*loaded)->username.substr(5), (*loaded)->secret.substr(7));
    EXPECT_EQ(entries(), 1);
}

}  // namespace
}  // namespace quorvex::upload
