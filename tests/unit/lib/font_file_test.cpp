/*
 * Builds small font files in memory and checks how one face is cut out of a collection, how faces
 * are counted and how a family name is chosen. The helpers write big-endian numbers, table
 * directories and recognisable table contents, and the cut tests read the result back at offsets
 * worked out by hand. One parameterised suite expects an exact error text for each damaged
 * collection, the other a family name or none for each list of records. The expected offsets
 * depend on the exact sizes the helpers produce.
 */
#include "lib/font_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace quorvex::shell::font_file {
namespace {

// Only the low 16 bits are written, high byte first; the casts drop the rest.
std::string be16(std::uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// Each byte passes through unsigned char because a plain char of 0x80 or more may be negative and
// would set the higher bits when widened.
std::uint32_t read32(const std::string& b, std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(b[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) |
           std::uint32_t{static_cast<unsigned char>(b[at + 3])};
}

struct Rec {
    std::string tag;
    std::uint32_t offset;
    std::uint32_t length;
};

// An sfnt table directory; each record's checksum field holds a marker to see it kept.
std::string directory(const std::vector<Rec>& recs, std::uint32_t declared) {
    // The count comes from declared, not from recs, so a test can promise more records than it
    // supplies. The three fields after it stay the same whatever the count.
    std::string d = be32(0x00010000) + be16(declared) + be16(0x10) + be16(1) + be16(0x20);
    for (std::size_t i = 0; i < recs.size(); ++i)
        d += recs[i].tag + be32(0xC0DE0000 + static_cast<std::uint32_t>(i)) + be32(recs[i].offset) +
             be32(recs[i].length);
    return d;
}
std::string directory(const std::vector<Rec>& recs) {
    return directory(recs, static_cast<std::uint32_t>(recs.size()));
}

// Values step by 7 modulo 256, so a table copied from a shifted position does not match: seed 'g'
// gives 103, 110, 117, 124, 131.
std::string pattern(std::size_t n, char seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
    return s;
}

// Two faces sharing a 54-byte "head"; face 0 adds a "glyf", face 1 a "name" that starts on
// an odd offset. Layout: header 20, dir0 at 20 (44), dir1 at 64 (44), tables from 108.
struct Collection {
    std::string bytes;
    std::string head = pattern(54, 'h');
    std::string glyf = pattern(5, 'g');
    std::string name = pattern(7, 'n');
};

Collection two_faces() {
    Collection c;
    // Offsets count from the start of the collection, not from a face's directory: 108 + 54 = 162,
    // then 162 + 5 = 167. They must follow the order in which the tables are appended below.
    const std::uint32_t head_at = 108, glyf_at = 162, name_at = 167;
    c.bytes = "ttcf" + be32(0x00010000) + be32(2) + be32(20) + be32(64) +
              directory({{"head", head_at, 54}, {"glyf", glyf_at, 5}}) +
              directory({{"head", head_at, 54}, {"name", name_at, 7}}) + c.head + c.glyf + c.name;
    return c;
}

// Sums words modulo 2^32 and ignores a tail shorter than four bytes, so it covers a whole file
// only when the size is a multiple of four.
std::uint32_t word_sum(const std::string& b) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 4 <= b.size(); i += 4) sum += read32(b, i);
    return sum;
}

TEST(CollectionCut, RebuildsOneFaceOnFourByteBoundaries) {
    const Collection c = two_faces();
    auto out = cut_collection_face(c.bytes, 1);
    ASSERT_TRUE(out.ok()) << out.error();
    const std::string& f = *out;
    // Directory 44, head at 44 (54 bytes, padded to 100), name at 100 (7, padded to 108).
    ASSERT_EQ(f.size(), 108u);
    EXPECT_EQ(f.substr(0, 12), c.bytes.substr(64, 12));
    // Records start at 12 and take 16 bytes each, with the offset field 8 bytes in: 12 + 8 = 20
    // for head, 28 + 8 = 36 for name. Both offsets are rewritten for the new file.
    EXPECT_EQ(read32(f, 20), 44u);
    EXPECT_EQ(read32(f, 36), 100u);
    EXPECT_EQ(f.substr(12, 4), "head");
    EXPECT_EQ(read32(f, 16), 0xC0DE0000u);  // checksum field kept
    EXPECT_EQ(read32(f, 24), 54u);          // length kept
    EXPECT_EQ(f.substr(28, 4), "name");
    EXPECT_EQ(f.substr(100, 7), c.name);
    EXPECT_EQ(f.substr(98, 2), std::string(2, '\0'));
    EXPECT_EQ(f.substr(107, 1), std::string(1, '\0'));
    // The head table is copied except its checksum adjustment, which makes the file sum right.
    EXPECT_EQ(f.substr(44, 8), c.head.substr(0, 8));
    // The four bytes skipped are the adjustment, 8 bytes into head and so at 44 + 8 = 52; the
    // remaining 54 - 12 = 42 bytes start at 56.
    EXPECT_EQ(f.substr(56, 42), c.head.substr(12));
    EXPECT_EQ(word_sum(f), 0xB1B0AFBAu);

    auto face0 = cut_collection_face(c.bytes, 0);
    ASSERT_TRUE(face0.ok()) << face0.error();
    EXPECT_EQ(face0->substr(100, 5), c.glyf);
    EXPECT_EQ(face0->find(c.name), std::string::npos);
    EXPECT_EQ(word_sum(*face0), 0xB1B0AFBAu);
}

TEST(CollectionCut, LastHeadRecordGetsTheAdjustment) {
    const std::string a = pattern(16, 'a'), b = pattern(16, 'b');
    // dir at 16 with two "head" records (12 + 32 = 44) -> tables at 60 and 76.
    const std::string file =
        "ttcf" + be32(0x00010000) + be32(1) + be32(16) + directory({{"head", 60, 16}, {"head", 76, 16}}) + a + b;
    auto out = cut_collection_face(file, 0);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->substr(44, 16), a);  // first copy untouched
    EXPECT_EQ(out->substr(60, 8), b.substr(0, 8));
    EXPECT_NE(out->substr(68, 4), b.substr(8, 4));
    EXPECT_EQ(word_sum(*out), 0xB1B0AFBAu);
}

