/*
 * Decodes font family names and cuts single faces out of a collection, working directly on the
 * file's big-endian bytes. Naming records pass through one strict decoder that yields the whole
 * text or nothing, and the family lookup goes on to the next record when one is unusable. Cutting
 * a face takes two passes: the first checks every range and assigns new offsets, the second copies
 * and patches without checks of its own. The small byte readers and writers test no bounds, so a
 * caller has to prove the range first.
 */
#include "lib/font_file.h"

#include <cstring>

namespace quorvex::shell::font_file {
namespace {

// Exclusive limit for where a table may start, because the directory stores each offset in 32
// bits.
constexpr std::uint64_t kMaxOutput = std::uint64_t{1} << 32;

// Needs at + 1 inside the view. The casts to unsigned char stop bytes from 0x80 up from being
// sign-extended over the other half.
std::uint16_t be16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(b[at]) << 8) |
                                      static_cast<unsigned char>(b[at + 1]));
}

std::uint32_t be32(std::string_view b, std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(b[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) |
           std::uint32_t{static_cast<unsigned char>(b[at + 3])};
}

void put_be32(std::string& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<char>(v >> 24);
    b[at + 1] = static_cast<char>(v >> 16);
    b[at + 2] = static_cast<char>(v >> 8);
    b[at + 3] = static_cast<char>(v);
}

// Rounds up to a multiple of four: 226 becomes 228, while 228 stays.
std::uint64_t pad4(std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; }

// Unicode White_Space, the set a trim of text removes.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decoded text plus whether it holds anything but white space.
struct DecodedName {
    std::string text;
    // Stays true for an empty record, so a family lookup passes over it, while decode_name still
    // returns the empty text.
    bool blank = true;
};

std::optional<DecodedName> decode(const NameRecord& r) {
    const bool unicode = r.platform == 0 || (r.platform == 3 && (r.encoding == 0 || r.encoding == 1));
    // The even length is what lets the loop below read two bytes at each step without a further
    // check.
    if (!unicode || r.bytes.size() % 2 != 0) return std::nullopt;
    DecodedName out;
    out.text.reserve(r.bytes.size());
    const std::string_view b = r.bytes;
    for (std::size_t i = 0; i < b.size(); i += 2) {
        char32_t c = be16(b, i);
        if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;  // lone low surrogate
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 4 > b.size()) return std::nullopt;
            const char32_t lo = be16(b, i + 2);
            if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
            // Skips the low half; the loop's own step skips the high one.
            i += 2;
        }
        if (!is_white_space(c)) out.blank = false;
        append_utf8(out.text, c);
    }
    return out;
}

std::optional<std::string> first_family(const std::vector<NameRecord>& records, std::uint16_t id) {
    for (const auto& r : records) {
        if (r.name_id != id) continue;
        auto d = decode(r);
        // A record that fails to decode or is blank does not end the search, since a later one
        // with the same ID may be usable.
        if (d && !d->blank) return std::move(d->text);
    }
    return std::nullopt;
}

// Where each table of the cut face goes: source range and new offset.
struct TablePlan {
    std::uint64_t source = 0;
    std::uint64_t length = 0;
    std::uint64_t offset = 0;
};

}  // namespace

bool is_collection(std::string_view head) { return head.size() >= 4 && head.substr(0, 4) == "ttcf"; }

std::uint32_t face_count(std::string_view head) {
    if (head.size() >= 12 && is_collection(head)) return be32(head, 8);
    return 1;
}

std::optional<std::string> decode_name(const NameRecord& record) {
    auto d = decode(record);
    if (!d) return std::nullopt;
    return std::move(d->text);
}

std::optional<std::string> family_name(const std::vector<NameRecord>& records) {
    // ID 16 wins wherever it stands in the table; ID 1 counts only when no record with ID 16 is
    // usable.
    if (auto f = first_family(records, 16)) return f;
    return first_family(records, 1);
}

Result<std::string> cut_collection_face(std::string_view file, std::uint32_t index) {
    const std::uint64_t size = file.size();
    const auto inside = [size](std::uint64_t at, std::uint64_t len) {
        // Subtracting from size, once at is known to fit, avoids the overflow that at + len could
        // have.
        return at <= size && len <= size - at;
    };
    const Error truncated = err("字体文件结构不完整");

    if (!inside(8, 4)) return truncated;
    const std::uint32_t faces = be32(file, 8);
    if (index >= faces) return err("字体字面索引无效");
    // The face offsets follow the 12-byte collection header, four bytes each, so face 2 has its
    // offset at byte 20.
    const std::uint64_t offset_at = 12 + std::uint64_t{4} * index;
    if (!inside(offset_at, 4)) return truncated;
    const std::uint64_t dir = be32(file, offset_at);
    if (!inside(dir, 6)) return truncated;
    const std::uint64_t tables = be16(file, dir + 4);

    // 64-bit arithmetic cannot overflow with 32-bit offsets and 16-bit counts; the check
    // stays so the text is right should the types ever narrow.
    const std::uint64_t dir_len = 12 + 16 * tables;
    if (dir > UINT64_MAX - dir_len) return err("字体目录过大");
    if (!inside(dir, dir_len)) return err("字体目录不完整");

    // Lay out every table first, so a face whose copies would pass 4 GiB is refused
    // before any of it is built.
    std::vector<TablePlan> plan(tables);
    std::uint64_t length = dir_len;
    std::optional<std::uint64_t> head;
    for (std::uint64_t i = 0; i < tables; ++i) {
        const std::uint64_t rec = dir + 12 + 16 * i;
        if (!inside(rec, 16)) return err("字体表记录不完整");
        TablePlan& t = plan[i];
        // Source offsets count from the start of the collection, not from this face's directory,
        // so they index the file directly.
        t.source = be32(file, rec + 8);
        t.length = be32(file, rec + 12);
        if (!inside(t.source, t.length)) return err("字体表数据不完整");
        // With 10 tables the directory takes 172 bytes, so the first table lands at 172; if it is
        // 54 bytes long it ends at 226 and the next starts at 228.
        t.offset = pad4(length);
        if (t.offset >= kMaxOutput) return err("字体文件过大");
        length = t.offset + t.length;
        if (file.substr(rec, 4) == "head") head = t.offset;
    }
    length = pad4(length);

    // The zero fill supplies the padding between tables and after the last one, which the checksum
    // below also reads.
    std::string out(length, '\0');
    // Copies the directory as it is, so tags, lengths and table checksums carry over and only the
    // offsets need patching.
    std::memcpy(out.data(), file.data() + dir, dir_len);
    for (std::uint64_t i = 0; i < tables; ++i) {
        const TablePlan& t = plan[i];
        // 20 is the 12-byte header plus 8, the place of the offset within a 16-byte record.
        put_be32(out, 20 + 16 * i, static_cast<std::uint32_t>(t.offset));
        std::memcpy(out.data() + t.offset, file.data() + t.source, t.length);
    }
    if (head && *head + 12 <= out.size()) {
        // The adjustment is itself part of the sum, so it must be zero before the words are added
        // up.
        put_be32(out, *head + 8, 0);
        std::uint32_t sum = 0;
        // The output length is a multiple of four, so the last read stays inside. The sum is meant
        // to wrap at 32 bits.
        for (std::size_t i = 0; i < out.size(); i += 4) sum += be32(out, i);
        put_be32(out, *head + 8, 0xB1B0AFBAu - sum);
    }
    return out;
}

}  // namespace quorvex::shell::font_file
