/*
 * Validates an SVG, rewrites the root element's size when the settings ask for another one, and
 * passes the text to the optimiser. The parse serves only to check the document and supply byte
 * offsets; the changes are spliced into a copy of the original text, so the rest of the markup
 * reaches the optimiser as written. Every failure is returned as an error before any output is
 * built.
 */
#include "svg_input/svg_text.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/text.h"
#include "engine/compress/still.h"
#include "engine/pixels/resize.h"
#include "engine/svg/svg.h"
#include "engine/svg/xml.h"
#include "svg_input/optimise.h"

namespace quorvex::svg_input {
namespace {

// Replaces bytes [begin, end) of the whole text; begin == end makes it a pure insertion.
struct Edit {
    std::size_t begin, end;
    std::string text;
};

const engine::xml::Attribute* unprefixed(const engine::xml::Element& root, std::string_view name) {
    for (const auto& a : root.attributes)
        if (a.ns.empty() && a.local_name == name) return &a;
    return nullptr;
}

// Offset just after the root element's name, or nullopt when the text ends first.
std::optional<std::size_t> root_name_end(std::string_view text, std::size_t lt) {
    // Starts on the "<" itself, which is no stop character, so a prefixed name is passed over
    // whole. "<svg/>" at offset 0 gives 4, the place where new attributes can go.
    std::size_t i = lt;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '/' || c == '>' || engine::xml::white_space_at(text.substr(i)) > 0) return i;
        const std::size_t n = text::utf8_sequence_length(text.substr(i));
        i += n ? n : 1;
    }
    return std::nullopt;
}

}  // namespace

Result<engine::CompressOutput> compress_svg_text(engine::ByteBuffer bytes, const engine::WatcherSettings& s) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!text::is_valid_utf8(text)) return err("SVG 必须使用 UTF-8 编码");
    // Parsed as is_svg parses it; offsets below are mapped back onto the whole text.
    const std::size_t lead = engine::xml::leading_bom_and_space(text);
    auto doc = engine::xml::parse(text.substr(lead));
    if (!doc.ok()) return err("SVG 无效：" + doc.error());
    const engine::xml::Element& root = doc->root;
    if (root.local_name != "svg") return err("文件不是 SVG");

    auto size = engine::svg_size(bytes);
    if (!size.ok()) return err(size.error());
    const std::uint32_t w = size->width, h = size->height;
    const auto [tw, th] = engine::resize_target(w, h, engine::resize_fields(s));
    const bool unchanged = tw == w && th == h;

    std::string edited(text);
    if (!unchanged) {
        std::vector<Edit> edits;
        std::string insertion;
        for (const auto& [name, value] : {std::pair{"width", tw}, std::pair{"height", th}}) {
            // Parser offsets count from after the leading bytes, hence `lead +`. Only the value is
            // replaced, so the existing quotes stay.
            if (const auto* a = unprefixed(root, name))
                edits.push_back({lead + a->value_begin, lead + a->value_end, std::to_string(value)});
            else
                insertion += std::string(" ") + name + "=\"" + std::to_string(value) + "\"";
        }
        // Without a viewBox a new width and height would crop the drawing or leave space around
        // it, so the old size becomes one. Going from 200x100 to 100x50 adds viewBox="0 0 200
        // 100".
        if (!unprefixed(root, "viewBox"))
            insertion += " viewBox=\"0 0 " + std::to_string(w) + " " + std::to_string(h) + "\"";
        const auto at = root_name_end(text, lead + root.offset);
        if (!at) return err("SVG 根元素无效");
        edits.push_back({*at, *at, std::move(insertion)});
        // Applied from the back to the front, so a replacement of another length never shifts the
        // offsets of the edits still to come.
        std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
        for (const Edit& e : edits) edited.replace(e.begin, e.end - e.begin, e.text);
    }

    auto optimised = optimise_svg(edited, svg_job_list(s.stripMetadata));
    if (!optimised.ok()) return err(optimised.error());
    // Only an SVG that kept its size may fall back to its input bytes, and a tie does so too. A
    // resized one is returned even when it grew.
    if (unchanged && s.preventLarger && optimised->size() >= bytes.size())
        return engine::CompressOutput{std::move(bytes), "svg"};
    return engine::CompressOutput{engine::ByteBuffer(optimised->begin(), optimised->end()), "svg"};
}

}  // namespace quorvex::svg_input
