/*
 * Checks the fake hub for file notifications: streams opened from it are counted while they live,
 * and events injected into one reach the handler it was opened with. The last test checks the
 * other setup, where the services installed by FakePlatform open a real inotify stream.
 */
#include "platform/fake/fs_notify_fake.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"

namespace quorvex::platform::fake {
namespace {

TEST(FakeFsStreams, TracksLiveStreamsAndDeliversToTheirHandlers) {
    auto hub = FakeFsStreams::make();
    hub->fail_root("/bad", "No such file or directory (os error 2)");
    FsStreams& streams = *hub;

    std::vector<std::string> seen;
    auto first = streams.open([&](const FsNotification& n) {
        const auto* e = std::get_if<FsEvent>(&n);
        seen.push_back(e ? "1 " + std::string(kind_name(e->kind)) + " " + e->paths.at(0).string()
                         : "1 error " + std::get<FsError>(n).text);
    });
    ASSERT_TRUE(first->add_root_recursive("/w").ok());
    auto bad = first->add_root_recursive("/bad");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "No such file or directory (os error 2)");
    // The refused root leaves no trace in the list.
    EXPECT_EQ(hub->latest()->roots(), std::vector<std::filesystem::path>{"/w"});

    // A restart: the new stream lives beside the old one until the old is dropped.
    auto second = streams.open([&](const FsNotification&) { seen.push_back("2"); });
    EXPECT_EQ(hub->live(), 2u);
    EXPECT_EQ(hub->latest(), second.get());
    // second is the latest stream by now, so the older one has to be addressed through its own
    // pointer.
    static_cast<FakeFsEventStream*>(first.get())->create("/w/x.png");
    static_cast<FakeFsEventStream*>(first.get())->error("overflow");
    first.reset();
    EXPECT_EQ(hub->live(), 1u);
    // Two paths travel in one notification, so the handler adds a single "2".
    hub->latest()->modify(FsModifySub::name, {"/w/a", "/w/b"});
    second.reset();
    EXPECT_EQ(hub->live(), 0u);
    EXPECT_EQ(hub->latest(), nullptr);
    // made() counts the streams ever opened and does not fall when they are dropped.
    EXPECT_EQ(hub->made(), 2u);
    EXPECT_EQ(seen, (std::vector<std::string>{"1 create /w/x.png", "1 error overflow", "2"}));
}

}  // namespace
}  // namespace quorvex::platform::fake

namespace quorvex::platform::fake {
namespace {

TEST(FakePlatformServices, HarnessWatchesRealFolders) {
    FakePlatform fake;
    Services services;
    fake.install(services);
    auto stream = services.get<FsStreams>().open([](const FsNotification&) {});
    EXPECT_NE(dynamic_cast<InotifyEventStream*>(stream.get()), nullptr);
}

}  // namespace
}  // namespace quorvex::platform::fake
