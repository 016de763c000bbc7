/*
 * Builds the tool list as JSON values. tool_entry gives each tool the same outer shape, the small
 * property helpers supply the schema parts that tools share, and tool_definitions puts them
 * together in a fixed order. The format list lives in one place, output_formats, so the schemas
 * and the code that checks `format` draw on the same names. The schema limits are what a client is
 * told; building them here enforces nothing.
 */
#include "mcp/catalogue.h"

#include <vector>

namespace quorvex::mcp {

using json::Object;
using json::Value;

// A function-local static: built on the first call, with thread-safe initialisation, and valid by
// reference for the rest of the program. A format added here shows up in the schemas of both
// compress and convert.
const std::vector<std::string>& output_formats() {
    static const std::vector<std::string> formats = {
        "keep",          "image/webp",  "image/png",  "image/jpeg",   "image/avif",
        "image/jfif",    "image/gif",   "image/bmp",  "image/tiff",   "image/x-icon",
        "image/qoi",     "image/x-tga", "image/x-portable-pixmap",
        "image/x-portable-arbitrarymap", "image/svg+xml"};
    return formats;
}

// `additionalProperties` is false for every tool, so a schema-checking client refuses a misspelt
// argument name instead of dropping it. A new argument therefore has to be listed in `properties`
// as well.
Value tool_entry(const std::string& name, const std::string& description, Value properties,
                 Value required, Value annotations) {
    return Object{{"annotations", std::move(annotations)},
                  {"name", name},
                  {"description", description},
                  {"inputSchema", Object{{"type", "object"},
                                         {"properties", std::move(properties)},
                                         {"required", std::move(required)},
                                         {"additionalProperties", false}}}};
}

namespace {

// A batch holds 1 to 100 paths; an empty array does not satisfy the schema.
Value paths_property() {
    return Object{{"type", "array"},
                {"items", Object{{"type", "string"}}},
                {"minItems", 1},
                {"maxItems", 100}};
}

// A percentage of the dimensions, not a factor: 50 means half the width and half the height. The
// maximum of 100 leaves no room for enlarging.
Value scale_property() {
    return Object{{"type", "number"},
                {"minimum", 0.1},
                {"maximum", 100},
                {"description",
                 "Output dimension percentage; SVG resizing changes canvas dimensions and may "
                 "barely change file bytes"}};
}

// The enum has 15 values with "keep" and 14 without it. Filtering the shared list keeps the two
// variants from drifting apart.
Value format_property(bool with_keep) {
    json::Array values;
    for (const auto& f : output_formats()) {
        if (!with_keep && f == "keep") continue;
        values.emplace_back(f);
    }
    return Object{{"type", "string"}, {"enum", std::move(values)}};
}

Value string_property() { return Object{{"type", "string"}}; }

// Reads local files only and changes nothing.
Value reading_hints() { return Object{{"readOnlyHint", true}, {"openWorldHint", false}}; }

// Adds new files beside (or away from) the sources and never replaces one; a repeated call
// adds another copy, so it is not idempotent.
Value adding_hints() {
    // All four hints are spelled out, since in MCP a tool without destructiveHint is taken to be
    // possibly destructive.
    return Object{{"readOnlyHint", false},
                  {"destructiveHint", false},
                  {"idempotentHint", false},
                  {"openWorldHint", false}};
}

// For strings whose meaning the property name alone does not give, such as a path that must be
// absolute.
Value described_string(const char* description) {
    return Object{{"type", "string"}, {"description", description}};
}

}  // namespace

Value tool_definitions() {
    json::Array tools;

    // Only `paths` is required. Its format list includes "keep", and `targetSizeKb` admits 0 while
    // `quality` starts at 1.
    tools.push_back(tool_entry(
        "quorvex_compress",
        "Compress or resize local images and animations. Writes a new file and never "
        "overwrites the source.",
        Object{{"paths", paths_property()},
             {"quality",
              Object{{"type", "integer"},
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
              Object{{"type", "integer"},
                   {"minimum", 0},
                   {"maximum", 102400},
                   {"description",
                    "Best-effort bitmap size target. APNG keeps all frames and honors an "
                    "explicit scale. SVG remains vector and does not use this target."}}}},
        json::Array{"paths"}, adding_hints()));

    // `format` is required here and its list has no "keep", so the caller has to name the target
    // format.
    tools.push_back(tool_entry(
        "quorvex_convert",
        "Convert local images to an explicit output format, even if larger. SVG input remains "
        "vector only for SVG output; raster-to-vector tracing is not supported. Animation "
        "conversion supports GIF/WebP without discarding frames.",
        Object{{"paths", paths_property()},
             {"format", format_property(false)},
             {"quality",
              Object{{"type", "integer"},
                   {"minimum", 1},
                   {"maximum", 100},
                   {"description",
                    "Bitmap encoding quality; ignored when preserving SVG vectors"}}},
             {"scale", scale_property()},
             {"outputDirectory", string_property()}},
        json::Array{"paths", "format"}, adding_hints()));

    // `config` is declared as an open object: its keys appear in the description alone, so the
    // schema does not check them, whereas an unknown key at the top level is refused. Their types
    // and ranges are handled where render_cover reads them.
    tools.push_back(tool_entry(
        "quorvex_create_cover",
        "Build a transparent 3:2 PNG cover by centering and cropping a supplied local image, "
        "with optional rounded corners, border, and shadow. Reuses the supplied configuration "
        "values; no UI or network is needed.",
        Object{{"imagePath", described_string("Absolute path to the source image")},
             {"presetPath",
              described_string("Optional velmora exported project JSON; its ui settings are "
                               "applied, with config overrides taking priority")},
             {"config",
              Object{{"type", "object"},
                   {"description",
                    "Optional velmora-compatible config overrides: canvasW/canvasH, "
                    "innerSize, zoom, transparent, bgColor, bgPadding, "
                    "borderType/borderWidth/borderColor/borderRadius, "
                    "enableShadow/shadowColor/shadowBlur. Default 1200x800 transparent, "
                    "centered image."}}},
             {"outputPath", described_string("Optional absolute destination path for PNG output")}},
        json::Array{"imagePath"}, adding_hints()));

    // Takes a single `path`, not the `paths` array of compress and convert, and is the one tool
    // marked read-only.
    tools.push_back(tool_entry(
        "quorvex_inspect",
        "Inspect a local image's dimensions, format, size and animation status without "
        "modifying it.",
        Object{{"path", string_property()}}, json::Array{"path"}, reading_hints()));

    return Value(std::move(tools));
}

}  // namespace quorvex::mcp
