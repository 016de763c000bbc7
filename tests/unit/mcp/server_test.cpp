#include <gtest/gtest.h>

#include "mcp/server.h"
#include "mcp/tools.h"

namespace quorvex::mcp {
namespace {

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

TEST(McpSession, InitializeOnlyByRequest) {
    Session s;
    EXPECT_FALSE(s.handle_line(R"({"jsonrpc":"2.0","method":"initialize"})").has_value());
    EXPECT_FALSE(s.initialized());
    ASSERT_TRUE(s.handle_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})").has_value());
    EXPECT_TRUE(s.initialized());
}

TEST(McpTools, EnvelopeWrapsArraysAndMarksFailures) {
    using json::Value;
    EXPECT_EQ(write_answer(tool_result(Result<Value>(Value(json::Array{1, 2})))),
              R"({"content":[{"text":"[1,2]","type":"text"}],"isError":false,"structuredContent":{"results":[1,2]}})");
    EXPECT_EQ(write_answer(tool_result(Result<Value>(Value(json::Object{{"b", 1}, {"a", "x"}})))),
              R"({"content":[{"text":"{\"a\":\"x\",\"b\":1}","type":"text"}],"isError":false,"structuredContent":{"a":"x","b":1}})");
    EXPECT_EQ(write_answer(tool_result(Result<Value>(err("boom")))),
              R"({"content":[{"text":"boom","type":"text"}],"isError":true})");
}

}  // namespace
}  // namespace quorvex::mcp
