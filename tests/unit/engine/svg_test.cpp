/*
 * Tests recognising, measuring and rendering SVG text. Small documents are assembled as strings
 * and passed to is_svg, svg_size, parse_svg and render_svg, or to the general image functions,
 * which must give the same results for SVG bytes. The render tests check exact pixels, canvas
 * limits, and that text comes out alike on another thread. One test runs a local HTTP server on
 * its own thread to show that a linked picture is not fetched while an embedded one is drawn.
 */
#include "engine/svg/svg.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/base64.h"
#include "engine/codec/decode.h"
#include "engine/codec/formats.h"
#include "engine/image_fixtures.h"

using namespace quorvex::engine;
namespace t = quorvex::testing;
using t::text_bytes;

namespace {

const std::string kNs = "xmlns=\"http://www.w3.org/2000/svg\"";

// With no body the element closes itself. Both strings are pasted in unescaped, so callers supply
// valid markup: svg("width=\"5\"") gives an svg element holding the namespace and that width.
std::string svg(const std::string& attrs, const std::string& body = "") {
    return "<svg " + kNs + " " + attrs + (body.empty() ? "/>" : ">" + body + "</svg>");
}

// Alpha is the fourth byte of each RGBA8 pixel. Any value above zero counts, so faint antialiased
// pixels are included.
std::size_t count_alpha(const PixelImage& img) {
    std::size_t n = 0;
    for (std::size_t i = 3; i < img.data.size(); i += 4) n += img.data[i] > 0;
    return n;
}

}  // namespace

TEST(SvgSize, Table) {
    struct Case { std::string text; std::uint32_t w, h; };
    // Sizes are in pixels at 96 to the inch: 10mm is 37.8 and becomes 38, 12pt is 16, and em and
    // ex come to 12 and 6. With one side given, the view box ratio supplies the other: height 30
    // with a 100x50 box gives width 60. A percentage refers to the view box, or to 100 without
    // one. If the given side is a percentage, the missing side is the box's own, so 50% of 10x20
    // is 5x20. Results stay within 1 and the 32-bit maximum.
    const Case cases[] = {
        {svg("width=\"0.4\" height=\"1e12\""), 1, 4294967295u},
        {svg(""), 100, 100},
        {svg("width=\"1in\" height=\"10mm\""), 96, 38},
        {svg("viewBox=\"0 0 100 200\""), 100, 200},
        {svg("width=\"100\" viewBox=\"0 0 100 50\""), 100, 50},
        {svg("height=\"30\" viewBox=\"0 0 100 50\""), 60, 30},
        {svg("width=\"50%\" viewBox=\"0 0 10 20\""), 5, 20},
        {svg("width=\"50%\" height=\"25%\""), 50, 25},
        {svg("width=\"2.5\" height=\"3.5\""), 3, 4},  // half away from zero
        {svg("width=\"12pt\" height=\"1pc\""), 16, 16},
        {svg("width=\"2cm\" height=\"2em\""), 76, 24},
        {svg("width=\"3ex\" height=\"7\""), 18, 7},
        {svg("width=\"0\" height=\"0\""), 1, 1},
        {"\xEF\xBB\xBF\n\n  <?xml version=\"1.0\"?>" + svg("width=\"5\" height=\"6\""), 5, 6},
    };
    for (const auto& c : cases) {
        // Both functions must agree on each row: one reads SVG directly, the other has to
        // recognise it among the image formats first.
        for (auto measure : {svg_size, image_dimensions}) {
            auto size = measure(text_bytes(c.text));
            ASSERT_TRUE(size.ok()) << c.text << ": " << size.error();
            EXPECT_EQ(size->width, c.w) << c.text;
            EXPECT_EQ(size->height, c.h) << c.text;
        }
    }
}

// Rounding belongs to svg_size: the parsed document keeps 10.25, which the measured size would
// turn into 10.
TEST(SvgSize, DocumentKeepsUnroundedSize) {
    auto doc = parse_svg(text_bytes(svg("width=\"10.25\" height=\"1in\"")));
    ASSERT_TRUE(doc.ok());
    EXPECT_FLOAT_EQ(doc->width(), 10.25f);
    EXPECT_FLOAT_EQ(doc->height(), 96.0f);
}

