/*
 * Turns the text of an absolute URL into its parts and a normalized href, or an error text. The
 * input is decoded to code points, trimmed, and fed to a state machine that gathers a component in
 * a buffer and stores it when its delimiter arrives. Hosts take a road of their own:
 * percent-decoding, the mapping of international names to ASCII, and canonical IPv4 and IPv6
 * forms. Path segments are kept as a list until the end so that dot segments can remove earlier
 * ones, and the href is then put together from the finished parts.
 */
#include "common/url.h"

#include <idn2.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace quorvex::url {
namespace {

using CP = char32_t;
// Stands for the end of input. It lies above U+10FFFF, so no decoded character can equal it.
constexpr CP kEnd = 0xFFFFFFFF;

// ---- code points ----------------------------------------------------------------------------

bool decode_utf8(std::string_view s, std::u32string& out) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char b = s[i];
        CP c;
        int extra;
        if (b < 0x80) { c = b; extra = 0; }
        else if (b >= 0xC2 && b <= 0xDF) { c = b & 0x1F; extra = 1; }
        else if (b >= 0xE0 && b <= 0xEF) { c = b & 0x0F; extra = 2; }
        else if (b >= 0xF0 && b <= 0xF4) { c = b & 0x07; extra = 3; }
        else return false;
        // i + extra is the index of the last continuation byte, so a sequence cut off by the end
        // of the text fails before it is read.
        if (extra > 0 && i + std::size_t(extra) >= s.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            unsigned char t = s[i + k];
            if ((t & 0xC0) != 0x80) return false;
            c = (c << 6) | (t & 0x3F);
        }
        // The lead byte does not exclude these: E0 80 80 decodes to 0, an overlong form, and ED A0
        // 80 to the surrogate D800.
        if ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF))
            return false;
        out.push_back(c);
        i += 1 + extra;
    }
    return true;
}

void append_utf8(std::string& out, CP c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::string to_utf8(const std::u32string& s) {
    std::string out;
    for (CP c : s) append_utf8(out, c);
    return out;
}

bool is_alpha(CP c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(CP c) { return c >= '0' && c <= '9'; }
bool is_hex(CP c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
CP lower(CP c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
// Expects a digit that is_hex accepts; other characters give a meaningless number.
int hex_value(CP c) {
    if (is_digit(c)) return int(c - '0');
    return int(lower(c) - 'a' + 10);
}

// ---- percent-encode sets --------------------------------------------------------------------

enum class Set { c0, fragment, query, special_query, path, userinfo };

// The sets build on one another, so the tests run from the smallest to the largest and leave as
// soon as the set asked for is covered. '%' is in none of them, so escapes already in the input
// are kept and not encoded twice.
bool in_set(CP c, Set set) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case Set::c0: return false;
        case Set::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case Set::query:
        case Set::special_query:
        case Set::path:
        case Set::userinfo: break;
    }
    if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
    if (set == Set::query) return false;
    if (set == Set::special_query) return c == '\'';
    if (c == '?' || c == '`' || c == '{' || c == '}') return true;
    if (set == Set::path) return false;
    return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
}

// A character in the set is written as its UTF-8 bytes, one escape per byte: U+00E9 becomes
// %C3%A9.
void percent_encode(std::string& out, CP c, Set set) {
    if (!in_set(c, set)) {
        out += char(c);
        return;
    }
    std::string bytes;
    append_utf8(bytes, c);
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char b : bytes) {
        out += '%';
        out += hex[b >> 4];
        out += hex[b & 15];
    }
}

// Makes a single pass, so %2541 gives %41 and not "A". A '%' without two hex digits after it stays
// as it is. The result may be invalid UTF-8, which the caller has to check.
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_hex(CP((unsigned char)s[i + 1])) &&
            is_hex(CP((unsigned char)s[i + 2]))) {
            out += char(hex_value(CP((unsigned char)s[i + 1])) * 16 + hex_value(CP((unsigned char)s[i + 2])));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// ---- schemes --------------------------------------------------------------------------------

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// ---- hosts ----------------------------------------------------------------------------------

bool forbidden_host(CP c) {
    switch (c) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// '%' is refused here but not in forbidden_host: a domain has been percent-decoded by now, while
// the host of a non-special scheme may keep its escapes.
bool forbidden_domain(CP c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// One IPv4 part: decimal, "0x" hex or leading-zero octal. Numbers beyond 2^32 read as
// 2^32 + 1 so every range check refuses them.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        // A bare "0x" leaves nothing to read and counts as 0.
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t n = 0;
    constexpr std::uint64_t kBig = (std::uint64_t(1) << 32) + 1;
    for (char ch : s) {
        CP c = (unsigned char)ch;
        int d;
        if (radix == 16 && is_hex(c)) d = hex_value(c);
        else if (is_digit(c) && int(c - '0') < radix) d = int(c - '0');
        else return std::nullopt;
        n = n * std::uint64_t(radix) + std::uint64_t(d);
        // Clamping at each digit keeps n small enough that the next multiplication by 16 cannot
        // overflow 64 bits, however long the number is.
        if (n > kBig) n = kBig;
    }
    return n;
}

// Returns at least one part, even for empty text, so callers may use back() freely. "a." gives "a"
// and an empty part. The parts are views into s and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

bool ends_in_number(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty()) {
        bool digits = true;
        for (char c : last)
            if (c < '0' || c > '9') digits = false;
        if (digits) return true;
    }
    return ipv4_number(last).has_value();
}

// Accepts one to four parts and writes them back as four decimal ones. The last part fills the
// bytes the others leave over: "0x7f.1" has the parts 127 and 1, and becomes 127.0.0.1.
Result<std::string> parse_ipv4(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return err("IPv4 address with more than four parts");
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return err("invalid IPv4 address part");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return err("IPv4 address part above 255");
    // With n parts the last one may span 5 - n bytes: below 256 for four parts, below 2^24 for
    // two, below 2^32 for a single one.
    std::uint64_t limit = std::uint64_t(1) << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return err("IPv4 address out of range");
    std::uint64_t v = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((v >> (8 * i)) & 255);
        if (i) out += '.';
    }
    return out;
}

