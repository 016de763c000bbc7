/*
 * Checks the text that the JSON writer produces, byte for byte, for single values, whole trees and
 * records written step by step. write turns a Value into compact, indented or key-sorted text,
 * while Writer emits members as they are called and hands over the result through take(). Several
 * tests feed the output or its expected text back into parse, so reader and writer have to stay in
 * step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/json.h"

namespace quorvex::json {
namespace {

TEST(JsonWrite, NumberForms) {
    struct Case {
        double d;
        const char* text;
    };
    // A whole double keeps ".0" so that it reads back as a double and not as an integer. Plain
    // notation still holds at 1e15 and gives way to an exponent at 1e16. JSON has no form for NaN
    // or infinity, so both become null.
    for (const Case& c : {Case{80.0, "80.0"}, Case{0.0, "0.0"}, Case{-0.0, "-0.0"}, Case{1e100, "1e100"},
                          Case{0.1, "0.1"}, Case{-2.5, "-2.5"}, Case{123.456, "123.456"}, Case{1.5e-7, "1.5e-7"},
                          Case{0.0001, "0.0001"}, Case{1e15, "1000000000000000.0"}, Case{1e16, "1e16"},
                          Case{18446744073709551616.0, "1.8446744073709552e19"},
                          Case{5e-324, "5e-324"}, Case{1.7976931348623157e308, "1.7976931348623157e308"},
                          Case{std::nan(""), "null"}, Case{std::numeric_limits<double>::infinity(), "null"}}) {
        EXPECT_EQ(write(Value(c.d)), c.text);
        // Every finite form reads back to the same double.
        if (std::isfinite(c.d)) {
            // Negative zero equals zero here, so its sign is checked only by the text comparison
            // above.
            EXPECT_EQ(parse(c.text)->get_double(), c.d) << c.text;
        }
    }
    // Integers are written from their own type; a detour through double would round 2^64-1.
    EXPECT_EQ(write(Value(std::uint64_t{18446744073709551615ULL})), "18446744073709551615");
    EXPECT_EQ(write(Value(std::int64_t{INT64_MIN})), "-9223372036854775808");
}

TEST(JsonWrite, StringEscapes) {
    // The NUL is added as a single char, because it would end the literal.
    const std::string s = std::string("q\" b\\ /\b\t\n\f\r") + '\0' + "\x01\x1f\x7f é中";
    EXPECT_EQ(write(Value(s)), "\"q\\\" b\\\\ /\\b\\t\\n\\f\\r\\u0000\\u0001\\u001f\x7f é中\"");
    // Invalid UTF-8 never reaches the output.
    EXPECT_EQ(write(Value("a\xFF" "b")), "\"a\xEF\xBF\xBD" "b\"");
}

Value sample() {
    Value v = Value::object();
    // set returns the value just stored, not the object it was called on, so the chained call puts
    // "b" inside "settings", as the expected layouts show.
    v.set("settings", Value::object()).set("b", 1);
    v.find("settings")->set("a", Value::array());
    v.set("customPresets", Value::array());
    v.set("activePresetId", "default");
    Value fonts = Value::array();
    fonts.push_back("Noto");
    fonts.push_back(Value::object());
    v.set("localFonts", fonts);
    v.set("desktopPreferences", nullptr);
    return v;
}

TEST(JsonWrite, PrettyLayoutByteForByte) {
    // Empty arrays and objects stay on one line, and the text ends without a line break.
    EXPECT_EQ(write(sample(), {.pretty = true}),
              "{\n"
              "  \"settings\": {\n"
              "    \"b\": 1,\n"
              "    \"a\": []\n"
              "  },\n"
              "  \"customPresets\": [],\n"
              "  \"activePresetId\": \"default\",\n"
              "  \"localFonts\": [\n"
              "    \"Noto\",\n"
              "    {}\n"
              "  ],\n"
              "  \"desktopPreferences\": null\n"
              "}");
    EXPECT_EQ(write(Value::object(), {.pretty = true}), "{}");
    EXPECT_EQ(write(Value(true), {.pretty = true}), "true");
}

TEST(JsonWrite, CompactAndSortedKeys) {
    EXPECT_EQ(write(sample()),
              R"({"settings":{"b":1,"a":[]},"customPresets":[],"activePresetId":"default","localFonts":["Noto",{}],"desktopPreferences":null})");
    auto v = parse(R"({"b":{"z":1,"y":[{"d":1,"c":2}]},"a":0,"B":1,"é":2})");
    ASSERT_TRUE(v.ok());
    // Sorting goes down through arrays into nested objects, and upper case comes before lower
    // case.
    const char* sorted = R"({"B":1,"a":0,"b":{"y":[{"c":2,"d":1}],"z":1},"é":2})";
    EXPECT_EQ(write(*v, {.sort_keys = true}), sorted);
    v->sort_keys();
    EXPECT_EQ(write(*v), sorted);
}

TEST(JsonWriter, RecordsInFieldOrderWithOpaqueValuesSorted) {
    auto opaque = parse(R"({"b":2,"a":1})");
    ASSERT_TRUE(opaque.ok());
    opaque->sort_keys();
    Writer w({.pretty = true});
    // Members appear in call order, so "zeta" stays before "alpha"; only the opaque value was
    // sorted beforehand. An empty optional is written as null, not left out.
    w.begin_object()
        .field("zeta", *opaque)
        .field("alpha", std::optional<std::string>())
        .field("list", std::vector<int>{1, -2})
        .key("empty")
        .begin_array()
        .end_array()
        .end_object();
    EXPECT_EQ(std::move(w).take(),
              "{\n  \"zeta\": {\n    \"a\": 1,\n    \"b\": 2\n  },\n  \"alpha\": null,\n  \"list\": [\n    1,\n    -2\n"
              "  ],\n  \"empty\": []\n}");
}

TEST(JsonWrite, RoundTripThroughTheReader) {
    const char* text = R"({"s":"\u0000\"x","n":[-1,0,18446744073709551615,2.5,1e-7],"o":{"k":[true,false,null]}})";
    auto v = parse(text);
    ASSERT_TRUE(v.ok());
    auto again = parse(write(*v, {.pretty = true}));
    ASSERT_TRUE(again.ok());
    // Compares values, not text, so spacing and escapes may differ.
    EXPECT_EQ(*again, *v);
}

}  // namespace
}  // namespace quorvex::json
