/*
 * Separates well-formed UTF-8 from broken bytes and builds text fit to show from either. A
 * one-sequence decoder judges the bytes at a position, and the prefix scan repeats it over a whole
 * string. The lossy decoder copies that prefix and then goes on sequence by sequence, with U+FFFD
 * for what is broken. The path display form works on the repaired text.
 */
#include "common/text.h"

#include <cstdint>

namespace quorvex::text {

std::size_t utf8_sequence_length(std::string_view s, std::size_t* bad_len) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    const unsigned char b0 = p[0];
    if (b0 < 0x80) return 1;
    std::size_t need;
    // The second byte is enough to rule out overlong forms, surrogates and values past U+10FFFF:
    // after E0 it must be at least A0, after ED at most 9F.
    unsigned char lo = 0x80, hi = 0xBF;  // range allowed for the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        if (bad_len) *bad_len = 1;
        return 0;
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (i >= n) break;
        const unsigned char b = p[i];
        const bool ok = (i == 1) ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) break;
    }
    if (i == need + 1) return need + 1;
    // i counts the lead byte and the good ones after it: E2 82 41 gives 2, so the caller resumes
    // at 41.
    if (bad_len) *bad_len = i;
    return 0;
}

std::size_t utf8_valid_prefix(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // ASCII runs are the common case.
        while (i + 8 <= n) {
            std::uint64_t w;
            __builtin_memcpy(&w, s.data() + i, 8);
            // A set top bit in one of the eight bytes means non-ASCII; byte order does not matter
            // to this test.
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = utf8_sequence_length(s.substr(i));
        if (len == 0) return i;
        i += len;
    }
    return n;
}

std::string from_bytes_lossy(std::string_view bytes) {
    std::size_t i = utf8_valid_prefix(bytes);
    if (i == bytes.size()) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 16);
    out.append(bytes.substr(0, i));
    while (i < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t len = utf8_sequence_length(bytes.substr(i), &bad);
        if (len) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += bad;
        }
    }
    return out;
}

}  // namespace quorvex::text

namespace quorvex {

std::string display_path_string(const std::filesystem::path& path) {
    std::string s = text::from_bytes_lossy(path.native());
    static constexpr std::string_view kUnc = "\\\\?\\UNC\\";
    static constexpr std::string_view kVerbatim = "\\\\?\\";
    // The longer prefix is tried first because it also begins with the shorter one: \\?\UNC\srv\a
    // becomes \\srv\a, not UNC\srv\a.
    if (s.size() >= kUnc.size() && std::string_view(s).substr(0, kUnc.size()) == kUnc)
        return "\\\\" + s.substr(kUnc.size());
    if (s.size() >= kVerbatim.size() && std::string_view(s).substr(0, kVerbatim.size()) == kVerbatim)
        return s.substr(kVerbatim.size());
    return s;
}

}  // namespace quorvex
