// The process-wide font database for SVG text: one fontconfig configuration with the
// generic-family rules, made current for the SVG renderer's text layout.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _FcConfig;

namespace quorvex::platform {

struct FontFace {
    std::string family;
    std::string file;
    int index = 0;
    bool operator==(const FontFace&) const = default;
};

class SvgFontDatabase {
public:
    explicit SvgFontDatabase(_FcConfig* config) : config_(config) {}
    SvgFontDatabase(const SvgFontDatabase&) = delete;
    SvgFontDatabase& operator=(const SvgFontDatabase&) = delete;
    ~SvgFontDatabase();

    _FcConfig* config() const { return config_; }
    // The face chosen for a family name, after the substitution rules; nothing when the
    // database holds no font at all.
    std::optional<FontFace> match(const std::string& family) const;

private:
    _FcConfig* config_;
};

struct SvgFontSetup {
    std::vector<std::filesystem::path> folders;
    // Where fontconfig's scan caches are read and written, first writable one first; the
    // user's cache folder (XDG) is added when `user_cache` is set.
    std::vector<std::filesystem::path> cache_folders;
    bool user_cache = true;
};

// /usr/share/fonts, /usr/local/share/fonts, then HOME/.local/share/fonts and HOME/.fonts
// when HOME is set; the system's and the user's caches.
SvgFontSetup default_svg_font_setup();

// A database over the given folders; missing or unreadable folders are skipped.
std::shared_ptr<const SvgFontDatabase> build_svg_font_database(const SvgFontSetup& setup);

// The process's database: built on the first call (concurrent first callers wait) and
// made fontconfig's current configuration, then shared read-only.
std::shared_ptr<const SvgFontDatabase> svg_font_database();

// Test seam, before the first svg_font_database() only: the folders it scans and a hook
// run when it is built. Answers false once the database exists.
bool configure_svg_font_database(SvgFontSetup setup, std::function<void()> on_build);

}  // namespace quorvex::platform