TEST(SvgSize, ReaderErrors) {
    // The later checks use cases[1], so the prefixed root has to stay in second place.
    const std::string cases[] = {
        "<svg",
        "<x:svg xmlns:x=\"urn:any\" width=\"5\" height=\"6\"/>",  // accepted by is_svg, refused by the reader
        "",
    };
    for (const auto& text : cases) {
        auto size = svg_size(text_bytes(text));
        ASSERT_FALSE(size.ok()) << text;
        // Searching backwards from position 0 can match at the very start alone, so this tests for
        // a prefix.
        EXPECT_EQ(size.error().rfind("SVG 无法解析：", 0), 0u) << size.error();
        // The reader's own reason has to follow the fixed prefix.
        EXPECT_GT(size.error().size(), std::string("SVG 无法解析：").size());
    }
    EXPECT_EQ(svg_size(text_bytes(cases[1])).error(), "SVG 无法解析：XML does not have <svg> root");
    EXPECT_EQ(image_dimensions(text_bytes(cases[1])).error(), "SVG 无法解析：XML does not have <svg> root");
}

TEST(IsSvg, Table) {
    std::string many = "<svg " + kNs + ">";
    // With the root and more than a million children, this well-formed document is refused for its
    // node count alone.
    for (int i = 0; i < 1'000'001; ++i) many += "<g/>";
    many += "</svg>";
    std::string utf16 = "\xFF\xFE";
    // Each ASCII character followed by a zero byte is UTF-16 little-endian, matching the FF FE
    // mark. The braces matter: they build a two-character string, while parentheses would select
    // the constructor taking a count and a character.
    for (char c : svg("width=\"5\" height=\"6\"")) utf16 += std::string{c, '\0'};

    struct Case { std::string name, text; bool want; };
    // The root decides: its name without the prefix must be svg, in any namespace or none, but a
    // prefix has to be bound. The whole text is parsed, so an unclosed tag or a stray 0xC0 byte at
    // the end, which UTF-8 does not allow, turns the answer to false. Two byte order marks and
    // blank lines before the declaration are tolerated, although strict XML would refuse them. E3
    // 80 80 is a wide space.
    const Case cases[] = {
        {"plain", svg("width=\"5\" height=\"6\""), true},
        {"foreign namespace", "<x:svg xmlns:x=\"urn:any\" width=\"5\" height=\"6\"/>", true},
        {"no namespace", "<svg/>", true},
        {"two BOMs", "\xEF\xBB\xBF\xEF\xBB\xBF" + svg(""), true},
        {"BOM, blank lines, declaration", "\xEF\xBB\xBF\n\n  <?xml version=\"1.0\"?>" + svg(""), true},
        {"leading comment", "<!-- x -->" + svg(""), true},
        {"html around svg", "<html><body>" + svg("") + "</body></html>", false},
        {"UTF-16", utf16, false},
        {"over the node limit", many, false},
        {"unclosed", "<svg", false},
        {"unbound prefix", "<x:svg/>", false},
        {"empty", "", false},
        {"white space only", " \n\t\xE3\x80\x80", false},
        {"text before the root", "x" + svg(""), false},
        {"not UTF-8", svg("") + "\xC0", false},
        {"root named svgx", "<svgx/>", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_svg(text_bytes(c.text)), c.want) << c.name;
}

// 8192 * 8192 is 67,108,864 pixels, 64 times 1024 * 1024, and still has to render. The limits test
// below adds one column to this size and expects a refusal.
TEST(RenderSvg, LargestCanvasRenders) {
    auto img = render_svg(text_bytes(svg("width=\"8192\" height=\"8192\"")));
    ASSERT_TRUE(img.ok()) << img.error();
    EXPECT_EQ(img->width, 8192u);
    EXPECT_EQ(img->height, 8192u);
    EXPECT_EQ(img->layout, Layout::RGBA8);
    EXPECT_EQ(img->data.size(), std::size_t{8192} * 8192 * 4);
}

TEST(RenderSvg, Limits) {
    // A null error marks a document that must render; w and h are compared in that case alone.
    struct Case { std::string text; const char* error; std::uint32_t w, h; };
    // The pixel limit is checked on the measured size, so the height capped at the 32-bit maximum
    // is refused as well. 40000x1 is far below that limit and fails later, when the canvas is
    // created.
    const Case cases[] = {
        {svg("width=\"8193\" height=\"8192\""), "SVG 超过 6400 万像素", 0, 0},
        {svg("width=\"0.4\" height=\"1e12\""), "SVG 超过 6400 万像素", 0, 0},
        {svg("width=\"40000\" height=\"1\""), "无法创建 SVG 画布", 0, 0},
        {svg("width=\"0.3\" height=\"10\""), nullptr, 1, 10},
    };
    for (const auto& c : cases) {
        auto img = render_svg(text_bytes(c.text));
        if (c.error) {
            ASSERT_FALSE(img.ok()) << c.text;
            EXPECT_EQ(img.error(), c.error);
        } else {
            ASSERT_TRUE(img.ok()) << img.error();
            EXPECT_EQ(img->width, c.w);
            EXPECT_EQ(img->height, c.h);
            EXPECT_EQ(img->data.size(), std::size_t{c.w} * c.h * 4);
        }
    }
}

// Half-covered #800000 must come out as red 128 with alpha 128. Premultiplied output would show
// red 64, so this catches a missing division by alpha. The third pixel is untouched and stays all
// zero.
TEST(RenderSvg, StraightAlphaPixels) {
    const std::string text = svg("width=\"3\" height=\"1\"",
                                 "<rect width=\"1\" height=\"1\" fill=\"#800000\" fill-opacity=\"0.5\"/>"
                                 "<rect x=\"1\" width=\"1\" height=\"1\" fill=\"#10E0F0\"/>");
    auto img = render_svg(text_bytes(text));
    ASSERT_TRUE(img.ok()) << img.error();
    ASSERT_EQ(img->data.size(), 12u);
    const std::vector<std::uint8_t> want = {128, 0, 0, 128, 0x10, 0xE0, 0xF0, 255, 0, 0, 0, 0};
    EXPECT_EQ(img->data, want);
}

// Goes through the general decoder with a byte order mark and a newline in front, so recognition
// has to succeed before rendering.
TEST(RenderSvg, DecodingSvgBytesRendersThem) {
    const std::string text = svg("width=\"2\" height=\"1\"", "<rect width=\"1\" height=\"1\" fill=\"#00ff00\"/>");
    auto img = decode_image_bytes(text_bytes("\xEF\xBB\xBF\n" + text));
    ASSERT_TRUE(img.ok()) << img.error();
    EXPECT_EQ(img->layout, Layout::RGBA8);
    EXPECT_EQ(img->data, (std::vector<std::uint8_t>{0, 255, 0, 255, 0, 0, 0, 0}));
}

TEST(RenderSvg, ShapesLandWhereTheDocumentPutsThem) {
    // viewBox scaling and row order: the top-left quarter of a 2x-scaled view box is blue.
    auto img = render_svg(text_bytes(svg("width=\"8\" height=\"4\" viewBox=\"0 0 4 2\"",
                                    "<rect width=\"2\" height=\"1\" fill=\"#0000ff\"/>")));
    ASSERT_TRUE(img.ok());
    // Points at a pixel's red byte in rows of eight pixels; index 2 is blue and 3 is alpha.
    auto px = [&](int x, int y) { return &img->data[(static_cast<std::size_t>(y) * 8 + x) * 4]; };
    // The view box is scaled by 2, so the 2x1 rectangle covers columns 0 to 3 and rows 0 to 1.
    // Pixel (3, 1) is its last corner, while (4, 1) and (3, 2) lie just outside and would be
    // painted if the scale or the row order were wrong.
    EXPECT_EQ(px(3, 1)[2], 255);
    EXPECT_EQ(px(3, 1)[3], 255);
    EXPECT_EQ(px(4, 1)[3], 0);
    EXPECT_EQ(px(3, 2)[3], 0);

    // Physical units at 96 dpi, also without a view box.
    auto inches = render_svg(text_bytes(svg("width=\"2in\" height=\"2\"", "<rect width=\"1in\" height=\"2\"/>")));
    ASSERT_TRUE(inches.ok());
    ASSERT_EQ(inches->width, 192u);
    // One inch is 96 pixels, so column 95 is the last one covered and 96 the first one clear.
    EXPECT_EQ(inches->data[95 * 4 + 3], 255);
    EXPECT_EQ(inches->data[96 * 4 + 3], 0);
}

namespace {

// Serves `body` to every request on 127.0.0.1 until stopped; counts the requests.
class LocalHttpServer {
public:
    // Binding with port 0 lets the system choose a free port, and getsockname reads back which one
    // it was. Listening starts before the thread does, so a client can connect as soon as the
    // constructor returns.
    explicit LocalHttpServer(std::string body) : body_(std::move(body)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        listen(fd_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: the flag ends the loop, the join waits for it, and the socket is closed
    // once the thread has stopped using it.
    ~LocalHttpServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    int requests() const { return requests_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms timeout brings the loop back to look at stop_. Waiting in accept alone
            // would block without a client, and the destructor's join would hang.
            if (poll(&p, 1, 50) <= 0) continue;
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            // Counted on connection, before anything is read, so even a client that sends nothing
            // is noticed.
            ++requests_;
            char buf[2048];
            (void)!read(c, buf, sizeof buf);
            const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                     std::to_string(body_.size()) + "\r\n\r\n";
            (void)!write(c, head.data(), head.size());
            (void)!write(c, body_.data(), body_.size());
            close(c);
        }
    }
    std::string body_;
    int fd_ = -1;
    int port_ = 0;
    // These two are shared between the threads while the server runs, hence atomic. The text,
    // socket and port are set before the thread starts and stay unchanged until it has ended.
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace

// The same red picture is offered through a file URL, a relative name, HTTP and a data URL. A
// refused link is not an error: rendering succeeds and leaves the picture blank.
TEST(RenderSvg, OnlyDataUrlImagesLoad) {
    t::TempDir dir;
    const std::string png = dir.path("qv-red.png");
    ASSERT_TRUE(t::run("/usr/bin/convert -size 4x4 xc:red " + t::shell_quote(png)));
    const auto png_bytes = t::read_file(png);
    const std::string b64 = quorvex::base64::encode(std::string(png_bytes.begin(), png_bytes.end()));
    LocalHttpServer server(std::string(png_bytes.begin(), png_bytes.end()));

    auto picture = [](const std::string& href) {
        return svg("width=\"4\" height=\"4\"", "<image href=\"" + href + "\" width=\"4\" height=\"4\"/>");
    };
    // A relative name would resolve against the working folder if anything resolved it.
    const auto cwd = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it is put back after the loop.
    std::filesystem::current_path(dir.dir());
    const std::string refused[] = {
        "file://" + png,
        "qv-red.png",
        "http://127.0.0.1:" + std::to_string(server.port()) + "/qv-red.png",
    };
    for (const auto& href : refused) {
        auto img = render_svg(text_bytes(picture(href)));
        ASSERT_TRUE(img.ok()) << href << ": " << img.error();
        EXPECT_EQ(count_alpha(*img), 0u) << href;
    }
    std::filesystem::current_path(cwd);
    // A blank picture could also result from a failed download. The zero count shows that no
    // connection was accepted at all.
    EXPECT_EQ(server.requests(), 0);

    // The counterpart to the refusals: the same bytes do render when embedded, so the blank
    // results above are not due to a bad PNG or markup.
    auto img = render_svg(text_bytes(picture("data:image/png;base64," + b64)));
    ASSERT_TRUE(img.ok()) << img.error();
    ASSERT_EQ(img->data.size(), 64u);
    for (std::size_t i = 0; i < 64; i += 4) {
        EXPECT_GE(img->data[i], 250);
        EXPECT_LE(img->data[i + 1], 5);
        EXPECT_LE(img->data[i + 2], 5);
        EXPECT_EQ(img->data[i + 3], 255);
    }
}

TEST(RenderSvg, TextRendersOnAnyThread) {
    const std::string text = svg("width=\"200\" height=\"50\"",
                                 "<text x=\"5\" y=\"35\" font-family=\"serif\" font-size=\"30\">Hello</text>");
    auto here = render_svg(text_bytes(text));
    ASSERT_TRUE(here.ok()) << here.error();
    // More than 100 touched pixels means that glyphs were drawn; without a usable font the text
    // would leave the canvas empty.
    EXPECT_GT(count_alpha(*here), 100u);

    // Starts as an error, so the check below fails unless the thread has stored a result.
    quorvex::Result<PixelImage> there = quorvex::err("not run");
    // Joining at once keeps the captured references alive for the thread and makes its result
    // visible before it is read.
    std::thread([&] { there = render_svg(text_bytes(text)); }).join();
    ASSERT_TRUE(there.ok()) << there.error();
    EXPECT_GT(count_alpha(*there), 100u);
    // Equal bytes show that the fonts and settings in use do not depend on the thread that
    // renders.
    EXPECT_EQ(there->data, here->data);
}
