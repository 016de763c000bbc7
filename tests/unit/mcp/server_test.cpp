/*
 * Drives the MCP server without a transport: a request line or parsed value goes into a Session,
 * and the answer comes back as an optional, empty when nothing is to be sent. Answers are compared
 * as whole strings, which works because write_answer puts object keys in sorted order. Other tests
 * take the helpers alone: the UTF-8 check, the result envelope and the reading of whole numbers.
 * The cancellation test also works on real files in a temporary folder, since it has to show that
 * nothing was written.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <limits>

#include "engine/image_fixtures.h"
#include "mcp/arguments.h"
#include "mcp/server.h"
#include "mcp/tools.h"

namespace quorvex::mcp {
namespace {

// The rows stand on both sides of the limits: F4 8F BF BF is the last code point, U+10FFFF, and F4
// 90 80 80 is the first value past it. Overlong forms are refused although their bits decode to a
// valid character.
TEST(McpUtf8, AcceptsWellFormedAndRefusesEveryIllFormedKind) {
    struct Case {
        const char* bytes;
        bool valid;
    } cases[] = {
        {"plain ascii", true},
        {"\xe4\xb8\xad\xe6\x96\x87", true},       // 中文
        {"\xf0\x9f\x98\x80", true},               // U+1F600
        {"\xf4\x8f\xbf\xbf", true},               // U+10FFFF
        {"\xc0\xaf", false},                      // overlong "/"
        {"\xe0\x80\xaf", false},                  // overlong, three bytes
        {"\xf0\x80\x80\xaf", false},              // overlong, four bytes
        {"\xed\xa0\x80", false},                  // surrogate U+D800
        {"\xf4\x90\x80\x80", false},              // above U+10FFFF
        {"\x80", false},                          // stray continuation
        {"\xe4\xb8", false},                      // truncated
        {"\xff", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    }
}

// An id keeps the kind of number it was read as: 1 stays an integer and 1.0 keeps its fraction.
// Floating values come back in short form, so 1e2 returns as 100.0. 18446744073709551615 is 2^64 -
// 1, which a double could not hold exactly. An explicit null id still counts as a request and is
// answered.
TEST(McpSession, EchoesIdsInTheFormTheyWereRead) {
    struct Case {
        const char* id;
        const char* echoed;
    } cases[] = {
        {"1", "1"},           {"1.0", "1.0"},  {"1e2", "100.0"},   {"2.50", "2.5"},
        {"-7", "-7"},         {"\"a\"", "\"a\""}, {"18446744073709551615", "18446744073709551615"},
        {"null", "null"},
    };
    for (const auto& c : cases) {
        Session s;
        auto answer = s.handle_line(std::string(R"({"jsonrpc":"2.0","method":"ping","id":)") +
                                    c.id + "}");
        ASSERT_TRUE(answer.has_value()) << c.id;
        EXPECT_EQ(write_answer(*answer),
                  std::string(R"({"id":)") + c.echoed + R"(,"jsonrpc":"2.0","result":{}})")
            << c.id;
    }
}

// The id is picked up even when the version, method or params are wrong. A boolean is no id, so it
// is answered with null. A malformed message without an id is answered too, unlike a valid
// notification. An array is refused as a whole, so the id inside it is not used.
TEST(McpSession, ErrorsCarryTheIdWheneverItReads) {
    struct Case {
        const char* line;
        const char* id;
    } cases[] = {
        {R"({"jsonrpc":"1.0","id":7,"method":"ping"})", "7"},
        {R"({"jsonrpc":"2.0","id":"x","method":"ping","params":5})", "\"x\""},
        {R"({"jsonrpc":"2.0","id":2.5,"method":["ping"]})", "2.5"},
        {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", "null"},
        {R"({"jsonrpc":"2.0","method":"ping","params":"p"})", "null"},
        {R"([{"jsonrpc":"2.0","id":7,"method":"ping"}])", "null"},
    };
    for (const auto& c : cases) {
        Session s;
        auto answer = s.handle_line(c.line);
        ASSERT_TRUE(answer.has_value()) << c.line;
        EXPECT_EQ(write_answer(*answer),
                  std::string(R"({"error":{"code":-32600,"message":"Invalid Request"},"id":)") + c.id +
                      R"(,"jsonrpc":"2.0"})")
            << c.line;
    }
}

TEST(McpSession, ACalledOffToolCallIsNotAnsweredAndWritesNothing) {
    namespace fs = std::filesystem;
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/quorvex-mcp-session-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    const std::string png = (dir / "a.png").string();
    // Each channel has to fit in 8 bits: x * 4 reaches 252 and y * 5 reaches 235, while x * y can
    // pass 255 and so is taken modulo 256.
    testing::write_file(png, testing::make_png(testing::make_image(64, 48, engine::Layout::RGBA8, [](auto x, auto y) {
                            return std::vector<std::uint32_t>{x * 4, y * 5, (x * y) % 256, 255};
                        })));
    // Joins raw text, so arguments must already be a JSON object, and the paths put into it must
    // need no escaping. The two closing braces end params and then the request.
    auto call = [&](const char* tool, const std::string& arguments) {
        return std::string(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":")") + tool +
               R"(","arguments":)" + arguments + "}}";
    };
    const std::string compress = call("quorvex_compress", R"({"paths":[")" + png + R"("],"outputDirectory":")" +
                                                              (dir / "out").string() + R"("})");
    const std::string cover = call("quorvex_create_cover", R"({"imagePath":")" + png + R"(","outputPath":")" +
                                                               (dir / "c" / "cover.png").string() + R"("})");

    Session s;
    ASSERT_TRUE(s.handle_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})").has_value());
    // Raised before the calls start, so the outcome does not depend on timing or a second thread.
    cancel::Flag raised;
    raised.raise();
    for (const std::string& line : {compress, cover}) {
        // A called-off request gets no answer at all, not even an error.
        EXPECT_FALSE(s.handle(json::parse(line), raised).has_value()) << line;
    }
    // Only the output files are checked; the test leaves open whether their folders were made.
    EXPECT_FALSE(fs::exists(dir / "out" / "a-quorvex.png"));
    EXPECT_FALSE(fs::exists(dir / "c" / "cover.png"));
    // A ping is never called off: the flag only ever reaches tool calls.
    cancel::Flag quiet;
    // The same compress request now runs to its end. This shows the request was valid, so the
    // earlier silence came from the flag.
    auto answered = s.handle(json::parse(compress), quiet);
    ASSERT_TRUE(answered.has_value());
    EXPECT_NE(write_answer(*answered).find(R"("isError":false)"), std::string::npos) << write_answer(*answered);
    EXPECT_TRUE(fs::exists(dir / "out" / "a-quorvex.png"));
    fs::remove_all(dir);
}

TEST(McpSession, InitializeOnlyByRequest) {
    Session s;
    // Without an id the message is a notification: it gets no answer, and here it must not change
    // the session's state either.
    EXPECT_FALSE(s.handle_line(R"({"jsonrpc":"2.0","method":"initialize"})").has_value());
    EXPECT_FALSE(s.initialized());
    ASSERT_TRUE(s.handle_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})").has_value());
    EXPECT_TRUE(s.initialized());
}

TEST(McpTools, EnvelopeWrapsArraysAndMarksFailures) {
    using json::Value;
    // structuredContent has to be an object in MCP, so a bare array is wrapped under "results".
    // The text part keeps the array unwrapped.
    EXPECT_EQ(write_answer(tool_result(Result<Value>(Value(json::Array{1, 2})))),
              R"({"content":[{"text":"[1,2]","type":"text"}],"isError":false,"structuredContent":{"results":[1,2]}})");
    // "b" is given first but written second, because the keys are sorted in both the text and the
    // structured part.
    EXPECT_EQ(write_answer(tool_result(Result<Value>(Value(json::Object{{"b", 1}, {"a", "x"}})))),
              R"({"content":[{"text":"{\"a\":\"x\",\"b\":1}","type":"text"}],"isError":false,"structuredContent":{"a":"x","b":1}})");
    // The message is carried as plain text, without JSON quotes around it, and structuredContent
    // is left out.
    EXPECT_EQ(write_answer(tool_result(Result<Value>(err("boom")))),
              R"({"content":[{"text":"boom","type":"text"}],"isError":true})");
}

// The value decides and not the spelling, so 80, 80.0 and 8e1 are the same integer. Whole numbers
// beyond the 64-bit range are held at the nearest limit: 1e300 gives the maximum and -1e300 the
// minimum. Fractions are refused rather than rounded, and numeric strings are not converted.
TEST(McpTools, IntegralNumbersAreTheirIntegers) {
    using Limits = std::numeric_limits<std::int64_t>;
    struct Case {
        const char* json;
        std::optional<std::int64_t> want;
    } cases[] = {
        {"80", 80},
        {"80.0", 80},
        {"8e1", 80},
        {"1.92e3", 1920},
        {"-7", -7},
        {"-7.0", -7},
        {"-0.0", 0},
        {"0", 0},
        {"9223372036854775807", Limits::max()},
        {"18446744073709551615", Limits::max()},
        {"1e300", Limits::max()},
        {"-1e300", Limits::min()},
        {"80.5", std::nullopt},
        {"1e-3", std::nullopt},
        {"-0.25", std::nullopt},
        {"\"80\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[80]", std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.json);
        // Stops the test on a parse failure, so that nullopt below can only mean that the value is
        // no whole number.
        ASSERT_TRUE(v.ok()) << c.json;
        EXPECT_EQ(integral_number(*v), c.want) << c.json;
    }
}

}  // namespace
}  // namespace quorvex::mcp
