#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <set>
#include <string>

#include "lib/command_table.h"

// Counts allocations made on a thread while it has counting switched on. GCC cannot see
// that new and delete here pair malloc with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local bool t_counting = false;
thread_local long t_allocations = 0;
}  // namespace

void* operator new(std::size_t n) {
    if (t_counting) ++t_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace quorvex::shell {
namespace {

TEST(CommandTable, EveryNameMatchesItsOwnRowOnly) {
    std::set<std::string> seen;
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        const std::string name(kCommands[i].name);
        EXPECT_EQ(match_command(name), static_cast<int>(i)) << name;
        EXPECT_TRUE(seen.insert(name).second) << name;
    }
    int immediate = 0;
    for (const auto& c : kCommands) immediate += c.mode == CommandMode::Immediate;
    EXPECT_EQ(immediate, 5);
}

TEST(CommandTable, NearMissesDoNotMatch) {
    for (const char* name : {"", "quit", "Get_system_memory", "copy_text ", " copy_text", "copy_tex",
                             "copy_textt", "COPY_TEXT", "copy-text", "get_system_memory\n",
                             "compress_animation_with_watermark_base6", "compress_animation_with_watermark_base64x"}) {
        EXPECT_EQ(match_command(name), -1) << '"' << name << '"';
    }
    // A name with an embedded NUL is compared as bytes, not as a C string.
    EXPECT_EQ(match_command(std::string_view("copy_text\0", 10)), -1);
}

TEST(CommandTable, MatchingAllocatesNothing) {
    // Views built beforehand; only the matching itself is counted.
    std::vector<std::string> names;
    for (const auto& c : kCommands) names.emplace_back(c.name);
    names.emplace_back("not_a_command_at_all");
    names.emplace_back("Copy_text");
    int found = 0;
    t_allocations = 0;
    t_counting = true;
    for (const auto& n : names) found += match_command(n) >= 0;
    t_counting = false;
    EXPECT_EQ(t_allocations, 0);
    EXPECT_EQ(found, 77);

    // The counter does see allocations (guards against a test that cannot fail).
    t_counting = true;
    auto* probe = new std::string(100, 'x');
    t_counting = false;
    delete probe;
    EXPECT_GT(t_allocations, 0);
}

}  // namespace
}  // namespace quorvex::shell