TEST(CollectionCut, ShortHeadLeavesTheSumAlone) {
    // A 4-byte "head" at the end cannot hold the adjustment field: nothing is written.
    const std::string file = "ttcf" + be32(0x00010000) + be32(1) + be32(16) + directory({{"head", 44, 4}}) + "abcd";
    auto out = cut_collection_face(file, 0);
    ASSERT_TRUE(out.ok()) << out.error();
    // The directory takes 12 + 16 = 28 bytes; comparing through to the end also shows that nothing
    // was appended.
    EXPECT_EQ(out->substr(28), "abcd");
}

// The file is made when the case runs: every run of the test binary registers the cases, and
// one of them is over a megabyte.
struct BoundsCase {
    const char* name;
    std::string (*file)();
    std::uint32_t index;
    std::string error;
};

void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }

class CollectionBounds : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(CollectionBounds, RefusedWithItsText) {
    auto out = cut_collection_face(GetParam().file(), GetParam().index);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), GetParam().error);
}

std::string header(std::uint32_t count) { return "ttcf" + be32(0x00010000) + be32(count); }

// A face whose 4,200 records each point at the same 1 MiB table: the copy would pass 4 GiB.
std::string oversized() {
    constexpr std::uint32_t records = 4200;
    // The table follows the 16 header bytes, the 12-byte directory header and the records: 16 + 12
    // + 67200 = 67228. The copies would total 4200 MiB, above 4096 MiB, while the input stays near
    // 1.1 MB.
    const std::uint32_t table_at = 16 + 12 + 16 * records;
    std::vector<Rec> recs(records, Rec{"glyf", table_at, 1u << 20});
    return header(1) + be32(16) + directory(recs) + std::string(1u << 20, 'x');
}

