/*
 * Runs expat over a whole text and keeps only the root element, the byte ranges of its attribute
 * values and a count of nodes. parse hands one ParseState to the callbacks as user data; they
 * raise the count, and the first start tag fills in the root. expat reports attribute names and
 * values but not where the values stand, so the root's tag is scanned a second time in the raw
 * text and the two lists are paired by index. The white-space helpers work apart from expat and
 * decode UTF-8 by hand.
 */
#include "engine/svg/xml.h"

#include <expat.h>

#include <climits>
#include <cstdint>
#include <memory>

namespace quorvex::engine::xml {
namespace {

// Separates the namespace URI from the local name in expat's names; it cannot occur in a
// well-formed document.
constexpr char kNsSep = '\x01';

// Decodes the code point at the start of valid UTF-8 text; answers its length.
std::size_t decode(std::string_view s, char32_t& cp) {
    // The text must not be empty, since its first byte is read unchecked.
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) { cp = b0; return 1; }
    const int n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    // A sequence cut off by the end of the text answers U+FFFD with length 1, so a caller can't
    // step past the end.
    if (s.size() < static_cast<std::size_t>(n)) { cp = 0xFFFD; return 1; }
    // The shift leaves the payload bits of the lead byte. E2 80 83 has n = 3: 0xE2 & 0x0F = 2,
    // then two rounds of six bits give 0x80 and 0x2003.
    cp = b0 & (0x7F >> n);
    for (int i = 1; i < n; ++i) cp = cp << 6 | (static_cast<unsigned char>(s[i]) & 0x3F);
    return static_cast<std::size_t>(n);
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// expat joins URI and local name as "uri\x01name", and gives the bare name when there is no
// namespace; ns is then cleared, so no older value stays behind.
void split_name(const char* name, std::string& ns, std::string& local) {
    std::string_view n(name);
    const auto sep = n.find(kNsSep);
    if (sep == std::string_view::npos) {
        ns.clear();
        local.assign(n);
    } else {
        ns.assign(n.substr(0, sep));
        local.assign(n.substr(sep + 1));
    }
}

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// qname is a view into the parsed text and must not outlive it.
struct RawAttribute {
    std::string_view qname;
    std::size_t value_begin, value_end;
};

// The attributes of a start tag the parser has already accepted, with the byte ranges of
// their values; `base` is the tag's offset in the whole text.
std::vector<RawAttribute> scan_start_tag(std::string_view tag, std::size_t base) {
    std::vector<RawAttribute> out;
    // Starts at 1 to step over the "<"; the loop below then skips the element name.
    std::size_t i = 1;
    while (i < tag.size() && !xml_space(tag[i]) && tag[i] != '/' && tag[i] != '>') ++i;
    for (;;) {
        while (i < tag.size() && xml_space(tag[i])) ++i;
        if (i >= tag.size() || tag[i] == '/' || tag[i] == '>') break;
        const std::size_t name_begin = i;
        while (i < tag.size() && !xml_space(tag[i]) && tag[i] != '=') ++i;
        const std::string_view qname = tag.substr(name_begin, i - name_begin);
        while (i < tag.size() && (xml_space(tag[i]) || tag[i] == '=')) ++i;
        if (i >= tag.size()) break;
        // Only the same quote character ends the value, so a ">", a "/" or the other kind of quote
        // inside it is passed over.
        const char quote = tag[i++];
        const std::size_t value_begin = i;
        while (i < tag.size() && tag[i] != quote) ++i;
        // Offsets count from the start of the whole text and leave the quotes out: in <svg id="a">
        // at base 10 the value is the range 19 to 20.
        out.push_back({qname, base + value_begin, base + i});
        ++i;
    }
    return out;
}

struct ParseState {
    XML_Parser parser = nullptr;
    std::string_view text;
    std::size_t limit = 0;
    std::size_t nodes = 1;  // the document node
    bool in_text = false;
    bool have_root = false;
    bool over_limit = false;
    Element root;

