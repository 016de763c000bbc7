/*
 * Checks the store that hands a result's bytes to one window through an address that works once.
 * publish() keeps the bytes under a window label and returns a URL; take() wants the same label
 * and the path of that URL, and removes the entry when it succeeds. Entries also leave when their
 * lifetime ends, or all together when forget() is called for their window.
 */
#include "platform/result_addresses.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace quorvex::platform {
namespace {

using namespace std::chrono_literals;

// Time moves only when a test adds to it, so lifetimes are tested without sleeping.
struct ManualClock {
    ResultAddresses::Clock::time_point now{};
};

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::string path_of(const std::string& url) { return url.substr(std::string_view("quorvex://localhost").size()); }

TEST(ResultAddresses, EachResultGoesOnceToItsOwnWindow) {
    ResultAddresses results;
    auto url = results.publish("main", bytes_of("webp bytes"), "image/webp");
    ASSERT_TRUE(url.ok()) << url.error();
    ASSERT_EQ(url->rfind("quorvex://localhost/.result/", 0), 0u) << *url;
    EXPECT_EQ(url->size(), std::string("quorvex://localhost/.result/").size() + 32);

    EXPECT_FALSE(results.take("dropzone", path_of(*url)));  // another window: nothing, and nothing lost
    auto held = results.take("main", path_of(*url));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->bytes, bytes_of("webp bytes"));
    EXPECT_EQ(held->mime, "image/webp");
    EXPECT_FALSE(results.take("main", path_of(*url)));
    EXPECT_EQ(results.size(), 0u);
}

TEST(ResultAddresses, NamesAreUnguessableAndPathsOutsideThePrefixAreNone) {
    ResultAddresses results;
    std::set<std::string> urls;
    for (int i = 0; i < 50; ++i) urls.insert(*results.publish("main", bytes_of("x"), "image/png"));
    EXPECT_EQ(urls.size(), 50u);
    const std::string one = path_of(*urls.begin());
    const std::string name = one.substr(kResultPathPrefix.size());
    // Each variant is close to the right path: prefix missing or misspelt, a slash too many, no
    // name, a name one character short, a detour through "..".
    for (const std::string& wrong : std::vector<std::string>{name, "/" + name, "/.results/" + name, "/.result/" + name + "/", "/.result/",
                                     "/.result/" + name.substr(1), "/assets/../.result/" + name})
        EXPECT_FALSE(results.take("main", wrong)) << wrong;
    // The wrong tries above must not have used up the entry.
    EXPECT_TRUE(results.take("main", one));
}

TEST(ResultAddresses, ResultsRunOutAfterTheirLifetime) {
    ManualClock clock;
    // The lambda refers to clock, which is therefore declared first and outlives results.
    ResultAddresses results(60s, [&clock] { return clock.now; });
    std::vector<ResultAddresses::Clock::duration> scheduled;
    results.on_published([&scheduled](ResultAddresses::Clock::duration d) { scheduled.push_back(d); });

    auto early = *results.publish("main", bytes_of("a"), "image/png");
    clock.now += 40s;
    auto late = *results.publish("main", bytes_of("b"), "image/png");
    // The callback gets the full lifetime each time, not what is left for the oldest entry.
    EXPECT_EQ(scheduled, (std::vector<ResultAddresses::Clock::duration>{60s, 60s}));
    // 40 of the first entry's 60 seconds have passed; purge() returns the time until the next
    // entry runs out.
    EXPECT_EQ(results.purge(), std::optional<ResultAddresses::Clock::duration>(20s));

    clock.now += 20s;  // the first one's minute is up
    EXPECT_FALSE(results.take("main", path_of(early)));
    EXPECT_EQ(results.size(), 1u);
    // The second entry was published at 40 s and ends at 100 s; the clock stands at 60 s.
    EXPECT_EQ(results.purge(), std::optional<ResultAddresses::Clock::duration>(40s));
    clock.now += 40s;
    // With no entry left there is no next time to report.
    EXPECT_EQ(results.purge(), std::nullopt);
    EXPECT_EQ(results.size(), 0u);
    EXPECT_FALSE(results.take("main", path_of(late)));
}

TEST(ResultAddresses, AWindowThatGoesTakesItsResultsAlong) {
    ResultAddresses results;
    auto mine = *results.publish("dropzone", bytes_of("a"), "image/png");
    auto other = *results.publish("main", bytes_of("b"), "image/png");
    results.forget("dropzone");
    EXPECT_FALSE(results.take("dropzone", path_of(mine)));
    EXPECT_TRUE(results.take("main", path_of(other)));
}

}  // namespace
}  // namespace quorvex::platform
