/*
 * Shrinks an SVG by cutting byte ranges out of its source, so what is kept stays exactly as it was
 * written. optimise_svg reads the job list and runs expat over the text; the handlers share one
 * State through the parser's user data and only record ranges there. The doctype and the white
 * space around the root are added after the parse, as they depend on the whole document. Recorded
 * ranges may nest and come in any order; apply_cuts sorts and merges them while building the
 * result.
 */
#include "svg_input/optimise.h"

#include <expat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "engine/svg/xml.h"

namespace quorvex::svg_input {
namespace {

// expat joins a namespace URI and a local name with this character, which XML 1.0 does not allow
// in a document, so the first one found is the separator.
constexpr char kNsSep = '\x01';
constexpr std::string_view kXmlSpace = "http://www.w3.org/XML/1998/namespace\x01space";

struct Jobs {
    bool doctype = false;
    bool xml_decl = false;
    bool comments = false;
    bool metadata = false;
};

// A job that is not named stays off. An unknown name or a value of another type fails the whole
// list before any parsing starts.
Result<Jobs> read_jobs(const json::Value& v) {
    if (!v.is_object()) return err("SVG optimiser: the job list must be an object");
    Jobs j;
    for (const json::Member& m : v.as_object()) {
        bool on;
        if (m.value.is_bool())
            on = m.value.as_bool();
        else if (m.value.is_object())
            on = true;  // a job with options; only the defaults exist
        else
            return err("SVG optimiser: job " + m.key + " must be true, false or an options object");
        if (m.key == "removeDoctype")
            j.doctype = on;
        else if (m.key == "removeXMLProcInst")
            j.xml_decl = on;
        else if (m.key == "removeComments")
            j.comments = on;
        else if (m.key == "removeMetadata")
            j.metadata = on;
        else
            return err("SVG optimiser: unknown job " + m.key);
    }
    return j;
}

struct Range {
    std::size_t begin, end;
};

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool all_xml_space(std::string_view s) { return std::all_of(s.begin(), s.end(), xml_space); }

// A name in no namespace carries no separator and is returned whole.
std::string_view local_name(std::string_view name) {
    const auto sep = name.find(kNsSep);
    return sep == std::string_view::npos ? name : name.substr(sep + 1);
}

// Elements whose white space is content.
bool keeps_space(std::string_view local) {
    // Only local names are compared, so a "title" of any namespace keeps its white space.
    for (std::string_view n : {"text", "tspan", "textPath", "style", "script", "title", "desc"})
        if (local == n) return true;
    return false;
}

// One entry of the open-element stack. A child starts from a copy of its parent's entry, which is
// how both flags are inherited.
struct Element {
    bool preserve;     // xml:space="preserve" in effect
    bool keep_space;   // inside an element whose white space is content
};

struct State {
    XML_Parser parser = nullptr;
    std::string_view text;
    Jobs jobs;
    std::size_t limit = engine::xml::kNodeLimit;
    std::size_t nodes = 1;
    bool over_limit = false;

    std::vector<Range> cuts;
    std::vector<Range> outside;  // prolog and epilog nodes
    bool in_doctype = false;
    std::optional<Range> doctype;
    bool doctype_needed = false;
    bool root_seen = false;
    std::size_t root_begin = 0, root_end = 0;
    std::vector<Element> stack;
    std::optional<Range> metadata;  // begin of the outermost open metadata element
    std::size_t metadata_depth = 0;
    bool in_cdata = false;
    // Neighbouring pieces of character data joined into one source range; flush() closes it at the
    // next markup.
    std::optional<Range> run;  // the open text run
    bool run_keep = false;

