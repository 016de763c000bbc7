/*
 * Pins down the JSON reader: which texts it accepts, the exact wording and position of its
 * refusals, and the values it yields. Syntax cases go through both parse, which builds a Value,
 * and Raw::parse, which keeps the source text, and the two must agree. On top of Raw sit the
 * from_json overloads defined here, each a Record chain closed by done(), which read<T> uses to
 * fill a struct. Lines count from 1, and a column tells how far into its line the reader had come,
 * so column 0 means nothing on it was consumed. Error texts are compared whole, so a changed word
 * or position breaks a case.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/json.h"

namespace quorvex::json {
namespace {

// One text with the error it must give; the same table holds accepted and refused texts.
struct SyntaxCase {
    std::string text;
    std::string error;  // empty: must parse
};

// Shown in the listed test names: a stable few words, not the bytes (and addresses) of the case.
void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.text.size() << "-byte text"; }

// Carries no state of its own; it only ties the case type to the parameterized test.
class ParseErrors : public ::testing::TestWithParam<SyntaxCase> {};

// Runs each text through both entry points, so a syntax error reads the same whether the caller
// wants a tree or raw text.
TEST_P(ParseErrors, MessageAndPosition) {
    const auto& c = GetParam();
    auto v = parse(c.text);
    auto raw = Raw::parse(c.text);
    if (c.error.empty()) {
        EXPECT_TRUE(v.ok()) << v.error();
        EXPECT_TRUE(raw.ok()) << raw.error();
    } else {
        // Fatal, because error() is only meaningful on a failed result.
        ASSERT_FALSE(v.ok()) << c.text;
        EXPECT_EQ(v.error(), c.error);
        ASSERT_FALSE(raw.ok());
        EXPECT_EQ(raw.error(), c.error);
    }
}

// Yields an empty string for zero or negative n.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Gives depth opening brackets and as many closing ones, a valid text nested exactly that deep.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// An unexpected character is reported at its own column ("trux" at 4), a text that ends too early
// at its last one ("tru" at 3). In the last case 64 brackets and 64 openings of 5 characters fill
// 384 columns, so level 129 opens at column 385: arrays and objects share one depth count. Test
// names are built from the index, so a case added in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Json, ParseErrors,
    ::testing::Values(
        SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"  \n\t ", "EOF while parsing a value at line 2 column 2"},
        SyntaxCase{" {\"a\": 1}\n ", ""},
        SyntaxCase{"1 x", "trailing characters at line 1 column 3"},
        SyntaxCase{"{}{}", "trailing characters at line 1 column 3"},
        SyntaxCase{"{\"a\":1}\n\n  ]", "trailing characters at line 3 column 3"},
        SyntaxCase{"]", "expected value at line 1 column 1"},
        SyntaxCase{"tru", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"trux", "expected ident at line 1 column 4"},
        SyntaxCase{"NaN", "expected value at line 1 column 1"},
        SyntaxCase{"01", "invalid number at line 1 column 2"},
        SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1.e3", "invalid number at line 1 column 3"},
        SyntaxCase{"+1", "expected value at line 1 column 1"},
        SyntaxCase{"1e400", "number out of range at line 1 column 5"},
        SyntaxCase{"1e-400", ""},
        SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"[1,", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"[", "EOF while parsing a list at line 1 column 1"},
        SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        SyntaxCase{"{a:1}", "key must be a string at line 1 column 2"},
        SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        SyntaxCase{"\"\\x\"", "invalid escape at line 1 column 3"},
        SyntaxCase{"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        // Invalid UTF-8 and lone surrogates are refused.
        SyntaxCase{"\"a\xFF\"", "invalid unicode code point at line 1 column 3"},
        SyntaxCase{"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"\"\xE2\x82\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"\\ud83d\\ude00 \xE4\xB8\xAD\"", ""},
        // Nesting: 128 levels are fine, the 129th is refused where it opens.
        SyntaxCase{nested(128), ""},
        SyntaxCase{nested(129), "recursion limit exceeded at line 1 column 129"},
        SyntaxCase{std::string(64, '[') + repeat("{\"a\":", 64) + "1" + std::string(64, '}') + std::string(64, ']'), ""},
        SyntaxCase{std::string(64, '[') + repeat("{\"a\":", 65), "recursion limit exceeded at line 1 column 385"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The kind follows from the text: whole numbers from 0 to 2^64-1 are uint64, negative ones down to
// -2^63 are int64, and anything beyond, or written with a fraction or exponent, is a double.
TEST(JsonParse, NumbersKeepTheirKind) {
    struct Case {
        const char* text;
        Type type;
    };
    // The pairs sit on the edges: 18446744073709551615 still fits 64 bits, one more does not. "-0"
    // counts as unsigned zero, and 1e2 stays a double although its value is whole.
    for (const Case& c : {Case{"0", Type::uint64}, Case{"-0", Type::uint64}, Case{"18446744073709551615", Type::uint64},
                          Case{"-9223372036854775808", Type::int64}, Case{"18446744073709551616", Type::double_},
                          Case{"-9223372036854775809", Type::double_}, Case{"1.0", Type::double_},
                          Case{"1e2", Type::double_}}) {
        auto v = parse(c.text);
        ASSERT_TRUE(v.ok()) << c.text;
        EXPECT_EQ(v->type(), c.type) << c.text;
    }
    EXPECT_EQ(parse("18446744073709551615")->get_u64(), 18446744073709551615ULL);
    EXPECT_EQ(parse("-9223372036854775808")->get_i64(), INT64_MIN);
    // 2^64 is a power of two and so exact as a double, which allows a plain comparison.
    EXPECT_EQ(parse("18446744073709551616")->get_double(), 18446744073709551616.0);
}

TEST(JsonParse, StringsDecodeEscapesAndKeepUtf8) {
    // The raw literal keeps the backslashes, so the JSON reader decodes them and not the C++
    // compiler.
    auto v = parse(R"("a\"\\\/\b\f\n\r\t\u0000\u00e9\ud83d\ude00中")");
    ASSERT_TRUE(v.ok()) << v.error();
    // The NUL is appended as a string of length 1, since a literal would end there. The surrogate
    // pair d83d, de00 joins into U+1F600, four bytes in UTF-8, while the last character was
    // already UTF-8 and stays as it is.
    EXPECT_EQ(v->as_string(), std::string("a\"\\/\b\f\n\r\t") + std::string(1, '\0') + "\xC3\xA9\xF0\x9F\x98\x80中");
}

TEST(JsonParse, ObjectsKeepArrivalOrderAndTheLastValueOfARepeatedKey) {
    auto v = parse(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(v.ok());
    const Object& o = v->as_object();
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].key, "b");
    // The repeated key keeps its first place but takes its last value: "b" stays at index 0 and
    // goes from 1 to 3.
    EXPECT_EQ(o[0].value, Value(3));
    EXPECT_EQ(o[1].key, "a");

    // Large objects too.
    std::string text = "{";
    // Each of the 100 members ends in a comma, so the two repeats below can follow directly.
    for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"k5\":\"last\",\"k99\":null}";
    auto big = parse(text);
    ASSERT_TRUE(big.ok()) << big.error();
    // 102 members arrive, but k5 and k99 are repeats, so 100 remain. The key at index 6 shows that
    // the replacement did not shift its neighbours.
    ASSERT_EQ(big->as_object().size(), 100u);
    EXPECT_EQ(big->as_object()[5].value, Value("last"));
    EXPECT_TRUE(big->as_object()[99].value.is_null());
    EXPECT_EQ(big->as_object()[6].key, "k6");
}

// ---- records --------------------------------------------------------------------------------

struct Release {
    std::string tag_name;
    std::optional<std::string> body;
    // A default other than zero, so a kept default can be told from a value that was reset.
    std::uint32_t count = 7;
    std::vector<std::string> assets;
};

// Covers the three kinds of field: a required one must be present, an optional one may be absent
// or null, and one with a default keeps its value when absent but refuses null. The name given to
// Record is the one that appears in messages, not the C++ type name.
Result<void> from_json(const Raw& raw, Release& out) {
    return Record(raw, "GithubRelease")
        .required("tag_name", out.tag_name)
        .optional("body", out.body)
        .with_default("count", out.count)
        .with_default("assets", out.assets)
        .done();
}

// Every case here must fail, so there is no empty error as in SyntaxCase.
struct RecordCase {
    std::string text;
    std::string error;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.text.size() << "-byte text"; }

class RecordErrors : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordErrors, NamesTheKeyAndPosition) {
    auto r = read<Release>(GetParam().text);
    ASSERT_FALSE(r.ok()) << GetParam().text;
    EXPECT_EQ(r.error(), GetParam().error);
}

// Scalars are blamed at their last character, but arrays and objects just before they open: in
// {"tag_name":[1]} the bracket is column 13 and the error says 12. A duplicate is reported at the
// end of the second key, column 27 in the first case, and a missing field at the closing brace.
// 4294967296 is 2^32, one above the u32 range.
INSTANTIATE_TEST_SUITE_P(
    Json, RecordErrors,
    ::testing::Values(
        RecordCase{R"({"tag_name":"v1","tag_name":"v2"})", "duplicate field `tag_name` at line 1 column 27"},
        RecordCase{R"({"body":"x"})", "missing field `tag_name` at line 1 column 12"},
        RecordCase{"{\n}", "missing field `tag_name` at line 2 column 1"},
        RecordCase{R"({"tag_name":null})", "invalid type: null, expected a string at line 1 column 16"},
        RecordCase{R"({"tag_name":5})", "invalid type: integer `5`, expected a string at line 1 column 13"},
        RecordCase{R"({"tag_name":1.5})", "invalid type: floating point `1.5`, expected a string at line 1 column 15"},
        RecordCase{R"({"tag_name":true})", "invalid type: boolean `true`, expected a string at line 1 column 16"},
        RecordCase{R"({"tag_name":[1]})", "invalid type: sequence, expected a string at line 1 column 12"},
        RecordCase{R"({"tag_name":{}})", "invalid type: map, expected a string at line 1 column 12"},
        RecordCase{R"({"tag_name":"v","count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 26"},
        RecordCase{R"({"tag_name":"v","count":4294967296})",
                   "invalid value: integer `4294967296`, expected u32 at line 1 column 34"},
        RecordCase{R"({"tag_name":"v","count":null})", "invalid type: null, expected u32 at line 1 column 28"},
        RecordCase{R"({"tag_name":"v","assets":["a",2]})",
                   "invalid type: integer `2`, expected a string at line 1 column 31"},
        RecordCase{"null", "invalid type: null, expected struct GithubRelease at line 1 column 4"},
        RecordCase{R"("v1")", "invalid type: string \"v1\", expected struct GithubRelease at line 1 column 4"},
        RecordCase{R"(["v1"])", "invalid type: sequence, expected struct GithubRelease at line 1 column 0"},
        RecordCase{R"({"tag_name":"v"} x)", "trailing characters at line 1 column 18"},
        RecordCase{"", "EOF while parsing a value at line 1 column 0"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(JsonRecord, ReadsFieldsSkipsUnknownKeysAndKeepsDefaults) {
    // The unknown key "x" occurs twice without an error, so the duplicate rule covers declared
    // fields only. Its nested value is skipped whole.
    auto r = read<Release>(R"({"x":{"deep":[1,2]},"tag_name":"v\u0031","x":0,"body":null})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->tag_name, "v1");
    EXPECT_FALSE(r->body.has_value());
    EXPECT_EQ(r->count, 7u);

    // The members come in a different order from the from_json chain; in object form the order
    // does not matter.
    r = read<Release>(R"( {"body":"notes","count":42,"tag_name":"v2","assets":["a","b"]} )");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->body, "notes");
    EXPECT_EQ(r->count, 42u);
    EXPECT_EQ(r->assets, (std::vector<std::string>{"a", "b"}));
}

TEST(JsonRecord, KeysMatchExactly) {
    auto r = read<Release>(R"({"Tag_name":"v1"})");
    ASSERT_FALSE(r.ok());
    // "Tag_name" is skipped as an unknown key, so the complaint is about the missing field, at the
    // closing brace in column 17.
    EXPECT_EQ(r.error(), "missing field `tag_name` at line 1 column 17");
}

struct Font {
    std::string family;
    std::string file_name;
    std::optional<Value> extra;
};

// With object_or_array the order of these calls is also the element order of the array form:
// family, file_name, extra. Reordering them would change how stored arrays are read.
Result<void> from_json(const Raw& raw, Font& out) {
    return Record(raw, "StoredFont", Record::object_or_array)
        .required("family", out.family)
        .required("file_name", out.file_name)
        .optional("extra", out.extra)
        .done();
}

TEST(JsonRecord, ArrayFormWhereAllowed) {
    // Mixes an object, an array without its optional last element, and a full array in one list.
    auto r = read<std::vector<Font>>(R"([{"family":"A","file_name":"a.font"},["B","b.font"],["C","c.font",{"k":1}]])");
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[1].family, "B");
    EXPECT_EQ((*r)[1].file_name, "b.font");
    EXPECT_FALSE((*r)[1].extra.has_value());
    ASSERT_TRUE((*r)[2].extra.has_value());
    EXPECT_EQ(*(*r)[2].extra->find("k"), Value(1));

    auto shorter = read<Font>(R"(["B"])");
    ASSERT_FALSE(shorter.ok());
    // The expected count covers all declared fields, the optional one included, although two
    // elements would do.
    EXPECT_EQ(shorter.error(), "invalid length 1, expected struct StoredFont with 3 elements at line 1 column 5");
    auto longer = read<Font>(R"(["B","b",null,4])");
    ASSERT_FALSE(longer.ok());
    // Three elements are taken, null filling the optional one; the error points at the fourth, in
    // column 15.
    EXPECT_EQ(longer.error(), "trailing characters at line 1 column 15");
}

struct Outer {
    Font font;
};

// Reading the font field goes on to the Font overload above, so Outer accepts whatever forms Font
// does.
Result<void> from_json(const Raw& raw, Outer& out) { return Record(raw, "Outer").required("font", out.font).done(); }

TEST(JsonRecord, NestedErrorsCarryTheirPositionInTheWholeText) {
    auto r = read<Outer>("{\n  \"font\": {\"family\": \"A\",\n   \"family\": \"B\"}}");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "duplicate field `family` at line 3 column 11");
}

TEST(JsonRaw, MembersKeepEveryOccurrenceForTheCaller) {
    auto raw = Raw::parse(R"({"paused":true, "data":[1,2], "paused":false})");
    ASSERT_TRUE(raw.ok());
    auto m = raw->members();
    ASSERT_TRUE(m.ok());
    // Unlike a Value object, members() does not merge repeated keys: both "paused" entries are
    // there, and the caller decides what they mean.
    ASSERT_EQ(m->size(), 3u);
    EXPECT_EQ((*m)[1].key, "data");
    // text() gives the member's source as written, not a parsed value.
    EXPECT_EQ((*m)[1].value.text(), "[1,2]");
    EXPECT_EQ((*m)[2].value.text(), "false");
    // Raw::parse accepts any valid JSON; the demand for an object only comes with members().
    auto not_object = Raw::parse("[1]")->members();
    ASSERT_FALSE(not_object.ok());
    EXPECT_EQ(not_object.error(), "invalid type: sequence, expected a map at line 1 column 0");
}

// ---- byte arrays ----------------------------------------------------------------------------

TEST(JsonByteArray, StreamsValuesIntoBytes) {
    auto b = read_byte_array(" [0, 1,255 ,\n 7] ");
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_EQ(*b, (std::vector<std::uint8_t>{0, 1, 255, 7}));
    EXPECT_TRUE(read_byte_array("[]")->empty());
}

// Elements are checked as u8 while reading, and syntax errors keep the wording of the general
// parser. In "[1,256]" the number ends at column 6, which is where the range error points.
TEST(JsonByteArray, Refusals) {
    struct Case {
        const char* text;
        const char* error;
    };
    for (const Case& c : {
             Case{"[1,256]", "invalid value: integer `256`, expected u8 at line 1 column 6"},
             Case{"[1000]", "invalid value: integer `1000`, expected u8 at line 1 column 5"},
             Case{"[-1]", "invalid value: integer `-1`, expected u8 at line 1 column 3"},
             Case{"[1.5]", "invalid type: floating point `1.5`, expected u8 at line 1 column 4"},
             Case{"[\"a\"]", "invalid type: string \"a\", expected u8 at line 1 column 4"},
             Case{"[null]", "invalid type: null, expected u8 at line 1 column 5"},
             Case{"[01]", "invalid number at line 1 column 3"},
             Case{"[1,]", "trailing comma at line 1 column 4"},
             Case{"[1 2]", "expected `,` or `]` at line 1 column 4"},
             Case{"[1,2", "EOF while parsing a list at line 1 column 4"},
             Case{"[1] 2", "trailing characters at line 1 column 5"},
             Case{"\"AAEC\"", "invalid type: string \"AAEC\", expected a sequence at line 1 column 6"},
             Case{"{}", "invalid type: map, expected a sequence at line 1 column 0"},
             Case{"", "EOF while parsing a value at line 1 column 0"},
         }) {
        auto b = read_byte_array(c.text);
        ASSERT_FALSE(b.ok()) << c.text;
        EXPECT_EQ(b.error(), c.error) << c.text;
    }
}

struct Payload {
    std::string family;
    std::vector<std::uint8_t> data;
};

// A byte vector can be an ordinary record field; the same element checks apply as in
// read_byte_array.
Result<void> from_json(const Raw& raw, Payload& out) {
    return Record(raw, "ImportedFontPayload").required("family", out.family).required("data", out.data).done();
}

TEST(JsonByteArray, InsideARecord) {
    auto p = read<Payload>(R"({"data":[9,8,7],"family":"F"})");
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->data, (std::vector<std::uint8_t>{9, 8, 7}));
    auto bad = read<Payload>("{\"family\":\"F\",\n\"data\":[1,2,300]}");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "invalid value: integer `300`, expected u8 at line 2 column 15");
}

TEST(JsonByteArray, LargeArrayRoundTrips) {
    std::string text = "[";
    std::vector<std::uint8_t> want;
    for (int i = 0; i < 100000; ++i) {
        // The cast wraps modulo 256, so the values vary in length from one to three digits: i = 37
        // gives 259, stored as 3.
        want.push_back(static_cast<std::uint8_t>(i * 7));
        if (i) text += ',';
        text += std::to_string(want.back());
    }
    text += ']';
    auto b = read_byte_array(text);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(*b, want);
    // The result must hold no spare memory, so a vector left with the slack of repeated growth
    // would fail here.
    EXPECT_EQ(b->capacity(), want.size());
}

}  // namespace
}  // namespace quorvex::json