    // The limit is inclusive: with a limit of 3 the third node passes and the fourth stops the
    // parser. XML_FALSE makes the stop final, XML_Parse then fails, and over_limit tells parse
    // why.
    void count() {
        if (++nodes > limit) {
            over_limit = true;
            XML_StopParser(parser, XML_FALSE);
        }
    }
};

void on_start(void* data, const XML_Char* name, const XML_Char** atts) {
    auto* st = static_cast<ParseState*>(data);
    st->in_text = false;
    st->count();
    // Later elements are counted above but not recorded. The over_limit test also keeps a root
    // that broke the limit from being filled in.
    if (st->have_root || st->over_limit) return;
    st->have_root = true;
    Element& root = st->root;
    split_name(name, root.ns, root.local_name);
    const auto index = XML_GetCurrentByteIndex(st->parser);
    const auto length = XML_GetCurrentByteCount(st->parser);
    // Without a usable position the root keeps its name but has no attributes.
    if (index < 0 || length <= 0) return;
    root.offset = static_cast<std::size_t>(index);
    std::vector<RawAttribute> raw =
        scan_start_tag(st->text.substr(root.offset, static_cast<std::size_t>(length)), root.offset);
    // Namespace declarations stand in the raw tag but not in expat's list. Left in, <svg xmlns="u"
    // width="5"> would pair width with the bytes of the xmlns value.
    std::erase_if(raw, [](const RawAttribute& a) {
        return a.qname == "xmlns" || a.qname.starts_with("xmlns:");
    });
    // expat keeps the specified attributes in document order, namespace declarations removed.
    const int specified = XML_GetSpecifiedAttributeCount(st->parser) / 2;
    // atts alternates names and values, so name i is at 2 * i. Attributes defaulted by a DTD come
    // after the specified ones and have no bytes in the tag, so the loop stops before them.
    for (int i = 0; i < specified && static_cast<std::size_t>(i) < raw.size(); ++i) {
        Attribute a;
        split_name(atts[2 * i], a.ns, a.local_name);
        a.value_begin = raw[static_cast<std::size_t>(i)].value_begin;
        a.value_end = raw[static_cast<std::size_t>(i)].value_end;
        root.attributes.push_back(std::move(a));
    }
}

// An end tag closes a text run too: <a>x<b/>y</a> counts the document, a, x, b and y, five nodes.
void on_end(void* data, const XML_Char*) { static_cast<ParseState*>(data)->in_text = false; }

void on_text(void* data, const XML_Char*, int) {
    auto* st = static_cast<ParseState*>(data);
    if (st->in_text) return;  // expat splits one text run into several calls
    st->in_text = true;
    st->count();
}

// A comment splits the text around it into two runs, so text, comment, text makes three nodes.
void on_comment(void* data, const XML_Char*) {
    auto* st = static_cast<ParseState*>(data);
    st->in_text = false;
    st->count();
}

void on_pi(void* data, const XML_Char*, const XML_Char*) {
    auto* st = static_cast<ParseState*>(data);
    st->in_text = false;
    st->count();
}

struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace

// The order is fixed: byte-order marks first, then white space. U+FEFF is not white space here, so
// one that follows a space ends the count. EF BB BF 20 3C gives 4.
std::size_t leading_bom_and_space(std::string_view text) {
    std::size_t i = 0;
    char32_t cp = 0;
    while (i < text.size()) {
        const std::size_t len = decode(text.substr(i), cp);
        if (cp != 0xFEFF) break;
        i += len;
    }
    while (i < text.size()) {
        const std::size_t len = decode(text.substr(i), cp);
        if (!is_white_space(cp)) break;
        i += len;
    }
    return i;
}

std::size_t white_space_at(std::string_view text) {
    // decode reads the first byte unconditionally, so empty text must leave here.
    if (text.empty()) return 0;
    char32_t cp = 0;
    const std::size_t len = decode(text, cp);
    return is_white_space(cp) ? len : 0;
}

Result<Document> parse(std::string_view text, std::size_t node_limit) {
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS(nullptr, kNsSep));
    if (!parser) return err("out of memory");
    ParseState st;
    st.parser = parser.get();
    st.text = text;
    st.limit = node_limit;
    // expat keeps this pointer and passes it to the callbacks, so st has to stay in place until
    // the last XML_Parse call returns.
    XML_SetUserData(parser.get(), &st);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    XML_SetCommentHandler(parser.get(), on_comment);
    XML_SetProcessingInstructionHandler(parser.get(), on_pi);

    // expat takes int lengths; feed larger documents in pieces.
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    std::size_t pos = 0;
    // The body runs at least once, so empty text also reaches expat as a final piece and fails
    // there for want of a root element. A text of exactly one chunk is sent once, already marked
    // as last.
    do {
        const std::size_t n = std::min(kChunk, text.size() - pos);
        const bool last = pos + n == text.size();
        if (XML_Parse(parser.get(), text.data() + pos, static_cast<int>(n), last) != XML_STATUS_OK) {
            // Tested first, because after a stop expat's own code only says that parsing was
            // aborted.
            if (st.over_limit) return err("the document has more than " + std::to_string(node_limit) + " nodes");
            // expat counts lines from 1 but columns from 0, hence the + 1 on the column alone.
            const XML_Error code = XML_GetErrorCode(parser.get());
            return err(std::string(XML_ErrorString(code)) + " at line " +
                       std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", column " +
                       std::to_string(XML_GetCurrentColumnNumber(parser.get()) + 1));
        }
        pos += n;
    } while (pos < text.size());

    Document doc;
    doc.root = std::move(st.root);
    doc.node_count = st.nodes;
    return doc;
}

}  // namespace quorvex::engine::xml