    // The source range of the event being handled, as byte offsets into the text. It has meaning
    // only inside a handler; expat's negative "unknown" values become 0.
    Range event() const {
        const auto i = XML_GetCurrentByteIndex(parser);
        const auto n = XML_GetCurrentByteCount(parser);
        const std::size_t b = i < 0 ? 0 : static_cast<std::size_t>(i);
        return {b, b + static_cast<std::size_t>(n < 0 ? 0 : n)};
    }
    // Inside an internal entity's replacement the parser reports the reference, not markup.
    bool literal(Range r, std::string_view starts) const {
        // A range that starts with "&" is an entity reference, and cutting it for one node of its
        // replacement would lose the rest. The bounds are checked first, so substr cannot throw.
        return r.end <= text.size() && r.end > r.begin && text.substr(r.begin).starts_with(starts);
    }
    void count() {
        if (++nodes > limit) {
            over_limit = true;
            // This makes XML_Parse return an error; over_limit lets optimise_svg tell it from a
            // syntax error.
            XML_StopParser(parser, XML_FALSE);
        }
    }
    void flush() {
        // The source is tested, not the parsed characters: "&#10;" means a line break but is not
        // white space here, so it stays. A run with any other character is kept whole, its spaces
        // included.
        if (run && !run_keep && run->end <= text.size() && all_xml_space(text.substr(run->begin, run->end - run->begin)))
            cuts.push_back(*run);
        run.reset();
    }
    void misc(Range r) {
        // Nodes inside the doctype are left out because the doctype's own range covers them.
        if (stack.empty() && !in_doctype) outside.push_back(r);
    }
};

State& st(void* p) { return *static_cast<State*>(p); }

void on_xml_decl(void* p, const XML_Char*, const XML_Char*, int) {
    State& s = st(p);
    const Range r = s.event();
    s.outside.push_back(r);
    if (s.jobs.xml_decl) s.cuts.push_back(r);
}

void on_pi(void* p, const XML_Char*, const XML_Char*) {
    State& s = st(p);
    s.flush();
    s.count();
    s.misc(s.event());
}

void on_comment(void* p, const XML_Char* data) {
    State& s = st(p);
    s.flush();
    s.count();
    const Range r = s.event();
    s.misc(r);
    // Comments that begin with "!" are kept. An empty comment is fine here, as its data is just
    // the terminating zero.
    if (s.jobs.comments && data[0] != '!' && s.literal(r, "<!--")) s.cuts.push_back(r);
}

void on_start_doctype(void* p, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    State& s = st(p);
    // The parser reports the doctype late (after its name and external id); it starts at
    // the first non-space after the last node before it.
    std::size_t at = 0;
    // After a 21-byte XML declaration and one line break, the search starts at 21 and the doctype
    // begins at 22.
    for (const Range& r : s.outside) at = std::max(at, r.end);
    while (at < s.text.size() && xml_space(s.text[at])) ++at;
    s.doctype = Range{at, at};
    s.in_doctype = true;
}

void on_end_doctype(void* p) {
    State& s = st(p);
    s.in_doctype = false;
    if (!s.doctype) return;
    s.doctype->end = s.event().end;
    s.outside.push_back(*s.doctype);
}

void on_entity_decl(void* p, const XML_Char*, int parameter, const XML_Char*, int, const XML_Char*,
                    const XML_Char*, const XML_Char*, const XML_Char*) {
    // A general entity may be referenced in the content, which would no longer parse without its
    // declaration, so even an unused one keeps the doctype. Parameter entities work only within
    // the DTD.
    if (!parameter) st(p).doctype_needed = true;
}

void on_skipped_entity(void* p, const XML_Char*, int parameter) {
    if (!parameter) st(p).doctype_needed = true;
}

void on_start(void* p, const XML_Char* name, const XML_Char** atts) {
    State& s = st(p);
    s.flush();
    s.count();
    const Range r = s.event();
    if (!s.root_seen) {
        s.root_seen = true;
        s.root_begin = r.begin;
    }
    // xml:space with any value but "preserve" ends an inherited preserve, while keep_space, once
    // set, holds for the whole subtree.
    Element e = s.stack.empty() ? Element{false, false} : s.stack.back();
    const std::string_view local = local_name(name);
    if (keeps_space(local)) e.keep_space = true;
    for (const XML_Char** a = atts; a[0]; a += 2) {
        if (std::string_view(a[0]) == kXmlSpace) e.preserve = std::string_view(a[1]) == "preserve";
    }
    s.stack.push_back(e);
    // Only the outermost metadata element is tracked. Its depth is taken after the push, so on_end
    // must compare before it pops.
    if (s.jobs.metadata && !s.metadata && local == "metadata" && s.literal(r, "<")) {
        s.metadata = Range{r.begin, r.begin};
        s.metadata_depth = s.stack.size();
    }
}

void on_end(void* p, const XML_Char*) {
    State& s = st(p);
    s.flush();
    const Range r = s.event();
    if (s.metadata && s.stack.size() == s.metadata_depth) {
        // Cuts already recorded inside the element lie within this range and are absorbed by
        // apply_cuts.
        s.cuts.push_back({s.metadata->begin, r.end});
        s.metadata.reset();
    }
    s.stack.pop_back();
    if (s.stack.empty()) s.root_end = r.end;
}

void on_text(void* p, const XML_Char*, int) {
    State& s = st(p);
    // CDATA never joins a run, so white space written in it is not cut. Space outside the root is
    // handled after the parse.
    if (s.in_cdata || s.stack.empty()) return;
    const Range r = s.event();
    // expat may deliver one text in several calls, for example at line breaks and references;
    // together they count as one node and are judged as one range.
    if (!s.run) {
        s.count();
        s.run = r;
        s.run_keep = s.stack.back().keep_space || s.stack.back().preserve;
    }
    s.run->end = std::max(s.run->end, r.end);
}

void on_start_cdata(void* p) {
    State& s = st(p);
    // The run must end here, or text after the section would stretch its range across the CDATA
    // markup.
    s.flush();
    s.in_cdata = true;
}

void on_end_cdata(void* p) { st(p).in_cdata = false; }

struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

// Sorted, merged removals applied to the text.
std::string apply_cuts(std::string_view text, std::vector<Range> cuts) {
    // Sorting by begin is enough, as "at" never moves back: after {5, 20}, a nested {8, 12}
    // appends nothing and leaves "at" at 20.
    std::sort(cuts.begin(), cuts.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (const Range& c : cuts) {
        if (c.begin > at) out.append(text.substr(at, c.begin - at));
        at = std::max(at, std::min(c.end, text.size()));
    }
    if (at < text.size()) out.append(text.substr(at));
    return out;
}

}  // namespace

json::Value svg_job_list(bool strip_metadata) {
    json::Value jobs = json::Value::object();
    jobs.set("removeDoctype", true);
    jobs.set("removeXMLProcInst", true);
    // read_jobs takes an options object, even an empty one, as on.
    jobs.set("removeComments", json::Value::object());
    jobs.set("removeMetadata", strip_metadata);
    return jobs;
}

Result<std::string> optimise_svg(std::string_view whole, const json::Value& job_list) {
    auto jobs = read_jobs(job_list);
    if (!jobs.ok()) return err(jobs.error());
    // expat refuses an XML declaration after white space or a second byte-order mark.
    const std::string_view text = whole.substr(engine::xml::leading_bom_and_space(whole));

    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS(nullptr, kNsSep));
    if (!parser) return err("out of memory");
    // State holds a view of the caller's text, and the parser keeps a pointer to State, so both
    // must last until parsing ends.
    State s;
    s.parser = parser.get();
    s.text = text;
    s.jobs = *jobs;
    XML_Parser x = parser.get();
    XML_SetUserData(x, &s);
    XML_SetXmlDeclHandler(x, on_xml_decl);
    XML_SetProcessingInstructionHandler(x, on_pi);
    XML_SetCommentHandler(x, on_comment);
    XML_SetDoctypeDeclHandler(x, on_start_doctype, on_end_doctype);
    XML_SetEntityDeclHandler(x, on_entity_decl);
    XML_SetSkippedEntityHandler(x, on_skipped_entity);
    XML_SetElementHandler(x, on_start, on_end);
    XML_SetCharacterDataHandler(x, on_text);
    XML_SetCdataSectionHandler(x, on_start_cdata, on_end_cdata);

