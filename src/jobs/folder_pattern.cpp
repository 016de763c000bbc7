// Compiles a folder-name expression with PCRE2 and returns the groups of its first match as
// strings. compile builds the code and a match context that carries the limits; both are then
// shared as const, and search allocates match data of its own on each call. The width macro has to
// come before pcre2.h, which uses it to map the plain function names to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "jobs/folder_pattern.h"

#include <pcre2.h>

#include <cstdint>

namespace quorvex::jobs {

namespace {

// Enough for every honest folder-name pattern; `(a+)+$` on 40 "a"s and a "b" gives up
// after about 10 ms instead of the default's 100 ms.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;

std::string error_message(int code) {
    PCRE2_UCHAR buffer[256];
    // A negative length means PCRE2 had no text to give for this code, so the bare number is
    // reported.
    const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0) return "error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

}  // namespace

// Owns both PCRE2 objects; copying is deleted because two owners would free them twice. Both free
// functions accept null, so a compile that stops halfway is cleaned up as well.
struct FolderPattern::Compiled {
    pcre2_code* code = nullptr;
    pcre2_match_context* match_context = nullptr;
    std::uint32_t captures = 0;

    Compiled() = default;
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
    ~Compiled() {
        pcre2_match_context_free(match_context);
        pcre2_code_free(code);
    }
};

Result<FolderPattern> FolderPattern::compile(std::string_view pattern) {
    std::unique_ptr<pcre2_compile_context, void (*)(pcre2_compile_context*)> cc(
        pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
    if (!cc) return err("out of memory");
    // Set explicitly because the default newline depends on how the library was built.
    pcre2_set_newline(cc.get(), PCRE2_NEWLINE_LF);

    auto compiled = std::make_shared<Compiled>();
    int code = 0;
    PCRE2_SIZE offset = 0;
    compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &code, &offset, cc.get());
    if (compiled->code == nullptr) return err(error_message(code) + " at offset " + std::to_string(offset));

    pcre2_pattern_info(compiled->code, PCRE2_INFO_CAPTURECOUNT, &compiled->captures);
    compiled->match_context = pcre2_match_context_create(nullptr);
    if (compiled->match_context == nullptr) return err("out of memory");
    pcre2_set_match_limit(compiled->match_context, kMatchLimit);
    pcre2_set_depth_limit(compiled->match_context, kDepthLimit);
    return FolderPattern(std::move(compiled));
}

std::size_t FolderPattern::capture_count() const { return compiled_->captures; }

std::optional<std::vector<std::string>> FolderPattern::search(std::string_view text) const {
    std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> md(
        pcre2_match_data_create_from_pattern(compiled_->code, nullptr), &pcre2_match_data_free);
    if (!md) return std::nullopt;
    // Negative answers are "no match", a limit, or bad UTF-8 in the subject: all no match.
    const int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                               md.get(), compiled_->match_context);
    if (rc < 0) return std::nullopt;
    // The return value counts only up to the highest group that took part, so the group
    // count comes from the pattern.
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    const std::uint32_t pairs = pcre2_get_ovector_count(md.get());
    std::vector<std::string> groups;
    groups.reserve(compiled_->captures + 1);
    for (std::uint32_t g = 0; g <= compiled_->captures; ++g) {
        // For `(a)|(b)` on "a" rc is 2, so group 2 fails the test against rc and becomes "", while
        // the result still has three entries.
        const bool set = g < pairs && g < static_cast<std::uint32_t>(rc) && ov[2 * g] != PCRE2_UNSET;
        // `\K` in a lookahead can put the start of a match beyond its end, and the unsigned length
        // would then wrap.
        if (!set || ov[2 * g + 1] < ov[2 * g]) {
            groups.emplace_back();
            continue;
        }
        groups.emplace_back(text.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
    }
    return groups;
}

}  // namespace quorvex::jobs
