/*
 * Tests the folder watcher stage by stage: filtering events into jobs, waiting for a file to
 * settle, deciding whether it needs work, naming and recording the output, handing over to the
 * dropzone window, and running jobs in a pool. HandlerTest drives a WatchHandler over real
 * temporary folders, but its start callback only notes the file and its watched root, so a test
 * reads back which jobs would have begun. The remaining tests call the functions directly, and
 * where a function takes a sleep or a service they pass one that records the call instead of
 * waiting. EventLog takes the place of the event sink where emitted events are checked.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "engine/codec/encode.h"
#include "engine/image_fixtures.h"
#include "jobs/naming.h"
#include "jobs/watch_job.h"
#include "jobs/watch_pool.h"
#include "jobs/watcher.h"
#include "lib/app.h"
#include "platform/desktop_services.h"
#include "platform/event_sink.h"
#include "platform/fake/fs_notify_fake.h"

namespace quorvex::jobs {
namespace {

namespace fs = std::filesystem;
using platform::FsEvent;
using platform::FsEventKind;

// Opening without append mode truncates, so a second call replaces the old content. The stream
// closes on return, which puts the new size on disk before the test sends its event or takes the
// next poll.
void write_file(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

std::string text_of(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

engine::PixelImage red(std::uint32_t w, std::uint32_t h) {
    return testing::make_image(w, h, engine::Layout::RGB8, [](std::uint32_t, std::uint32_t) {
        return std::vector<std::uint32_t>{255, 0, 0};
    });
}

// Stores an event as its name, one space and the payload, so a reader splits at the first space
// even when the payload contains more. The mutex lets a worker thread emit while the test reads.
class EventLog : public platform::EventSink {
public:
    Result<void> emit(std::string_view name, std::string_view payload) override {
        std::lock_guard hold(mu);
        events.push_back(std::string(name) + " " + std::string(payload));
        return {};
    }
    Result<void> send_channel(std::string_view, std::uint64_t, std::uint64_t, std::string_view) override {
        return {};
    }
    // Claims a listener for any name, so code that asks before emitting is not held back.
    bool listening(std::string_view, std::string_view) override { return true; }
    // Returns a copy and keeps the list, unlike HandlerTest::take, which empties its own.
    std::vector<std::string> taken() {
        std::lock_guard hold(mu);
        return events;
    }
    std::mutex mu;
    std::vector<std::string> events;
};

// inputFolder is left unset here. HandlerTest still expects the matched root in it, so filling it
// in is the handler's part. The 1 x 1 limit is smaller than the images used below, so a test about
// format or scale has to lift it first.
engine::WatcherSettings task(const std::string& output) {
    engine::WatcherSettings s;
    s.outputFolder = output;
    s.mode = "manual";
    s.quality = 80;
    s.format = "image/webp";
    s.maxWidth = s.maxHeight = 1;
    return s;
}

class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Roots, event paths and expected names are all built from root_. Resolving it first keeps
        // them equal to resolved paths even when the temp folder is reached through a link.
        root_ = fs::canonical(tmp_.dir());
        for (const char* d : {"a/deep", "a/Quorvex", "b", "outside"}) fs::create_directories(root_ / d);
        app_.platform.provide<platform::EventSink>(events_);
        // The roots differ in their output setting, and the filter test has an output for both:
        // one inside a/Quorvex, and one that lies beside the sources in b and is known only
        // through the generated list.
        std::vector<WatchEntry> entries{{root_ / "a", task("")}, {root_ / "b", task("@same-folder")}};
        handler_ = std::make_unique<WatchHandler>(
            app_, std::move(entries), app_.state.watcherInFlight,
            [this](const fs::path& file, engine::WatcherSettings s) {
                // Runs in place of a real job. Both paths are made relative to root_, so an entry
                // reads like "a/x.png @a": the file, then the root it was assigned to.
                started_.push_back(file.lexically_relative(root_).native() + " @" +
                                   fs::path(s.inputFolder).lexically_relative(root_).native());
            });
    }

    // A modify event is marked as a data change here; the other kinds keep the default sub-kind.
    void event(FsEventKind kind, std::vector<fs::path> paths) {
        FsEvent e;
        e.kind = kind;
        if (kind == FsEventKind::modify) e.sub = platform::FsModifySub::data;
        e.paths = std::move(paths);
        on_watch_event(*handler_, e);
    }
    // Empties the list as it returns it, so a check sees just the jobs started since the previous
    // take().
    std::vector<std::string> take() { return std::exchange(started_, {}); }

    // Members are destroyed in reverse order: handler_ goes before events_ and app_, which it was
    // built on, and the temp folder goes last.
    testing::TempDir tmp_;
    fs::path root_;
    shell::App app_;
    EventLog events_;
    std::unique_ptr<WatchHandler> handler_;
    std::vector<std::string> started_;
};

// Each path in the first event tests one filter: a wrong extension, the output folder, a file on
// the generated list, a place outside both roots, and a file that does not exist. Only a/x.png and
// b/y.JPG remain, the latter showing that the extension's case does not matter.
TEST_F(HandlerTest, CandidatesPassTheFiltersInOrder) {
    for (const char* f : {"a/x.png", "a/notes.txt", "a/Quorvex/out.webp", "b/listed.webp", "b/y.JPG",
                          "outside/z.png", "a/deep/d1.png", "a/deep/d2.gif"})
        write_file(root_ / f, "x");
    // The entry has to be on the list before the event is sent, because nothing else about
    // b/listed.webp marks it as an output.
    ASSERT_TRUE(record_generated_file(root_ / "b", root_ / "b/listed.webp"));

    event(FsEventKind::create, {root_ / "a/x.png", root_ / "a/notes.txt", root_ / "a/Quorvex/out.webp",
                                root_ / "b/listed.webp", root_ / "outside/z.png", root_ / "a/gone.png",
                                root_ / "b/y.JPG"});
    // Jobs start in the order of the paths within the event, so the vectors are compared without
    // sorting.
    EXPECT_EQ(take(), (std::vector<std::string>{"a/x.png @a", "b/y.JPG @b"}));

    // A folder that appears brings its images; a folder that changes brings nothing.
    event(FsEventKind::modify, {root_ / "a/deep"});
    EXPECT_TRUE(take().empty());
    event(FsEventKind::create, {root_ / "a/deep"});
    // Both files are assigned to the watched root a, not to the folder that appeared, and d1 is
    // expected before d2.
    EXPECT_EQ(take(), (std::vector<std::string>{"a/deep/d1.png @a", "a/deep/d2.gif @a"}));

    // The file exists, is an image and has not been seen before, so the event kind alone must keep
    // it from starting.
    for (auto kind : {FsEventKind::remove, FsEventKind::access, FsEventKind::other}) {
        write_file(root_ / "a/new.png", "fresh");
        event(kind, {root_ / "a/new.png"});
    }
    EXPECT_TRUE(take().empty());

    // An error from the stream becomes an error event without a file.
    on_watch_event(*handler_, platform::FsError{"queue overflow"});
    auto log = events_.taken();
    ASSERT_EQ(log.size(), 1u);
    // Drops the event name and the first space, leaving the JSON payload.
    auto payload = json::parse(log[0].substr(log[0].find(' ') + 1));
    ASSERT_TRUE(payload.ok());
    EXPECT_EQ(payload->find("type")->as_string(), "error");
    EXPECT_EQ(payload->find("message")->as_string(), "queue overflow");
    // The key is present and holds a JSON null; it is not left out.
    EXPECT_TRUE(payload->find("file")->is_null());
}

// seen_files remembers size and modification time per path, and an event starts a job only if one
// of them differs from what is stored. The steps change neither, then the time alone, then the
// size alone.
TEST_F(HandlerTest, SeenFilesSkipsUnchangedSizeAndTimeAndEmptiesPastTheLimit) {
    const fs::path f = root_ / "a/x.png";
    write_file(f, "one");
    event(FsEventKind::create, {f});
    event(FsEventKind::modify, {f});  // same size and time: the same save seen again
    EXPECT_EQ(take().size(), 1u);

    ::chmod(f.c_str(), 0600);  // metadata only: size and time stay
    event(FsEventKind::modify, {f});
    EXPECT_TRUE(take().empty());

    // UTIME_OMIT leaves the access time as it is, and the second element sets the modification
    // time to 1000 s and 5 ns. The content is still the three bytes of "one", so the time is the
    // only difference.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    event(FsEventKind::modify, {f});
    EXPECT_EQ(take().size(), 1u);
    // Goes from three bytes to six. Writing also moves the modification time, so it is put back to
    // the same 1000 s and 5 ns to leave size as the only difference.
    write_file(f, "longer");
    struct timespec same[2] = {{0, UTIME_OMIT}, {1000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), same, 0), 0);
    event(FsEventKind::modify, {f});  // same time, other size
    EXPECT_EQ(take().size(), 1u);

    // 20,000 entries are kept; at 20,001 the next new path empties the map first.
    handler_->seen_files.clear();
    for (int i = 0; i < 20000; ++i) handler_->seen_files[root_ / ("p" + std::to_string(i))] = FileObservation{};
    write_file(root_ / "a/y.png", "y");
    // The limit is checked before the insert. With 20,000 entries y.png is simply added, giving
    // 20,001; z.png then finds more than 20,000, so the map is cleared and z.png is its only
    // entry. Both files still start a job.
    event(FsEventKind::create, {root_ / "a/y.png"});
    EXPECT_EQ(handler_->seen_files.size(), 20001u);
    write_file(root_ / "a/z.png", "z");
    event(FsEventKind::create, {root_ / "a/z.png"});
    EXPECT_EQ(handler_->seen_files.size(), 1u);
    EXPECT_EQ(take().size(), 2u);
}

// The file under /w/a/b matches three roots and gets the deepest. /w/a is listed twice, and the
// later entry at index 2 wins over index 0.
TEST(FindWatchFolder, DeepestRootWinsAndLaterWinsTies) {
    std::vector<WatchEntry> entries{{"/w/a", {}}, {"/w/a/b", {}}, {"/w/a", {}}, {"/w/c", {}}};
    EXPECT_EQ(find_watch_folder(entries, 0, "/w/a/b/f.png", nullptr, 0), &entries[1]);
    EXPECT_EQ(find_watch_folder(entries, 0, "/w/a/f.png", nullptr, 0), &entries[2]);
    // A search can resume from an index with the best match so far passed in. From index 1 the
    // equal root at index 2 still takes over; from index 3 only /w/c is left, which does not
    // contain the file, so the passed entry comes back.
    EXPECT_EQ(find_watch_folder(entries, 1, "/w/a/f.png", &entries[0], 2), &entries[2]);
    EXPECT_EQ(find_watch_folder(entries, 3, "/w/a/f.png", &entries[0], 2), &entries[0]);
    // /w/ab begins with the text /w/a but is another folder, so roots have to be compared by whole
    // path components.
    EXPECT_EQ(find_watch_folder(entries, 0, "/w/ab/f.png", nullptr, 0), nullptr);
}

// settle_wait gets its sleep as a callback, so the test counts polls without waiting and can
// change the file between them. The callback runs before the file is read, so poll 1 supplies the
// first reading and has nothing to compare with.
TEST(SettleWait, PollArithmetic) {
    testing::TempDir tmp;
    const fs::path f = fs::path(tmp.dir()) / "f.png";
    int polls = 0;
    // Poll k sees the file as `change(k)` left it.
    auto run = [&](const std::function<void(int)>& change) {
        // Reset on each run, so the counts below belong to a single call.
        polls = 0;
        return settle_wait(f, [&](std::chrono::milliseconds ms) {
            EXPECT_EQ(ms.count(), 250);
            change(++polls);
        });
    };

    write_file(f, "stable");
    EXPECT_TRUE(run([](int) {}).ok());
    // Poll 1 takes the first reading, and polls 2, 3 and 4 equal it.
    EXPECT_EQ(polls, 4);  // three equal comparisons in a row

    // Growing during the first three polls: counting starts again after the last change.
    EXPECT_TRUE(run([&](int k) {
                    if (k <= 3) write_file(f, std::string(k * 10, 'x'));
                }).ok());
    // Polls 1 to 3 see 10, 20 and 30 bytes. The reading at poll 3 is the new base, and polls 4, 5
    // and 6 match it.
    EXPECT_EQ(polls, 6);

    write_file(f, "");
    // An empty file keeps the same size throughout yet does not count as settled, so the wait runs
    // to its limit: 40 polls of 250 ms, or 10 seconds in real use.
    auto empty = run([](int) {});
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), kNotSettledText);
    EXPECT_EQ(polls, 40);

    write_file(f, "abc");
    auto gone = run([&](int k) {
        if (k == 2) fs::remove(f);
    });
    // A file that vanishes ends the wait at the poll that finds it missing, here the second, with
    // the system's error and not the not-settled text.
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(polls, 2);
}

// A file needs work when its format differs from the target or when the scale changes its size.
// The avif and gif rows show PNG taken as already matching those targets, while JPEG with avif
// needs work. SVG needs work even with "keep" at full scale.
TEST(NeedTest, FormatAndSizeTable) {
    const std::string png = text_of(testing::make_png(red(8, 6)));
    const std::string jpeg = text_of(testing::make_jpeg(red(8, 6)));
    auto webp_bytes = engine::encode_image(red(8, 6), "webp", 80);
    ASSERT_TRUE(webp_bytes.ok());
    const std::string webp = text_of(*webp_bytes);
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="6"/>)";
    struct Case {
        const std::string* bytes;
        const char* format;
        double scale;
        bool needed;
    } cases[] = {
        {&png, "keep", 100, false},        {&png, "keep", 50, true},          {&webp, "image/webp", 100, false},
        {&jpeg, "image/webp", 100, true},  {&webp, "image/webp", 50, true},   {&jpeg, "image/jpeg", 100, false},
        {&png, "image/jpeg", 100, true},   {&png, "image/avif", 100, false},  {&jpeg, "image/avif", 100, true},
        {&png, "image/gif", 100, false},   {&png, "image/png", 100, false},   {&webp, "image/png", 100, true},
        {&svg, "keep", 100, true},         {&svg, "image/png", 100, true},
    };
    for (const auto& c : cases) {
        engine::WatcherSettings s = task("");
        // Lifts the 1 x 1 limit from task(); with it, the 8 x 6 images would be too large and the
        // rows expecting false would fail.
        s.maxWidth = s.maxHeight = engine::kNoLimit;
        s.format = c.format;
        s.scale = c.scale;
        auto r = needs_processing(*c.bytes, s);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, c.needed) << c.format << " " << c.scale << " " << c.bytes->substr(0, 4);
    }
    // Bytes of no known image format give an error, not an answer of false.
    EXPECT_FALSE(needs_processing(std::string(64, '\x07'), task("")).ok());
}

// Writes its calls into the caller's log, which it holds by reference, so the log must outlive it.
// The same vector also takes the sleep and emit callbacks, which makes the order across all of
// them checkable.
class RecordingDesktop : public platform::DesktopServices {
public:
    explicit RecordingDesktop(std::vector<std::string>& log, Result<bool> show) : log_(log), show_(std::move(show)) {}
    Result<bool> show_dropzone() override {
        log_.push_back("show");
        return show_;
    }
    void resize_dropzone(std::uint32_t w, std::uint32_t h) override {
        log_.push_back("resize " + std::to_string(w) + "x" + std::to_string(h));
    }

private:
    std::vector<std::string>& log_;
    Result<bool> show_;
};

TEST(DropzoneHandOff, WaitsOnlyWhenTheWindowWasJustCreated) {
    // A true result means the window was just created, and only then do 250 ms pass before the
    // emit. A failed show does not stop the hand-off: the emit and the resize still follow.
    // Without a desktop service only the emit remains.
    struct Case {
        std::optional<Result<bool>> show;  // nullopt: no desktop service
        std::vector<std::string> want;
    } cases[] = {
        {Result<bool>(true), {"show", "sleep 250", "emit", "resize 420x320"}},
        {Result<bool>(false), {"show", "emit", "resize 420x320"}},
        {Result<bool>(err("no window")), {"show", "emit", "resize 420x320"}},
        {std::nullopt, {"emit"}},
    };
    for (auto& c : cases) {
        std::vector<std::string> log;
        std::optional<RecordingDesktop> desktop;
        if (c.show) desktop.emplace(log, *c.show);
        hand_off_to_dropzone(desktop ? &*desktop : nullptr,
                             [&](std::chrono::milliseconds ms) { log.push_back("sleep " + std::to_string(ms.count())); },
                             [&] { log.push_back("emit"); });
        EXPECT_EQ(log, c.want);
    }
}

TEST(WriteRecordedOutput, RecordsBeforeWritingAndRemovesTheFileOnFailure) {
    testing::TempDir tmp;
    const fs::path dir = fs::canonical(tmp.dir());
    // new/out does not exist yet, so the call has to create the folders too.
    auto first = write_recorded_output(dir / "new/out", "a.webp", "bytes");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, dir / "new/out/a.webp");
    EXPECT_TRUE(is_generated_output(*first));
    auto second = write_recorded_output(dir / "new/out", "a.webp", "more");
    ASSERT_TRUE(second.ok());
    // The name is taken by the first output, so the second gets "-2" and the first file is not
    // overwritten.
    EXPECT_EQ(*second, dir / "new/out/a-2.webp");

    // A dangling link holds its name.
    fs::create_directories(dir / "links");
    // A check that follows links would report this name as free, because the target does not
    // exist. The link itself has to count as taken.
    fs::create_symlink(dir / "nowhere", dir / "links/a.webp");
    auto past_link = write_recorded_output(dir / "links", "a.webp", "x");
    ASSERT_TRUE(past_link.ok());
    EXPECT_EQ(*past_link, dir / "links/a-2.webp");

    // The list cannot take the entry: nothing stays behind.
    fs::create_directories(dir / "bad" / std::string(kGeneratedListName));
    auto refused = write_recorded_output(dir / "bad", "a.webp", "x");
    ASSERT_FALSE(refused.ok());
    EXPECT_FALSE(fs::exists(dir / "bad/a.webp"));
}

TEST(BuildOutputPath, TemplateSuffixOrTheFolderRule) {
    engine::WatcherSettings s = task("");
    s.inputFolder = "/w/root";
    const fs::path source = "/w/root/【3-12】trip/photo.v1.png";
    // Reads s at the time of the call, so each change to the settings below shows in the next
    // name().
    auto name = [&] { return build_output_path(source, s, "webp", 2048, 64, 48); };
    ASSERT_TRUE(name().ok());
    // Only the last extension is replaced, so "photo.v1" stays whole. With no suffix and no
    // template, "-quorvex" is added.
    EXPECT_EQ(*name(), "photo.v1-quorvex.webp");
    // The blanks at both ends, including the ideographic space, are trimmed, which leaves
    // "_small".
    s.outputSuffix = " \u3000_small ";
    s.renameTemplate = "{name}{suffix}-{width}x{height}";
    EXPECT_EQ(*name(), "photo.v1_small-64x48.webp");
    // A stem that is not valid UTF-8 is replaced by "image".
    EXPECT_EQ(*build_output_path("/w/root/\xff.png", s, "webp", 1, 1, 1), "image_small-1x1.webp");

    engine::BatchRenameRequest rule;
    rule.folderPattern = " (\\d+)-(\\d+) ";  // used as given: the spaces must match
    rule.renameTemplate = "{code}_{name}";
    rule.firstPadding = rule.secondPadding = 2;
    // Once set, the folder rule replaces the suffix and the template given above: neither appears
    // in the names that follow.
    s.folderRename = rule;
    ASSERT_FALSE(name().ok());
    EXPECT_EQ(name().error(), kNoFolderMatchText);
    s.folderRename->folderPattern = "(\\d+)-(\\d+)";
    ASSERT_TRUE(name().ok()) << name().error();
    // The folder gives 3 and 12. Padded to two digits they become "03" and "12", and {code} joins
    // them to "0312".
    EXPECT_EQ(*name(), "0312_photo.v1.webp");
    // Nothing above the watched root is searched.
    s.inputFolder = "/w/root/【3-12】trip";
    // The watched root's own name is searched as well, so a match there is enough.
    EXPECT_EQ(*name(), "0312_photo.v1.webp");
    // Now only "inner" may be searched; the matching folder one level up is above the root and
    // does not count.
    s.inputFolder = "/w/root/【3-12】trip/inner";
    EXPECT_FALSE(build_output_path("/w/root/【3-12】trip/inner/x.png", s, "webp", 1, 1, 1).ok());
    // An invalid pattern is reported with the regex compiler's own message, not as a folder
    // without a match.
    s.folderRename->folderPattern = "(";
    ASSERT_FALSE(name().ok());
    EXPECT_NE(name().error().find("missing closing parenthesis"), std::string::npos) << name().error();
}

// Sizes are divided by 1024 and rounded down: 1023 bytes give 0 KB, and 5 * 1024 + 1023 = 6143
// bytes give 5 KB.
TEST(NotificationBody, WholeKibibytes) {
    EXPECT_EQ(notification_body("a.png", "a-quorvex.webp", 1023, 2048), "a.png → a-quorvex.webp · 0 KB → 2 KB");
    EXPECT_EQ(notification_body("b.jpg", "b.webp", 5 * 1024 + 1023, 0), "b.jpg → b.webp · 5 KB → 0 KB");
}

TEST(WatcherEventJson, KeysInOrderWithNulls) {
    WatcherEvent e = new_watch_event("started", "正在监测 1 个文件夹");
    auto parsed = json::parse(watcher_event_json(e));
    ASSERT_TRUE(parsed.ok());
    std::vector<std::string> keys;
    for (const auto& m : parsed->as_object()) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "type", "file", "output", "originalBytes", "outputBytes",
                                              "message", "time"}));
    const std::uint64_t time = *parsed->find("time")->get_u64();
    // A count of seconds would be far below this bound, so it holds the field to milliseconds.
    EXPECT_GT(time, 1'600'000'000'000u);
    // The id is built from the same clock reading as the time field, followed by the process id.
    EXPECT_EQ(parsed->find("id")->as_string(), std::to_string(time) + "-" + std::to_string(::getpid()));
    EXPECT_TRUE(parsed->find("file")->is_null() && parsed->find("originalBytes")->is_null());
}

// The jobs hold their workers until release is set, so all twelve are submitted while none can
// finish: three run and nine have to queue.
TEST(WatchPoolTest, BoundedWorkersAndIdle) {
    WatchPool pool(3);
    std::atomic<int> running{0}, peak{0}, done{0};
    std::atomic<bool> release{false};
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(pool.submit([&] {
            const int now = ++running;
            // Raises peak to now unless it is already as high. A failed exchange reloads p with
            // the current peak, so the loop ends once p is at least now.
            for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
            }
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --running;
            ++done;
        }));
    }
    EXPECT_EQ(pool.workers(), 3u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (running < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Three jobs are still held, so the wait must end at its deadline and return false.
    EXPECT_FALSE(pool.wait_idle(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    release = true;
    ASSERT_TRUE(pool.wait_idle(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    EXPECT_EQ(peak.load(), 3);
    EXPECT_EQ(done.load(), 12);

    pool.close(std::chrono::seconds(5));
    // A closed pool refuses new work with an error.
    EXPECT_FALSE(pool.submit([] {}).ok());
}

TEST(WatchPoolTest, QueuedJobsStartInOrder) {
    WatchPool pool(1);
    std::vector<int> order;  // one worker: no lock needed
    std::atomic<bool> release{false};
    // Occupies the only worker until all twenty jobs are queued, so their order comes from the
    // queue and not from the timing of the submits.
    ASSERT_TRUE(pool.submit([&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(pool.submit([&, i] { order.push_back(i); }));
    release = true;
    ASSERT_TRUE(pool.wait_idle(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    std::vector<int> want(20);
    std::iota(want.begin(), want.end(), 0);
    EXPECT_EQ(order, want);
}

TEST(WatchJobGuard, ASourceAlreadyInFlightEndsQuietly) {
    testing::TempDir tmp;
    shell::App app;
    EventLog events;
    app.platform.provide<platform::EventSink>(events);
    const fs::path f = fs::canonical(tmp.dir()) / "a.png";
    write_file(f, "x");
    // Plays the part of another job that is already working on this file. The lock is held only
    // until the end of the statement.
    app.state.watcherInFlight->lock()->insert(f);
    WatchPool pool(1);
    engine::WatcherSettings settings = task("");
    settings.inputFolder = fs::canonical(tmp.dir()).native();
    // The path is spelled with "./" while the set holds the resolved form, so it has to be
    // resolved before the lookup to be recognized as the same file.
    queue_watch_job(app, fs::path(tmp.dir()) / "./a.png", std::move(settings), app.state.watcherInFlight, pool);
    ASSERT_TRUE(pool.wait_idle(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    EXPECT_TRUE(events.taken().empty());
    // No worker was started, so the duplicate was turned away before it reached the pool.
    EXPECT_EQ(pool.workers(), 0u);
    EXPECT_EQ(app.state.watcherInFlight->lock()->count(f), 1u);  // still the other job's
}

}  // namespace
}  // namespace quorvex::jobs