    constexpr std::size_t kPiece = std::size_t{1} << 30;  // expat takes int lengths
    std::size_t pos = 0;
    // The body runs once even for empty text, so that expat gets its final call and reports the
    // missing root.
    do {
        const std::size_t n = std::min(kPiece, text.size() - pos);
        const bool last = pos + n == text.size();
        if (XML_Parse(x, text.data() + pos, static_cast<int>(n), last) != XML_STATUS_OK) {
            // Tested first, because expat's own message would only say that parsing was aborted.
            if (s.over_limit) return err("the document has more than " + std::to_string(s.limit) + " nodes");
            return err(std::string(XML_ErrorString(XML_GetErrorCode(x))) + " at line " +
                       std::to_string(XML_GetCurrentLineNumber(x)) + ", column " +
                       std::to_string(XML_GetCurrentColumnNumber(x) + 1));
        }
        pos += n;
    } while (pos < text.size());

    // Decided only now, as an entity skipped in the content can still set doctype_needed.
    if (s.jobs.doctype && s.doctype && !s.doctype_needed) s.cuts.push_back(*s.doctype);
    // Between the nodes outside the root there is only white space.
    std::vector<Range> around = s.outside;
    // The root joins the list as a single range, so white space inside it is left to the text
    // runs.
    around.push_back({s.root_begin, s.root_end});
    std::sort(around.begin(), around.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    std::size_t at = 0;
    for (const Range& r : around) {
        // With nodes at {0, 21} and {22, 90}, the gap {21, 22} is cut. Nodes that are themselves
        // cut still bound the gaps, so no white space stays behind.
        if (r.begin > at && all_xml_space(text.substr(at, r.begin - at))) s.cuts.push_back({at, r.begin});
        at = std::max(at, r.end);
    }
    if (at < text.size() && all_xml_space(text.substr(at))) s.cuts.push_back({at, text.size()});
    return apply_cuts(text, std::move(s.cuts));
}

}  // namespace quorvex::svg_input
