/*
 * Checks the building of file URIs and the starting of detached programs, the latter with a real
 * shell.
 */
#include "platform/file_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace quorvex::platform {
namespace {

TEST(FileManager, FileUris) {
    EXPECT_EQ(*file_uri("/tmp/a b.png"), "file:///tmp/a%20b.png");
    // Escaping works on the UTF-8 bytes: é is the two bytes C3 A9. A bare # would begin a
    // fragment.
    EXPECT_EQ(*file_uri("/tmp/é#.png"), "file:///tmp/%C3%A9%23.png");
    EXPECT_FALSE(file_uri("relative.png").ok());
}

TEST(FileManager, SpawnStartsTheProgramWithoutAShell) {
    auto dir = std::filesystem::temp_directory_path() / ("qv-spawn-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto out = dir / "out";
    // The argument reaches the program as one word, metacharacters untouched.
    ASSERT_TRUE(spawn_detached("/bin/sh", {"-c", "printf '%s' \"$1\" > \"$2\"", "sh", "a; b $(x)", out.string()}).ok());
    std::string text;
    // The shell may not have written yet when spawn_detached returns, so the file is polled up to
    // 200 times, 10 ms apart.
    for (int i = 0; i < 200 && text.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream f(out);
        std::getline(f, text);
    }
    EXPECT_EQ(text, "a; b $(x)");
    // A program that cannot be found is reported by the call itself.
    auto missing = spawn_detached("quorvex-no-such-program", {});
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("Failed to execute child process"), std::string::npos) << missing.error();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvex::platform
