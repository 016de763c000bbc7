/*
 * Turns a finished image into a list of pasteboard entries and hands them over in a single write.
 * The bytes are first identified, then offered under their own type, followed by the name record,
 * a file reference and a PNG where the format calls for them. Any failure on the way returns
 * early, so the pasteboard keeps its former content until all entries are ready. The PNG encoder
 * also stands alone and adapts the decoder's pixel layouts to what the PNG writer takes.
 */
#include "image_clipboard/pasteboard_writer.h"

#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "engine/codec/decode.h"
#include "engine/codec/png_write.h"
#include "image_clipboard/copies_folder.h"
#include "image_clipboard/image_type.h"
#include "image_clipboard/pasteboard_types.h"

namespace quorvex::image_clipboard {

namespace fs = std::filesystem;

namespace {

bool has_png_rendition(std::string_view identifier) {
    return identifier == "org.webmproject.webp" || identifier == "com.quorvex.pnm" ||
           identifier == "public.svg-image" || identifier == "org.phoboslab.qoi";
}

// Each entry owns its data, so the bytes are copied once per written target; "com.quorvex.pnm" has
// two. An identifier missing from the table adds nothing and is no error.
void add_typed(std::vector<platform::PasteboardEntry>& out, std::string_view identifier, std::string bytes) {
    auto type = pasteboard_type(identifier);
    if (!type) return;
    for (auto target : type->written) out.push_back({std::string(target), bytes});
}

}  // namespace

Result<std::string> encode_png_bytes(const engine::PixelImage& source) {
    using engine::Layout;
    namespace png = engine::png;
    engine::PixelImage image;
    // The pointer spares a copy of the pixels when no conversion is needed. `image` must live as
    // long as `use`, which may point to it.
    const engine::PixelImage* use = &source;
    if (source.layout == Layout::RGB32F || source.layout == Layout::RGBA32F) {
        image = engine::to_rgba8(source);
        use = &image;
    }
    png::Image out;
    out.header.width = use->width;
    out.header.height = use->height;
    switch (use->layout) {
        case Layout::L8: case Layout::L16: out.header.color_type = png::ColorType::Grey; break;
        case Layout::LA8: case Layout::LA16: out.header.color_type = png::ColorType::GreyAlpha; break;
        case Layout::RGB8: case Layout::RGB16: out.header.color_type = png::ColorType::RGB; break;
        // Only the RGBA layouts get here with pixels to write as they are: float sources were
        // turned into RGBA8 above.
        default: out.header.color_type = png::ColorType::RGBA; break;
    }
    std::vector<std::uint8_t> swapped;
    const std::uint8_t* rows = use->data.data();
    if (engine::bytes_per_sample(use->layout) == 2) {
        out.header.bit_depth = 16;
        swapped = use->data;
        // PNG stores the high byte of a 16-bit sample first, so the sample 0x1234 held as 34 12
        // becomes 12 34. The swap works on a copy because the source is const.
        for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
        rows = swapped.data();
    }
    // `out` borrows the pixels, so `swapped` and `image` have to stay alive until encode_png
    // returns.
    out.rows = rows;
    out.stride = use->row_bytes();
    auto encoded = png::encode_png(out);
    if (!encoded) return err(encoded.error());
    return std::string(encoded->begin(), encoded->end());
}

std::string result_file_name(const fs::path& name) {
    const fs::path last = name.filename();
    // "dir/" has an empty last component and "a/.." ends in "..", so neither gives a name.
    if (last.empty() || last == "." || last == "..") return "";
    return text::from_bytes_lossy(last.native());
}

Result<void> write_result_to_pasteboard(platform::Pasteboard& board, const fs::path& name, engine::Bytes bytes) {
    auto type = image_type_for_bytes(bytes, name.filename().native());
    if (!type) return err(type.error());
    const std::string data(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    std::vector<platform::PasteboardEntry> entries;
    add_typed(entries, type->identifier, data);

    const std::string file_name = result_file_name(name);
    json::Value record = json::Value::object();
    record.set("name", file_name);
    entries.push_back({std::string(kResultRecordTarget), json::write(record)});

    // WebP results go without a file copy and therefore offer no file URL; their entries are the
    // image, the name record and the PNG.
    if (type->identifier != "org.webmproject.webp") {
        auto folder = new_copy_folder();
        if (!folder) return err(folder.error());
        const fs::path copy = *folder / file_name;
        QV_TRY(files::write_new(copy, data, 0600));
        auto url = result_file_url(copy);
        if (!url) return err(url.error());
        for (auto& e : file_url_entries(*url)) entries.push_back(std::move(e));
    }

    // None of these identifiers is "public.png", so the PNG target is never entered twice.
    if (has_png_rendition(type->identifier)) {
        auto decoded = engine::decode_image_bytes(bytes);
        if (!decoded) return err(decoded.error());
        auto png = encode_png_bytes(*decoded);
        if (!png) return err(png.error());
        add_typed(entries, "public.png", std::move(*png));
    }

    // The only step that touches the pasteboard.
    if (!board.available() || !board.write(std::move(entries))) return err(std::string(kWriteRefused));
    return {};
}

}  // namespace quorvex::image_clipboard
