/*
 * Builds case-insensitive globs for file-dialog filters by giving each ASCII letter a
 * two-character class and copying other characters as they are.
 */
#include "platform/file_dialog_patterns.h"

namespace quorvex::platform {

namespace {
// Plain ASCII ranges do not depend on the locale, and the bytes of multi-byte UTF-8 characters
// pass through unchanged.
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

// "mp4" becomes "*.[mM][pP]4".
std::string case_folded_pattern(std::string_view extension) {
    std::string out = "*.";
    for (char c : extension) {
        if (ascii_letter(c)) {
            out += '[';
            out += lower(c);
            out += upper(c);
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::string> filter_patterns(const FileFilter& filter) {
    std::vector<std::string> out;
    out.reserve(filter.extensions.size());
    for (const auto& ext : filter.extensions) out.push_back(case_folded_pattern(ext));
    return out;
}

}  // namespace quorvex::platform
