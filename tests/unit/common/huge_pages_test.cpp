#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/huge_pages.h"

namespace quorvex::memory {
namespace {

TEST(HugePages, RestartsOnlyWhenTheAllocatorMustAsk) {
    struct Case {
        const char* mode;
        const char* current;
        std::optional<std::string> wanted;
    };
    const Case cases[] = {
        {"always [madvise] never\n", nullptr, "glibc.malloc.hugetlb=1"},
        {"always [madvise] never\n", "", "glibc.malloc.hugetlb=1"},
        // The user's own tunables stay, after ours.
        {"always [madvise] never\n", "glibc.malloc.arena_max=2", "glibc.malloc.hugetlb=1:glibc.malloc.arena_max=2"},
        // Already restarted, or the user chose a value: never again (no restart loop).
        {"always [madvise] never\n", "glibc.malloc.hugetlb=1", std::nullopt},
        {"always [madvise] never\n", "glibc.malloc.hugetlb=0", std::nullopt},
        {"[always] madvise never\n", nullptr, std::nullopt},
        {"always madvise [never]\n", nullptr, std::nullopt},
        {"", nullptr, std::nullopt},  // no such file: no huge pages here
    };
    for (const auto& c : cases) {
        EXPECT_EQ(huge_page_tunables(c.mode, c.current), c.wanted) << c.mode << " / " << (c.current ? c.current : "(unset)");
    }
}

}  // namespace
}  // namespace quorvex::memory
