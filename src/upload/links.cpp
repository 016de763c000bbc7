/*
 * Turns an object key into URL path text and joins it to a public base address, falling back to a
 * given link when that base is blank.
 */
#include "upload/links.h"

#include "jobs/naming.h"

namespace quorvex::upload {

namespace {
// Spelled-out ASCII ranges keep the result independent of the locale, unlike isalnum.
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}
}  // namespace

std::string encode_key_path(std::string_view key) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    std::size_t start = 0;
    // Runs once more when start equals the size, which handles an empty last piece; then start
    // passes the size and the loop ends. "/a//b c" becomes "a/b%20c".
    while (start <= key.size()) {
        std::size_t slash = key.find('/', start);
        if (slash == std::string_view::npos) slash = key.size();
        std::string_view piece = key.substr(start, slash - start);
        if (!piece.empty()) {
            if (!out.empty()) out += '/';
            // Unsigned bytes keep both kHex indexes within 0 to 15 for non-ASCII text.
            for (unsigned char c : piece) {
                if (unreserved(c)) {
                    out += char(c);
                } else {
                    out += '%';
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                }
            }
        }
        start = slash + 1;
    }
    return out;
}

std::string public_link(std::string_view public_base, std::string_view key, std::string_view fallback) {
    std::string_view base = jobs::trim_white_space(public_base);
    if (base.empty()) return std::string(fallback);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base) + "/" + encode_key_path(key);
}

}  // namespace quorvex::upload
