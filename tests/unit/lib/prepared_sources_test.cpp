// The one source decoded ahead: handed once to the same unchanged file, let go after its
// lifetime, replaced by the next.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "lib/prepared_sources.h"

namespace quorvex::shell {
namespace {

using namespace std::chrono_literals;

// The mark fills both the source bytes and the single pixel of a 1x1 picture, so a test can tell
// from `source` which put() a taken entry came from.
engine::PreparedJpegRows rows_of(std::uint8_t mark) {
    engine::PreparedJpegRows r;
    r.source = {mark};
    r.width = 1;
    r.height = 1;
    r.rgb = {mark, mark, mark};
    return r;
}

// The defaults describe one fixed file: two calls with the same path give equal keys, and a test
// overrides just the field that should differ. The fifth field is fixed at 1 here.
FileKey key(std::string path, std::uint64_t size = 10, std::int64_t modified = 5, std::uint64_t inode = 7) {
    return FileKey{std::move(path), size, modified, inode, 1};
}

TEST(PreparedSources, AreHandedOnceToExactlyTheirFile) {
    // An hour's lifetime keeps expiry out of this test, so an empty take() can come only from a
    // differing key, an earlier take or a replacement.
    PreparedSources sources(1h);
    sources.put(key("/a.jpg"), rows_of(1));
    // Each key differs from the stored one in exactly one field; the last is built by hand because
    // key() fixes its fifth field. A refused take must also leave the entry in place, or the take
    // after the loop would fail.
    for (const FileKey& other : {key("/b.jpg"), key("/a.jpg", 11), key("/a.jpg", 10, 6), key("/a.jpg", 10, 5, 8),
                                 FileKey{"/a.jpg", 10, 5, 7, 2}}) {
        EXPECT_FALSE(sources.take(other).has_value()) << other.path << " " << other.size;
    }
    auto taken = sources.take(key("/a.jpg"));
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->source, engine::ByteBuffer{1});
    EXPECT_FALSE(sources.take(key("/a.jpg")).has_value());
    EXPECT_FALSE(sources.holding());

    // The next replaces the one before.
    sources.put(key("/a.jpg"), rows_of(2));
    sources.put(key("/b.jpg"), rows_of(3));
    EXPECT_FALSE(sources.take(key("/a.jpg")).has_value());
    EXPECT_EQ(sources.take(key("/b.jpg"))->source, engine::ByteBuffer{3});
}

TEST(PreparedSources, AFileHeldOrBeingPreparedIsNotClaimedAgain) {
    PreparedSources sources(1h);
    EXPECT_TRUE(sources.claim(key("/a.jpg")));
    EXPECT_FALSE(sources.claim(key("/a.jpg")));
    EXPECT_TRUE(sources.claim(key("/a.jpg", 11)));  // changed: a claim of its own
    sources.put(key("/a.jpg", 11), rows_of(1));
    EXPECT_FALSE(sources.claim(key("/a.jpg", 11)));
    // Taken by its compression: the next change prepares it again.
    ASSERT_TRUE(sources.take(key("/a.jpg", 11)).has_value());
    EXPECT_TRUE(sources.claim(key("/a.jpg", 11)));
    // A failed prepare gives its claim back.
    sources.abandon(key("/a.jpg", 11));
    EXPECT_TRUE(sources.claim(key("/a.jpg", 11)));
}

TEST(PreparedSources, GoAfterTheirLifetimeWithNothingAsking) {
    PreparedSources sources(30ms);
    sources.put(key("/a.jpg"), rows_of(1));
    // The deadline only bounds a failing run. The loop polls holding(), so the entry has to go
    // without any take() or put() prompting it.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (sources.holding() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(sources.holding());
    EXPECT_FALSE(sources.take(key("/a.jpg")).has_value());
}

TEST(PreparedSources, KeyAFileBySizeTimeAndInode) {
    const auto dir = std::filesystem::temp_directory_path() / ("qv-prepared-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "a.jpg";
    std::ofstream(path) << "abc";
    auto first = file_key(path);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->size, 3u);
    EXPECT_EQ(*file_key(path), *first);
    // Written anew under the same name: another inode.
    const auto moved = dir / "b.jpg";
    // b.jpg is created while a.jpg still exists, so the two cannot share an inode. Both hold three
    // bytes, so the size alone would not tell them apart.
    std::ofstream(moved) << "xyz";
    std::filesystem::rename(moved, path);
    EXPECT_NE(file_key(path)->inode, first->inode);
    EXPECT_FALSE(file_key(dir / "gone.jpg").ok());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvex::shell
