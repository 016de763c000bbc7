#include "mcp/catalogue.h"

#include <vector>

namespace quorvex::mcp {

using nlohmann::json;

const std::vector<std::string>& output_formats() {
    static const std::vector<std::string> formats = {
        "keep",          "image/webp",  "image/png",  "image/jpeg",   "image/avif",
        "image/jfif",    "image/gif",   "image/bmp",  "image/tiff",   "image/x-icon",
        "image/qoi",     "image/x-tga", "image/x-portable-pixmap",
        "image/x-portable-arbitrarymap", "image/svg+xml"};
    return formats;
}

json tool_entry(const std::string& name, const std::string& description, json properties,
                json required) {
    json schema = json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = std::move(required);
    schema["additionalProperties"] = false;
    json entry = json::object();
    entry["name"] = name;
    entry["description"] = description;
    entry["inputSchema"] = std::move(schema);
    return entry;
}

namespace {

json paths_property() {
    return json{{"type", "array"},
                {"items", json{{"type", "string"}}},
                {"minItems", 1},
                {"maxItems", 100}};
}

json scale_property() {
    return json{{"type", "number"},
                {"minimum", 0.1},
                {"maximum", 100},
                {"description",
                 "Output dimension percentage; SVG resizing changes canvas dimensions and may "
                 "barely change file bytes"}};
}

json format_property(bool with_keep) {
    json values = json::array();
    for (const auto& f : output_formats()) {
        if (!with_keep && f == "keep") continue;
        values.push_back(f);
    }
    return json{{"type", "string"}, {"enum", std::move(values)}};
}

json string_property() { return json{{"type", "string"}}; }

json described_string(const char* description) {
    return json{{"type", "string"}, {"description", description}};
}

}  // namespace

json tool_definitions() {
    json tools = json::array();

    tools.push_back(tool_entry(
        "quorvex_compress",
        "Compress or resize local images and animations. Writes a new file and never "
        "overwrites the source.",
        json{{"paths", paths_property()},
             {"quality",
              json{{"type", "integer"},
                   {"minimum", 1},
                   {"maximum", 100},
                   {"description",
                    "Bitmap encoding quality. For animated PNG, 100 keeps original colors; "
                    "lower values reduce color precision. Ignored when preserving SVG "
                    "vectors."}}},
             {"scale", scale_property()},
             {"format", format_property(true)},
             {"outputDirectory", string_property()},
             {"targetSizeKb",
              json{{"type", "integer"},
                   {"minimum", 0},
                   {"maximum", 102400},
                   {"description",
                    "Best-effort bitmap size target. APNG keeps all frames and honors an "
                    "explicit scale. SVG remains vector and does not use this target."}}}},
        json::array({"paths"})));

    tools.push_back(tool_entry(
        "quorvex_convert",
        "Convert local images to an explicit output format, even if larger. SVG input remains "
        "vector only for SVG output; raster-to-vector tracing is not supported. Animation "
        "conversion supports GIF/WebP without discarding frames.",
        json{{"paths", paths_property()},
             {"format", format_property(false)},
             {"quality",
              json{{"type", "integer"},
                   {"minimum", 1},
                   {"maximum", 100},
                   {"description",
                    "Bitmap encoding quality; ignored when preserving SVG vectors"}}},
             {"scale", scale_property()},
             {"outputDirectory", string_property()}},
        json::array({"paths", "format"})));

    tools.push_back(tool_entry(
        "quorvex_create_cover",
        "Build a transparent 3:2 PNG cover by centering and cropping a supplied local image, "
        "with optional rounded corners, border, and shadow. Reuses the supplied configuration "
        "values; no UI or network is needed.",
        json{{"imagePath", described_string("Absolute path to the source image")},
             {"presetPath",
              described_string("Optional velmora exported project JSON; its ui settings are "
                               "applied, with config overrides taking priority")},
             {"config",
              json{{"type", "object"},
                   {"description",
                    "Optional velmora-compatible config overrides: canvasW/canvasH, "
                    "innerSize, zoom, transparent, bgColor, bgPadding, "
                    "borderType/borderWidth/borderColor/borderRadius, "
                    "enableShadow/shadowColor/shadowBlur. Default 1200x800 transparent, "
                    "centered image."}}},
             {"outputPath", described_string("Optional absolute destination path for PNG output")}},
        json::array({"imagePath"})));

    tools.push_back(tool_entry(
        "quorvex_inspect",
        "Inspect a local image's dimensions, format, size and animation status without "
        "modifying it.",
        json{{"path", string_property()}}, json::array({"path"})));

    return tools;
}

}  // namespace quorvex::mcp
