/*
 * Pins the exact text that compress_image returns for SVG input, along with its error messages and
 * the way SVG and raster formats are routed. The expected-text cases go through svg_out, which
 * turns a string into bytes, compresses it with the "svg" extension and hands back either the text
 * or the error. Tests that need the output extension, the raw size or non-text input call
 * compress_image directly. The last test goes one layer down, to the JSON job list and
 * optimise_svg, to show how single jobs are switched off.
 */
#include <gtest/gtest.h>

#include "engine/codec/decode.h"
#include "engine/codec/encode.h"
#include "engine/compress/compress.h"
#include "svg_input/optimise.h"

namespace quorvex::engine {
namespace {

ByteBuffer bytes_of(std::string_view s) { return ByteBuffer(s.begin(), s.end()); }
std::string text_of(const ByteBuffer& b) { return std::string(b.begin(), b.end()); }

// The scale is a percentage: 100 keeps the size and 200 doubles each side. The defaults strip
// metadata and accept a result that is larger than the input, so a test must ask for preventLarger
// explicitly.
WatcherSettings svg_settings(double scale, bool strip = true, bool prevent = false, const char* format = "keep") {
    WatcherSettings s;
    s.mode = "manual";
    s.quality = 80;
    s.scale = scale;
    s.format = format;
    s.stripMetadata = strip;
    s.preventLarger = prevent;
    return s;
}

// The root has a width but no height, so the height has to come from the viewBox: 100 wide at a
// ratio of 100 to 50 gives 50, and at 200 percent the root becomes 200 by 100. The declaration,
// doctype, comment and metadata give the optimiser something to remove.
constexpr std::string_view kDocument =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE svg>\n<!-- c -->\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" "
    "viewBox=\"0 0 100 50\"><metadata>m</metadata><rect width=\"10\" height=\"10\"/></svg>\n";

// An error is passed on for the caller to report. The extension check is an EXPECT because gtest's
// ASSERT macros return void and cannot be used in a function that returns a value.
Result<std::string> svg_out(std::string_view in, const WatcherSettings& s) {
    auto r = compress_image(bytes_of(in), "svg", s);
    if (!r.ok()) return err(r.error());
    EXPECT_EQ(r->ext, "svg");
    return text_of(r->bytes);
}

// Whole strings are compared, so attribute order, quote style and spacing count as behaviour. A
// size attribute that exists is rewritten in place with its own quotes, as width = '10' becomes
// width = '20', while missing ones are inserted straight after the tag name. When the size changes
// and there is no viewBox, one is added with the old size so that the drawing scales instead of
// being cropped: 1in by 48 is 96 by 48 px, and at 50 percent that gives viewBox "0 0 96 48" with
// sides 48 and 24.
TEST(SvgTextPath, ExactOutputs) {
    struct Case {
        const char* name;
        std::string_view in;
        WatcherSettings settings;
        // White space between elements goes, but it stays inside text, style, CDATA and
        // xml:space="preserve", where it is content. A doctype stays when it declares entities,
        // because a reference such as &a; would not resolve without it.
        std::string_view out;
    } cases[] = {
        {"resized, stripped", kDocument, svg_settings(200),
         "<svg height=\"100\" xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" viewBox=\"0 0 100 50\"><rect "
         "width=\"10\" height=\"10\"/></svg>"},
        {"metadata kept", kDocument, svg_settings(100, false),
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" viewBox=\"0 0 100 50\"><metadata>m</metadata><rect "
         "width=\"10\" height=\"10\"/></svg>"},
        {"bare root resized", "<svg/>", svg_settings(200), "<svg width=\"200\" height=\"200\" viewBox=\"0 0 100 100\"/>"},
        {"unchanged, not larger", "<svg/>", svg_settings(100, true, true), "<svg/>"},
        {"unchanged adds nothing", "<svg width='4' height=\"2\">\n  <g/>\n</svg>", svg_settings(100),
         "<svg width='4' height=\"2\"><g/></svg>"},
        {"bang comment and other instructions stay",
         "<?xml version=\"1.0\"?><?xml-stylesheet href=\"a.css\"?><!--! keep --><svg><!-- drop --><!--!x--></svg>",
         svg_settings(100), "<?xml-stylesheet href=\"a.css\"?><!--! keep --><svg><!--!x--></svg>"},
        {"entity doctype stays", "<!DOCTYPE svg [<!ENTITY a \"x\">]>\n<svg><text>&a;</text></svg>", svg_settings(100),
         "<!DOCTYPE svg [<!ENTITY a \"x\">]><svg><text>&a;</text></svg>"},
        {"internal subset without entities goes", "<!DOCTYPE svg [\n<!-- why -->\n<!ELEMENT svg ANY>]><svg/>",
         svg_settings(100), "<svg/>"},
        {"white space as content",
         "<svg>\n <text> <tspan>a</tspan> <tspan>b</tspan> </text>\n <g xml:space=\"preserve\"> <rect/> </g>\n "
         "<style> </style><g><![CDATA[ ]]></g>\n</svg>",
         svg_settings(100),
         "<svg><text> <tspan>a</tspan> <tspan>b</tspan> </text><g xml:space=\"preserve\"> <rect/> </g><style> "
         "</style><g><![CDATA[ ]]></g></svg>"},
        {"text around children stays", "<svg>a <g/> b&#32;<g/>\n</svg>", svg_settings(100), "<svg>a <g/> b&#32;<g/></svg>"},
        {"units become px", "<svg width=\"1in\" height=\"48\"/>", svg_settings(50),
         "<svg viewBox=\"0 0 96 48\" width=\"48\" height=\"24\"/>"},
        {"prefixed size attributes do not count",
         "<svg xmlns:s=\"urn:s\" s:width=\"7\" width = '10' height='10'/>", svg_settings(200),
         "<svg viewBox=\"0 0 10 10\" xmlns:s=\"urn:s\" s:width=\"7\" width = '20' height='20'/>"},
        {"byte-order mark and white space before the declaration",
         "\xEF\xBB\xBF \n<?xml version=\"1.0\"?>\n<svg/>", svg_settings(100), "<svg/>"},
    };
    for (const auto& c : cases) {
        auto r = svg_out(c.in, c.settings);
        // The assertion ends the test at the first case that fails to compress, since reading the
        // value of a failed result would be meaningless. A mere text mismatch lets the remaining
        // cases run.
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        EXPECT_EQ(*r, c.out) << c.name;
    }
}

// With preventLarger set and the scale at 100, a result that saves no bytes gives way to the
// input. The first document has nothing to remove, so it comes back byte for byte; kDocument loses
// its declaration, doctype, comment and metadata and must end up shorter.
TEST(SvgTextPath, NotShorterAtUnchangedSizeAnswersTheInput) {
    const std::string_view in = "<svg><g/></svg>";
    auto kept = compress_image(bytes_of(in), "svg", svg_settings(100, true, true));
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(text_of(kept->bytes), in);
    auto optimised = compress_image(bytes_of(kDocument), "svg", svg_settings(100, true, true));
    ASSERT_TRUE(optimised.ok());
    EXPECT_LT(optimised->bytes.size(), kDocument.size());
}

TEST(SvgTextPath, ErrorsAndRouting) {
    PixelImage px;
    px.width = 2;
    px.height = 2;
    px.layout = Layout::RGBA8;
    // Two by two pixels at four bytes each need 16 bytes.
    px.data.assign(16, 200);
    auto png = encode_image(px, "png", 100);
    ASSERT_TRUE(png.ok());

    // A PNG starts with the byte 0x89, which cannot begin a UTF-8 sequence, so the encoding check
    // fails before any XML is parsed.
    auto not_utf8 = compress_image(*png, "svg", svg_settings(100));
    ASSERT_FALSE(not_utf8.ok());
    EXPECT_EQ(not_utf8.error(), "SVG 必须使用 UTF-8 编码");

    auto unclosed = compress_image(bytes_of("<svg"), "svg", svg_settings(100));
    ASSERT_FALSE(unclosed.ok());
    // rfind with start position 0 is a prefix test. What follows the prefix is left open, because
    // it carries the detail of the parse failure.
    EXPECT_EQ(unclosed.error().rfind("SVG 无效：", 0), 0u) << unclosed.error();

    // This is well-formed XML, so it gets past the parser and is refused for its root element.
    auto html = compress_image(bytes_of("<html/>"), "svg", svg_settings(100));
    ASSERT_FALSE(html.ok());
    EXPECT_EQ(html.error(), "文件不是 SVG");

    // Raster input cannot become SVG, even though an SVG source may become a raster image, as the
    // next case shows.
    auto raster = compress_image(*png, "png", svg_settings(100, true, false, "image/svg+xml"));
    ASSERT_FALSE(raster.ok());
    EXPECT_EQ(raster.error(), "SVG 输出仅支持已有 SVG 矢量图；位图请选 PNG、WebP 等格式");

    // Asking for PNG draws the document, and the extension then follows the output and not the
    // source. The height of 50 again comes from the viewBox.
    auto still = compress_image(bytes_of(kDocument), "svg", svg_settings(100, true, false, "image/png"));
    ASSERT_TRUE(still.ok()) << still.error();
    EXPECT_EQ(still->ext, "png");
    auto decoded = decode_image_bytes(still->bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->width, 100u);
    EXPECT_EQ(decoded->height, 50u);

    // Naming the SVG type explicitly works for SVG input and keeps the extension, just as "keep"
    // does.
    auto svg_format = compress_image(bytes_of("<svg/>"), "svg", svg_settings(200, true, false, "image/svg+xml"));
    ASSERT_TRUE(svg_format.ok()) << svg_format.error();
    EXPECT_EQ(svg_format->ext, "svg");
}

// The job list is compared as written JSON, so the order of its keys is pinned too. removeMetadata
// appears when stripping is requested.
TEST(SvgOptimiser, JobList) {
    EXPECT_EQ(json::write(svg_input::svg_job_list(true)),
              R"({"removeDoctype":true,"removeXMLProcInst":true,"removeComments":{},"removeMetadata":true})");
    // Without stripping, three jobs remain, and setting each to false disables it. The document
    // must then come back unchanged, comment and empty metadata element included.
    json::Value none = svg_input::svg_job_list(false);
    none.set("removeComments", false);
    none.set("removeDoctype", false);
    none.set("removeXMLProcInst", false);
    auto kept = svg_input::optimise_svg("<?xml version=\"1.0\"?><!DOCTYPE svg><!--c--><svg><metadata/></svg>", none);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(*kept, "<?xml version=\"1.0\"?><!DOCTYPE svg><!--c--><svg><metadata/></svg>");
    // A job name the optimiser does not know is an error, not something it skips.
    json::Value unknown = svg_input::svg_job_list(false);
    unknown.set("convertColors", true);
    EXPECT_FALSE(svg_input::optimise_svg("<svg/>", unknown).ok());
}

}  // namespace
}  // namespace quorvex::engine