// Takes the text between the brackets and returns the shortened lower-case form with brackets.
// piece is the index of the next 16-bit group to fill, and compress is the index just after "::",
// or -1 while none has been seen.
Result<std::string> parse_ipv6(const std::u32string& in) {
    std::array<std::uint16_t, 8> addr{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> CP { return i < in.size() ? in[i] : kEnd; };
    const auto fail = [] { return err("invalid IPv6 address"); };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail();
        p += 2;
        // The "::" takes up one group itself; the zeros it further stands for are made by the
        // swaps after the loop.
        compress = ++piece;
    }
    while (at(p) != kEnd) {
        if (piece == 8) return fail();
        if (at(p) == ':') {
            // A second "::" would leave it open how many zeros belong to which.
            if (compress != -1) return fail();
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0, length = 0;
        while (length < 4 && at(p) != kEnd && is_hex(at(p))) {
            value = value * 16 + unsigned(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return fail();
            // The digits just read as hex were the first decimal part of an embedded IPv4 address,
            // so step back and read them again as decimal.
            p -= length;
            // The IPv4 tail fills two groups, so it can start at group 6 at the latest.
            if (piece > 6) return fail();
            int seen = 0;
            while (at(p) != kEnd) {
                int v4 = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4) ++p;
                    else return fail();
                }
                if (at(p) == kEnd || !is_digit(at(p))) return fail();
                while (at(p) != kEnd && is_digit(at(p))) {
                    int n = int(at(p) - '0');
                    if (v4 == -1) v4 = n;
                    else if (v4 == 0) return fail();
                    else v4 = v4 * 10 + n;
                    if (v4 > 255) return fail();
                    ++p;
                }
                // Two decimal parts share one group: 1.2 gives 0x0102. That is why piece moves on
                // after the second and the fourth part.
                addr[piece] = std::uint16_t(addr[piece] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return fail();
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single colon at the end has no group after it. "1::" gets past this because its
            // second colon is still unread.
            if (at(p) == kEnd) return fail();
        } else if (at(p) != kEnd) {
            return fail();
        }
        addr[piece] = std::uint16_t(value);
        ++piece;
    }
    if (compress != -1) {
        // The groups read after "::" move to the end of the array, last one first, and zeros come
        // back in their place. For "1::2", compress is 2 and piece is 3, so one swap takes the 2
        // from index 2 to index 7.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(addr[piece], addr[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail();
    }
    // The first longest run of two or more zero pieces is written as "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (addr[i] != 0) { ++i; continue; }
        int j = i;
        while (j < 8 && addr[j] == 0) ++j;
        // best_len starts at 1, so a lone zero group is written out, and the strict comparison
        // keeps the earlier of two equal runs.
        if (j - i > best_len) { best = i; best_len = j - i; }
        i = j;
    }
    std::string out = "[";
    static const char* hex = "0123456789abcdef";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && addr[i] == 0) continue;
        ignore0 = false;
        if (i == best) {
            // After an earlier group one colon is already written, so a single one completes the
            // "::". The rest of the zero run is then skipped.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string h;
        unsigned v = addr[i];
        // Runs at least once, so a zero group outside the chosen run is written as "0".
        do {
            h.insert(h.begin(), hex[v & 15]);
            v >>= 4;
        } while (v);
        out += h;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// Domain to ASCII with the non-strict rules: ASCII labels are only lower-cased (libidn2
// would apply hyphen rules browsers do not), the others go through UTS #46 in libidn2.
Result<std::string> domain_to_ascii(std::string domain) {
    // The mapping turns the ideographic and fullwidth full stops into "."; labels are
    // split after it so each label takes its own road.
    for (std::string_view dot : {"\u3002", "\uFF0E", "\uFF61"})
        for (std::size_t at = domain.find(dot); at != std::string::npos; at = domain.find(dot, at))
            domain.replace(at, dot.size(), ".");
    // A forbidden ASCII character stays one through the mapping; refusing it first also
    // keeps a NUL from cutting the text handed to libidn2 short.
    for (unsigned char c : domain)
        if (c < 0x80 && forbidden_domain(c)) return err("forbidden character in host");
    // Labels are converted one by one and joined with the dots found. Empty labels pass through,
    // so a trailing dot survives.
    std::string out;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = domain.find('.', start);
        std::string label = domain.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        bool ascii = true;
        for (unsigned char c : label)
            if (c >= 0x80) ascii = false;
        std::string lowered = label;
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z') c = char(c + 32);
        // A label that starts with "xn--" is ASCII as well, but it goes through libidn2 so that
        // its encoded form is checked.
        if (ascii && lowered.rfind("xn--", 0) != 0) {
            out += lowered;
        } else {
            char* mapped = nullptr;
            // The nontransitional flag keeps characters such as U+00DF distinct instead of mapping
            // them to "ss".
            int rc = idn2_to_ascii_8z(label.c_str(), &mapped, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
            if (rc != IDN2_OK) {
                if (mapped) idn2_free(mapped);
                return err(std::string("invalid international domain name: ") + idn2_strerror(rc));
            }
            out += mapped;
            idn2_free(mapped);
        }
        if (dot == std::string::npos) break;
        out += '.';
        start = dot + 1;
    }
    if (out.empty()) return err("empty host");
    std::u32string cps;
    if (!decode_utf8(out, cps)) return err("invalid host");
    // The first check saw the ASCII characters of the input; this one covers what the mapping
    // produced from the others.
    for (CP c : cps)
        if (forbidden_domain(c)) return err("forbidden character in host");
    return out;
}

// Brackets mean IPv6 under either kind of scheme. Otherwise a special scheme gets the full domain
// and IPv4 treatment, while other schemes keep the host as written, apart from escapes for
// controls and non-ASCII. An empty host is accepted for those other schemes.
Result<std::string> parse_host(const std::u32string& input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return err("unclosed IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        std::string out;
        for (CP c : input) {
            if (forbidden_host(c)) return err("forbidden character in host");
            percent_encode(out, c, Set::c0);
        }
        return out;
    }
    // Decoding comes before the domain checks, so an escaped character is judged like a plain one:
    // "%41" ends up as "a", and "%2F" is refused as a slash.
    std::string bytes = percent_decode(to_utf8(input));
    std::u32string decoded;
    if (!decode_utf8(bytes, decoded)) return err("host is not valid UTF-8 once percent-decoded");
    auto ascii = domain_to_ascii(to_utf8(decoded));
    if (!ascii) return ascii;
    // This test has to follow the mapping, which can turn other forms of digits into ASCII ones.
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// ---- path segments --------------------------------------------------------------------------

bool ieq_ascii(const std::string& s, std::string_view lower_text) {
    if (s.size() != lower_text.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
        if (c != lower_text[i]) return false;
    }
    return true;
}

// Dots spelled as "%2e" count too, because encoding a path character leaves '%' alone and the
// segment still holds the escape here.
bool single_dot(const std::string& s) { return s == "." || ieq_ascii(s, "%2e"); }
bool double_dot(const std::string& s) {
    return s == ".." || ieq_ascii(s, ".%2e") || ieq_ascii(s, "%2e.") || ieq_ascii(s, "%2e%2e");
}

// Accepts "C:" and, unless normalized is set, also the older spelling "C|".
bool windows_drive_letter(const std::string& s, bool normalized) {
    return s.size() == 2 && is_alpha(CP((unsigned char)s[0])) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

enum class State {
    scheme_start, scheme, special_authority_slashes, path_or_authority, special_authority_ignore_slashes,
    authority, host, port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
};

}  // namespace

bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Parses without a base URL, so text that does not start with a scheme is an error. The states
// read one code point per round, and a state that wants its successor to see the same character
// steps p back before the loop advances it.
Result<Url> parse(std::string_view text) {
    std::u32string raw;
    if (!decode_utf8(text, raw)) return err("not valid UTF-8");
    std::size_t b = 0, e = raw.size();
    while (b < e && raw[b] <= 0x20) ++b;
    while (e > b && raw[e - 1] <= 0x20) --e;
    std::u32string in;
    for (std::size_t i = b; i < e; ++i)
        if (raw[i] != 0x09 && raw[i] != 0x0A && raw[i] != 0x0D) in.push_back(raw[i]);

    Url url;
    std::vector<std::string> segments;
    bool special = false;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    // Holds the component being read. States hand over with it empty, except where a drive letter
    // moves from file_host into the path.
    std::u32string buffer;
    State state = State::scheme_start;

    auto at = [&](std::size_t i) -> CP { return i < in.size() ? in[i] : kEnd; };
    auto remaining_starts = [&](std::size_t p, CP c) { return at(p + 1) == c; };
    auto shorten = [&] {
        if (url.scheme == "file" && segments.size() == 1 && windows_drive_letter(segments[0], true)) return;
        if (!segments.empty()) segments.pop_back();
    };

    for (std::size_t p = 0;; ++p) {
        CP c = at(p);
        switch (state) {
            case State::scheme_start:
                if (c != kEnd && is_alpha(c)) {
                    buffer.push_back(lower(c));
                    state = State::scheme;
                } else {
                    return err("missing scheme");
                }
                break;
            case State::scheme:
                if (c != kEnd && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
                    buffer.push_back(lower(c));
                } else if (c == ':') {
                    url.scheme = to_utf8(buffer);
                    buffer.clear();
                    special = is_special_scheme(url.scheme);
                    if (url.scheme == "file") {
                        state = State::file;
                    } else if (special) {
                        state = State::special_authority_slashes;
                    } else if (remaining_starts(p, '/')) {
                        state = State::path_or_authority;
                        // Skips the slash just seen. path_or_authority then looks at what follows:
                        // another slash starts an authority, anything else the first path segment.
                        ++p;
                    } else {
                        // No slash after a non-special scheme, as in "mailto:x": the rest is one
                        // opaque string without segments or host.
                        url.opaque_path = true;
                        state = State::opaque_path;
                    }
                } else {
                    return err("missing scheme");
                }
                break;
            case State::special_authority_slashes:
                state = State::special_authority_ignore_slashes;
                if (c == '/' && remaining_starts(p, '/')) ++p;
                else --p;
                break;
            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --p;
                }
                break;
            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --p;
                }
                break;
            case State::authority:
                if (c == '@') {
                    // The earlier '@' was part of the user info after all, so it is put back in
                    // escaped form: "a@b@h" has the user name "a%40b" and the host h.
                    if (at_sign_seen) buffer.insert(0, U"%40");
                    at_sign_seen = true;
                    for (CP cp : buffer) {
                        // The first colon parts the user name from the password; later colons are
                        // escaped into the password.
                        if (cp == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode(password_token_seen ? url.password : url.username, cp, Set::userinfo);
                    }
                    buffer.clear();
                } else if (c == kEnd || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    // User info must be followed by a host, also for schemes that otherwise allow
                    // an empty one.
                    if (at_sign_seen && buffer.empty()) return err("missing host");
                    p -= buffer.size() + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer.push_back(c);
                }
                break;
            case State::host:
                // Colons within brackets belong to an IPv6 address and do not start a port.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return err("missing host");
                    auto h = parse_host(buffer, special);
                    if (!h) return err(h.error());
                    url.host = *h;
                    buffer.clear();
                    state = State::port;
                } else if (c == kEnd || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    --p;
                    if (special && buffer.empty()) return err("missing host");
                    auto h = parse_host(buffer, special);
                    if (!h) return err(h.error());
                    url.host = *h;
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer.push_back(c);
                }
                break;
            case State::port:
                if (c != kEnd && is_digit(c)) {
                    buffer.push_back(c);
                } else if (c == kEnd || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    // A colon with no digits after it is accepted and leaves the port unset.
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (CP d : buffer) {
                            port = port * 10 + std::uint32_t(d - '0');
                            // Checked after each digit, so a long number is refused before it can
                            // overflow.
                            if (port > 65535) return err("port out of range");
                        }
                        if (default_port(url.scheme) != std::optional<std::uint16_t>(std::uint16_t(port)))
                            url.port = std::uint16_t(port);
                        buffer.clear();
                    }
                    state = State::path_start;
                    --p;
                } else {
                    return err("invalid port");
                }
                break;
            case State::file:
                url.host = "";
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else {
                    state = State::path;
                    --p;
                }
                break;
            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    state = State::path;
                    --p;
                }
                break;
            case State::file_host:
                if (c == kEnd || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    std::string text = to_utf8(buffer);
                    if (windows_drive_letter(text, false)) {
                        state = State::path;  // the buffer starts the path
                    } else if (buffer.empty()) {
                        url.host = "";
                        state = State::path_start;
                    } else {
                        auto h = parse_host(buffer, true);
                        if (!h) return err(h.error());
                        url.host = *h == "localhost" ? std::string() : *h;
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer.push_back(c);
                }
                break;
            case State::path_start:
                if (special) {
                    state = State::path;
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    url.query = "";
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (c != kEnd) {
                    state = State::path;
                    if (c != '/') --p;
                }
                break;
            case State::path:
                if (c == kEnd || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                    std::string seg = to_utf8(buffer);
                    bool slash = c == '/' || (special && c == '\\');
                    if (double_dot(seg)) {
                        shorten();
                        // A ".." at the end still names a directory, and the empty segment gives
                        // the trailing slash: "/a/b/.." becomes "/a/".
                        if (!slash) segments.emplace_back();
                    } else if (single_dot(seg) && !slash) {
                        // A final "." likewise leaves a trailing slash, while one followed by a
                        // slash adds nothing.
                        segments.emplace_back();
                    } else if (!single_dot(seg)) {
                        if (url.scheme == "file" && segments.empty() && windows_drive_letter(seg, false)) seg[1] = ':';
                        segments.push_back(std::move(seg));
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = "";
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::fragment;
                    }
                } else {
                    std::string enc;
                    percent_encode(enc, c, Set::path);
                    // Characters are encoded as they arrive, so the buffer holds ASCII here and
                    // the dot tests see the escaped form.
                    for (unsigned char ch : enc) buffer.push_back(ch);
                }
                break;
            case State::opaque_path:
                if (c == '?') {
                    url.query = "";
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (c != kEnd) {
                    percent_encode(url.path, c, Set::c0);
                }
                break;
            case State::query:
                if (c == '#' || c == kEnd) {
                    // The query is encoded once its end is known. A special scheme also escapes
                    // the apostrophe, as %27.
                    for (CP q : buffer) percent_encode(*url.query, q, special ? Set::special_query : Set::query);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = "";
                        state = State::fragment;
                    }
                } else {
                    buffer.push_back(c);
                }
                break;
            case State::fragment:
                if (c != kEnd) percent_encode(*url.fragment, c, Set::fragment);
                break;
        }
        // A state that stepped back at the end has p below the size here, so the loop goes round
        // again and the next state sees the end too.
        if (c == kEnd && p >= in.size()) break;
    }

    // An opaque path was written straight into url.path and has no segments, so it must not be
    // rebuilt.
    if (!url.opaque_path) {
        url.path.clear();
        for (const auto& s : segments) {
            url.path += '/';
            url.path += s;
        }
    }
    std::string& h = url.href;
    h = url.scheme + ":";
    // A host that is present but empty still writes the "//"; an absent one does not.
    if (url.host) {
        h += "//";
        if (!url.username.empty() || !url.password.empty()) {
            h += url.username;
            if (!url.password.empty()) h += ":" + url.password;
            h += '@';
        }
        h += *url.host;
        if (url.port) h += ":" + std::to_string(*url.port);
    } else if (!url.opaque_path && segments.size() > 1 && segments[0].empty()) {
        // Without a host, a path starting with "//" would be read back as an authority. "a:/.//b"
        // has the path "//b", and the "/." keeps the href parsing to the same parts.
        h += "/.";
    }
    h += url.path;
    if (url.query) h += "?" + *url.query;
    if (url.fragment) h += "#" + *url.fragment;
    return url;
}

}  // namespace quorvex::url
