/*
 * Encodes bytes as padded Base64 and decodes it strictly, with both directions built on one
 * alphabet. The decoder checks symbols, then length, then padding, and only then writes bytes, so
 * its later steps can index the table without further tests. Unused bits in the last symbol must
 * be zero, which leaves one accepted spelling for each byte string.
 */
#include "common/base64.h"

#include <array>
#include <cstdint>

namespace quorvex::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> t{};
    // 0xFF lies outside the values 0 to 63 and marks bytes that are not symbols. '=' has this mark
    // too, so the decoder tests for it separately.
    for (auto& v : t) v = 0xFF;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    return t;
}
constexpr auto kDecode = make_decode_table();

std::string symbol_error(const char* what, unsigned char byte, std::size_t offset) {
    return std::string(what) + " " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string encode(std::string_view bytes) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string out;
    // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.resize((n + 2) / 3 * 4);
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = kAlphabet[v & 63];
        o += 4;
    }
    // One byte left: "A" is 0x41, shifted to 0x410000, whose top two groups of six bits are both
    // 16, giving "QQ==".
    if (n - i == 1) {
        const std::uint32_t v = std::uint32_t{in[i]} << 16;
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = '=';
        o[3] = '=';
    } else if (n - i == 2) {
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = '=';
    }
    return out;
}

Result<std::string> decode_strict(std::string_view text) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();

    // Symbols first, so a stray character is named even when the length is also wrong.
    std::size_t data_len = n;
    for (std::size_t i = 0; i < n; ++i) {
        if (kDecode[in[i]] != 0xFF) continue;
        if (in[i] != '=') return err(symbol_error("Invalid symbol", in[i], i));
        data_len = i;
        // After the first '=' only more '=' may follow. "Zg=x" is reported at offset 2, the first
        // '=', and not at the stray letter.
        for (std::size_t j = i; j < n; ++j)
            if (in[j] != '=') return err(symbol_error("Invalid symbol", '=', i));
        break;
    }
    if (n % 4 != 0) return err("Invalid input length.");
    const std::size_t pad = n - data_len;
    // With a length divisible by 4 and at most two '=', the data cannot leave a single symbol
    // over, which would carry only six bits.
    if (pad > 2) return err("Invalid padding.");

    std::string out;
    // Two leftover symbols give one byte and three give two: 6 data symbols make 3 + 1 = 4 bytes.
    out.resize(data_len / 4 * 3 + (data_len % 4 == 0 ? 0 : data_len % 4 - 1));
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    std::size_t i = 0;
    for (; i + 4 <= data_len; i += 4) {
        const std::uint32_t v = (std::uint32_t{kDecode[in[i]]} << 18) | (std::uint32_t{kDecode[in[i + 1]]} << 12) |
                                (std::uint32_t{kDecode[in[i + 2]]} << 6) | kDecode[in[i + 3]];
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v);
        o += 3;
    }
    const std::size_t rest = data_len - i;  // 0, 2 or 3 (1 is excluded by the checks above)
    if (rest == 2) {
        const std::uint8_t a = kDecode[in[i]], b = kDecode[in[i + 1]];
        // Only the top four bits of the second symbol are used. "QQ==" decodes to "A", while
        // "QR==" has a low bit set (R is 17) and is refused.
        if (b & 0x0F) return err(symbol_error("Invalid last symbol", in[i + 1], i + 1));
        o[0] = static_cast<unsigned char>((a << 2) | (b >> 4));
    } else if (rest == 3) {
        const std::uint8_t a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]];
        // Here two bits are spare: "QUE=" gives "AA", but "QUF=" is refused because F is 5.
        if (c & 0x03) return err(symbol_error("Invalid last symbol", in[i + 2], i + 2));
        o[0] = static_cast<unsigned char>((a << 2) | (b >> 4));
        o[1] = static_cast<unsigned char>((b << 4) | (c >> 2));
    }
    return out;
}

}  // namespace quorvex::base64