// Each case breaks one bound. CountCut has 10 of the 12 header bytes, and OffsetMissing lacks the
// second offset at 16. TableCountCut ends inside the table count, while HeaderOnly has a readable
// count but only 10 of the 12 directory header bytes, hence the different text. TablePastEnd needs
// bytes up to 44 + 8 = 52 in a 48-byte file. In TableOffsetHuge, 0xFFFFFFF0 + 0x20 would wrap to
// 0x10 in 32 bits and seem to fit, so the sum must not be taken that way.
INSTANTIATE_TEST_SUITE_P(
    Font, CollectionBounds,
    ::testing::Values(
        BoundsCase{"TagOnly", [] { return std::string("ttcf"); }, 0, "字体文件结构不完整"},
        BoundsCase{"CountCut", [] { return "ttcf" + be32(0x00010000) + std::string(2, '\0'); }, 0,
                   "字体文件结构不完整"},
        BoundsCase{"IndexPastCount", [] { return two_faces().bytes; }, 2, "字体字面索引无效"},
        BoundsCase{"ZeroFaces", [] { return header(0); }, 0, "字体字面索引无效"},
        BoundsCase{"OffsetMissing", [] { return header(2) + be32(20); }, 1, "字体文件结构不完整"},
        BoundsCase{"DirectoryPastEnd", [] { return header(1) + be32(400) + std::string(64, '\0'); }, 0,
                   "字体文件结构不完整"},
        BoundsCase{"TableCountCut", [] { return header(1) + be32(16) + be32(0x00010000) + std::string(1, '\0'); },
                   0, "字体文件结构不完整"},
        BoundsCase{"RecordsCut", [] { return header(1) + be32(16) + directory({{"head", 0, 0}}, 2); }, 0,
                   "字体目录不完整"},
        BoundsCase{"HeaderOnly",
                   [] { return header(1) + be32(16) + be32(0x00010000) + be16(0) + be16(0) + be16(0); }, 0,
                   "字体目录不完整"},
        BoundsCase{"TablePastEnd", [] { return header(1) + be32(16) + directory({{"head", 44, 8}}) + "1234"; }, 0,
                   "字体表数据不完整"},
        BoundsCase{"TableOffsetHuge",
                   [] { return header(1) + be32(16) + directory({{"head", 0xFFFFFFF0u, 0x20}}); }, 0,
                   "字体表数据不完整"},
        BoundsCase{"OutputPastFourGiB", oversized, 0, "字体文件过大"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaceCount, FromTheCollectionHeader) {
    EXPECT_EQ(face_count(header(2)), 2u);
    EXPECT_EQ(face_count(header(0)), 0u);
    EXPECT_EQ(face_count("ttcf" + be32(1)), 1u);  // too short to be a collection header
    // Long enough for a collection header but without its tag, so neither 7 nor 9 is taken as a
    // count.
    EXPECT_EQ(face_count(be32(0x00010000) + be32(7) + be32(9)), 1u);
    EXPECT_EQ(face_count(""), 1u);
}

NameRecord rec(std::uint16_t platform, std::uint16_t encoding, std::uint16_t id, std::string bytes) {
    return NameRecord{platform, encoding, id, std::move(bytes)};
}
// Big-endian without a byte order mark; a character beyond U+FFFF becomes two units.
std::string utf16(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += be16(c);
    return out;
}

struct FamilyCase {
    const char* name;
    std::vector<NameRecord> records;
    std::optional<std::string> family;
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

class FamilyRules : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(FamilyRules, PicksTheFirstUsableRecord) { EXPECT_EQ(family_name(GetParam().records), GetParam().family); }

// Id 16 beats id 1 wherever it stands in the list, and among equal ids the earlier record wins. A
// blank, empty or malformed id 16 gives way to id 1 and is not repaired: "A" plus one stray byte
// is three bytes, so "F" is chosen. Platform 3 counts with encodings 0 and 1 but not 10, and
// platform 1 does not count. The result is UTF-8 with its outer spaces kept, and no usable record
// gives nullopt.
INSTANTIATE_TEST_SUITE_P(
    Font, FamilyRules,
    ::testing::Values(
        FamilyCase{"MacintoshSkipped", {rec(1, 0, 16, "Mac"), rec(3, 1, 16, utf16(u"Win"))}, "Win"},
        FamilyCase{"MacintoshOnly", {rec(1, 0, 16, "Mac"), rec(1, 0, 1, "Mac")}, std::nullopt},
        FamilyCase{"WindowsSymbolEncoding", {rec(3, 0, 1, utf16(u"Sym"))}, "Sym"},
        FamilyCase{"WindowsFullRepertoireSkipped", {rec(3, 10, 16, utf16(u"Ten")), rec(3, 1, 1, utf16(u"One"))}, "One"},
        FamilyCase{"UnicodePlatformAnyEncoding", {rec(0, 4, 16, utf16(u"Uni"))}, "Uni"},
        FamilyCase{"TypographicBeforeFamily", {rec(3, 1, 1, utf16(u"Fam")), rec(3, 1, 16, utf16(u"Typo"))}, "Typo"},
        FamilyCase{"FirstInTableOrder", {rec(3, 1, 16, utf16(u"B")), rec(0, 3, 16, utf16(u"A"))}, "B"},
        FamilyCase{"BlankTypographicFallsBack", {rec(3, 1, 16, utf16(u" \t\u3000")), rec(3, 1, 1, utf16(u"Fam"))}, "Fam"},
        FamilyCase{"EmptyTypographicFallsBack", {rec(3, 1, 16, ""), rec(3, 1, 1, utf16(u"Fam"))}, "Fam"},
        FamilyCase{"LoneHighSurrogate", {rec(3, 1, 16, utf16(u"A") + be16(0xD800)), rec(3, 1, 1, utf16(u"F"))}, "F"},
        FamilyCase{"LoneLowSurrogate", {rec(3, 1, 16, be16(0xDC00) + utf16(u"A")), rec(3, 1, 1, utf16(u"F"))}, "F"},
        FamilyCase{"HighWithoutLow", {rec(3, 1, 16, be16(0xD800) + utf16(u"A")), rec(3, 1, 1, utf16(u"F"))}, "F"},
        FamilyCase{"OddLength", {rec(3, 1, 16, utf16(u"A") + "x"), rec(3, 1, 1, utf16(u"F"))}, "F"},
        FamilyCase{"SurrogatePair", {rec(3, 1, 1, utf16(u"Q\U0001F600"))}, "Q\xF0\x9F\x98\x80"},
        FamilyCase{"CjkText", {rec(3, 1, 1, utf16(u"思源黑体"))}, "思源黑体"},
        FamilyCase{"SpacesKept", {rec(3, 1, 1, utf16(u"  Qvx Pad "))}, "  Qvx Pad "},
        FamilyCase{"OtherIdsIgnored", {rec(3, 1, 4, utf16(u"Full")), rec(3, 1, 2, utf16(u"Bold"))}, std::nullopt},
        FamilyCase{"NoneUsable", {rec(3, 1, 1, utf16(u"   "))}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex::shell::font_file
