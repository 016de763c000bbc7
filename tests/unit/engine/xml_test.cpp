/*
 * Checks the small XML layer: one function that measures what may be skipped before a document,
 * and parse, which returns the root element, a node count or an error with its position. Offsets
 * in the result are byte positions in the text that was passed in, which lets a caller edit the
 * source without writing it out anew. parse does not skip leading white space before a
 * declaration, so such input has to be trimmed with leading_bom_and_space first. The remaining
 * tests cover the limits on node count and entity expansion.
 */
#include "engine/svg/xml.h"

#include <gtest/gtest.h>

#include <string>

namespace xml = quorvex::engine::xml;

// The result counts bytes, not characters: U+00A0 takes two and U+3000 three, which makes 5.
// Byte-order marks are skipped first, even repeated ones, and white space after them, so a mark
// that follows a space ends the run.
TEST(Xml, LeadingBomAndWhiteSpace) {
    struct Case { std::string text; std::size_t skipped; };
    const Case cases[] = {
        {"<a/>", 0},
        {"\xEF\xBB\xBF\xEF\xBB\xBF<a/>", 6},
        {"\xEF\xBB\xBF\n\n  <a/>", 7},
        {"\t\r\n\v\f <a/>", 6},
        {"\xC2\xA0\xE3\x80\x80<a/>", 5},        // U+00A0, U+3000
        {" \xEF\xBB\xBF<a/>", 1},               // a BOM after white space stays
        {"\xE2\x80\x8B<a/>", 0},                // U+200B is not White_Space
        {"   ", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(xml::leading_bom_and_space(c.text), c.skipped) << c.text;
}

TEST(Xml, RootElementWithNamespaceOffsetAndAttributeRanges) {
    const std::string text =
        "<?xml version=\"1.0\"?>\n<!-- c -->\n<s:svg xmlns:s=\"urn:x\" xmlns:q=\"urn:q\" width = '10' q:id=\"a&amp;b\"\n"
        "  viewBox=\"0 0 1 2\"><g/></s:svg>";
    auto doc = xml::parse(text);
    ASSERT_TRUE(doc.ok()) << doc.error();
    const auto& root = doc->root;
    EXPECT_EQ(root.ns, "urn:x");
    EXPECT_EQ(root.local_name, "svg");
    EXPECT_EQ(root.offset, text.find("<s:svg"));
    // Five attributes are written, but the two xmlns declarations are consumed as namespace
    // bindings and not listed. The assertion also protects the indexing in the loop below.
    ASSERT_EQ(root.attributes.size(), 3u);
    struct Want { const char* ns; const char* name; const char* raw; };
    const Want want[] = {{"", "width", "10"}, {"urn:q", "id", "a&amp;b"}, {"", "viewBox", "0 0 1 2"}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& a = root.attributes[i];
        EXPECT_EQ(a.ns, want[i].ns);
        EXPECT_EQ(a.local_name, want[i].name);
        // The range lies between the quotes and covers the raw source, so &amp; is still an entity
        // here and not a plain ampersand.
        EXPECT_EQ(text.substr(a.value_begin, a.value_end - a.value_begin), want[i].raw);
    }
}

TEST(Xml, RootWithoutNamespaceOrAttributes) {
    auto doc = xml::parse("<svg/>");
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->root.ns, "");
    EXPECT_EQ(doc->root.local_name, "svg");
    EXPECT_EQ(doc->root.offset, 0u);
    EXPECT_TRUE(doc->root.attributes.empty());
}

// The document itself is a node, so "<a/>" already counts 2. White space between elements counts
// as text: the last case is the document, a, b and two runs of white space, 5 in total.
TEST(Xml, NodeCount) {
    struct Case { const char* text; std::size_t nodes; };
    const Case cases[] = {
        {"<a/>", 2},
        {"<a>text</a>", 3},
        {"<a>one &amp; two<![CDATA[ three ]]></a>", 3},  // one text run
        {"<a>x<b/>y</a>", 5},
        {"<?pi data?><!--c--><a b='1' c='2'/>", 4},      // attributes do not count
        {"<a>\n  <b/>\n</a>", 5},
    };
    for (const auto& c : cases) {
        auto doc = xml::parse(c.text);
        ASSERT_TRUE(doc.ok()) << c.text << ": " << doc.error();
        EXPECT_EQ(doc->node_count, c.nodes) << c.text;
    }
}

TEST(Xml, NodeLimit) {
    std::string text = "<a>";
    for (int i = 0; i < 20; ++i) text += "<b/>";
    text += "</a>";
    // The limit is inclusive: exactly 22 nodes pass with a limit of 22 and fail with 21.
    EXPECT_TRUE(xml::parse(text, 22).ok());  // document, a and 20 b
    auto over = xml::parse(text, 21);
    ASSERT_FALSE(over.ok());
    // The message has to name the limit that was exceeded.
    EXPECT_NE(over.error().find("21"), std::string::npos) << over.error();
}

// The wording is Expat's, matched as a substring because the position is reported in the same
// message. The declaration case fails on its two leading spaces.
TEST(Xml, ParserMessages) {
    struct Case { std::string text; const char* message; };
    const Case cases[] = {
        {"", "no element found"},
        {"<svg", "unclosed token"},
        {"<x:svg/>", "unbound prefix"},
        {"  <?xml version=\"1.0\"?><a/>", "XML or text declaration not at start of entity"},
        {"<a></b>", "mismatched tag"},
        {"<a/><b/>", "junk after document element"},
    };
    for (const auto& c : cases) {
        auto doc = xml::parse(c.text);
        ASSERT_FALSE(doc.ok()) << c.text;
        EXPECT_NE(doc.error().find(c.message), std::string::npos) << c.text << " -> " << doc.error();
        EXPECT_NE(doc.error().find("line 1"), std::string::npos) << doc.error();
    }
}

TEST(Xml, EntityExpansionIsBounded) {
    // A billion-laughs document must fail fast instead of expanding.
    std::string text = "<!DOCTYPE a [<!ENTITY e0 \"lollollollollollollollollollol\">";
    // Each level refers ten times to the one below, so e9 would expand to ten to the ninth copies
    // of e0 from a text of well under a kilobyte.
    for (int i = 1; i < 10; ++i) {
        text += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) text += "&e" + std::to_string(i - 1) + ";";
        text += "\">";
    }
    text += "]><a>&e9;</a>";
    EXPECT_FALSE(xml::parse(text).ok());
}
