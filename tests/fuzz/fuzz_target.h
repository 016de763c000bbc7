// One fuzz entry per file. Built with clang's libFuzzer it is LLVMFuzzerTestOneInput; in the
// replay build (the normal test suite) every entry registers under its name, so that
// quorvex-fuzz-replay can run committed inputs through it without libFuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvex::fuzz {

using Entry = int (*)(const std::uint8_t*, std::size_t);

struct Registration {
    Registration(const char* name, Entry entry);
};

inline std::span<const std::uint8_t> bytes_of(const std::uint8_t* data, std::size_t size) {
    return {data, size};
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace quorvex::fuzz

#if defined(QUORVEX_FUZZ_REPLAY)
#define QUORVEX_FUZZ_TARGET(name)                                                            \
    static int fuzz_entry_##name(const std::uint8_t* data, std::size_t size);                \
    static const ::quorvex::fuzz::Registration fuzz_registration_##name(#name, &fuzz_entry_##name); \
    static int fuzz_entry_##name(const std::uint8_t* data, std::size_t size)
#else
#define QUORVEX_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#endif

// A broken promise of the code under test: abort, so libFuzzer and the replay both see it.
#define QUORVEX_FUZZ_CHECK(cond)                                                             \
    do {                                                                                     \
        if (!(cond)) ::quorvex::fuzz::check_failed(#cond, __FILE__, __LINE__);              \
    } while (0)

namespace quorvex::fuzz {
[[noreturn]] void check_failed(const char* what, const char* file, int line);
}
