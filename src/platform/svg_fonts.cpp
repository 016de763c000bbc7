/*
 * Builds a separate fontconfig configuration from generated rules and a list of font folders, and
 * resolves family names to font files with it. svg_font_database() does this once for the process:
 * it takes the setup left by configure_svg_font_database(), or the default one, builds, makes the
 * result current, runs the hook and keeps the database in the shared Global. A custom setup must
 * therefore be stored before that first call. build_svg_font_database() can also be called
 * directly and leaves the current configuration alone.
 */
#include "platform/svg_fonts.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <mutex>

namespace quorvex::platform {
namespace {

// Each row feeds two rules in rules_xml: `generic` prefers `name`, and `name` accepts the
// substitutes.
struct GenericFamily {
    const char* generic;
    const char* name;
    std::vector<const char*> substitutes;  // installed stand-ins for `name`, best first
};

const std::vector<GenericFamily>& generic_families() {
    static const std::vector<GenericFamily> families = {
        {"serif", "Times New Roman",
         {"Liberation Serif", "Tinos", "Nimbus Roman", "Nimbus Roman No9 L", "DejaVu Serif", "FreeSerif"}},
        {"sans-serif", "Arial",
         {"Liberation Sans", "Arimo", "Nimbus Sans", "Nimbus Sans L", "DejaVu Sans", "FreeSans"}},
        {"cursive", "Comic Sans MS", {"Comic Neue", "Comic Relief", "Z003", "URW Chancery L", "DejaVu Sans"}},
        {"fantasy", "Papyrus", {"Z003", "URW Chancery L", "DejaVu Serif"}},
        {"monospace", "Courier New",
         {"Liberation Mono", "Cousine", "Nimbus Mono PS", "Nimbus Mono L", "DejaVu Sans Mono", "FreeMono"}},
    };
    return families;
}

// Rules run in order over each request: a family nothing matches falls back to the
// document default, each generic name asks for its named family first, and each named
// family accepts its installed substitutes (the named fonts are rarely installed here).
std::string escaped(const std::string& s) {
    // Enough for element text, which is where the folder paths go; an attribute value would need
    // its quotes escaped too. The family names of the table are inserted without this step, so
    // they must not contain these characters.
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string rules_xml(const SvgFontSetup& setup) {
    std::string x = "<?xml version=\"1.0\"?>\n<fontconfig>\n";
    for (const auto& dir : setup.cache_folders) x += "<cachedir>" + escaped(dir.string()) + "</cachedir>\n";
    if (setup.user_cache) x += "<cachedir prefix=\"xdg\">fontconfig</cachedir>\n";
    // Has to come before the alias rules, because later rules see the families that earlier ones
    // added. An unknown "Foo" becomes Foo, Times New Roman here, and the last loop then adds
    // Liberation Serif, Tinos and the rest behind Times New Roman.
    x += "<match target=\"pattern\"><edit name=\"family\" mode=\"append_last\">"
         "<string>Times New Roman</string></edit></match>\n";
    for (const auto& g : generic_families()) {
        x += "<alias binding=\"same\"><family>" + std::string(g.generic) + "</family><prefer><family>" +
             g.name + "</family></prefer></alias>\n";
    }
    // Runs after the generic names are resolved, so that a generic request reaches the substitutes
    // as well: "monospace" first gets Courier New in front of it, and this rule then puts
    // Liberation Mono, Cousine and so on right after Courier New.
    for (const auto& g : generic_families()) {
        x += "<alias binding=\"same\"><family>" + std::string(g.name) + "</family><accept>";
        for (const char* s : g.substitutes) x += "<family>" + std::string(s) + "</family>";
        x += "</accept></alias>\n";
    }
    x += "</fontconfig>\n";
    return x;
}

struct Global {
    std::once_flag once;
    std::mutex mutex;  // guards the fields below until the build starts
    bool started = false;
    std::optional<SvgFontSetup> setup;
    std::function<void()> on_build;
    std::shared_ptr<const SvgFontDatabase> db;
};

Global& global() {
    static Global* g = new Global;  // lives as long as the process; never torn down
    return *g;
}

}  // namespace

// The database owns the configuration passed to its constructor, so that pointer must not be
// destroyed elsewhere.
SvgFontDatabase::~SvgFontDatabase() { FcConfigDestroy(config_); }

std::optional<FontFace> SvgFontDatabase::match(const std::string& family) const {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // Fontconfig expects both substitutions before a match: the first applies the family rules,
    // the second fills in properties the request left open, such as weight and slant.
    FcConfigSubstitute(config_, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(config_, pattern, &result);
    FcPatternDestroy(pattern);
    if (!found) return std::nullopt;
    FontFace face;
    FcChar8* s = nullptr;
    // The strings belong to `found`, so they are copied into the face before the pattern is
    // destroyed.
    if (FcPatternGetString(found, FC_FAMILY, 0, &s) == FcResultMatch) face.family = reinterpret_cast<char*>(s);
    if (FcPatternGetString(found, FC_FILE, 0, &s) == FcResultMatch) face.file = reinterpret_cast<char*>(s);
    FcPatternGetInteger(found, FC_INDEX, 0, &face.index);
    FcPatternDestroy(found);
    // A match without a file cannot be loaded, so it counts as no match.
    if (face.file.empty()) return std::nullopt;
    return face;
}

SvgFontSetup default_svg_font_setup() {
    SvgFontSetup s;
    s.folders = {"/usr/share/fonts", "/usr/local/share/fonts"};
    s.cache_folders = {"/var/cache/fontconfig"};
    // An empty HOME is treated as unset; joining it would give the relative path ".fonts", looked
    // up in the working directory.
    if (const char* home = std::getenv("HOME"); home && *home) {
        s.folders.push_back(std::filesystem::path(home) / ".local/share/fonts");
        s.folders.push_back(std::filesystem::path(home) / ".fonts");
    }
    return s;
}

std::shared_ptr<const SvgFontDatabase> build_svg_font_database(const SvgFontSetup& setup) {
    FcConfig* config = FcConfigCreate();
    const std::string rules = rules_xml(setup);
    // The rules come first because they name the cache folders that the scans below use. They list
    // no font folders, so the fonts come from the directories added in the loop.
    FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rules.c_str()), FcFalse);
    FcConfigBuildFonts(config);
    for (const auto& folder : setup.folders) {
        std::error_code ec;
        // The error_code overload makes a missing or unreadable folder a plain false instead of an
        // exception.
        if (!std::filesystem::is_directory(folder, ec)) continue;
        FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(folder.c_str()));
    }
    // Fonts installed while the process runs are picked up at the next start only.
    FcConfigSetRescanInterval(config, 0);
    return std::make_shared<const SvgFontDatabase>(config);
}

std::shared_ptr<const SvgFontDatabase> svg_font_database() {
    Global& g = global();
    std::call_once(g.once, [&g] {
        std::optional<SvgFontSetup> setup;
        std::function<void()> hook;
        {
            // Setting `started` in the same locked section that copies the setup means a
            // concurrent configure call either gets in before the copy or is refused. The lock is
            // released before the slow build and the hook, so a hook that calls
            // configure_svg_font_database() gets false and does not deadlock. It must not call
            // svg_font_database(), which would enter the same call_once again.
            std::lock_guard lock(g.mutex);
            g.started = true;
            setup = g.setup;
            hook = g.on_build;
        }
        auto db = build_svg_font_database(setup ? *setup : default_svg_font_setup());
        // The SVG renderer lays out text through Pango, which reads fontconfig's current
        // configuration; there is no per-document font hook.
        FcConfigSetCurrent(db->config());
        if (hook) hook();
        g.db = std::move(db);
    });
    // Read without the mutex: call_once makes the finished write visible to each caller that
    // returns from it.
    return g.db;
}

bool configure_svg_font_database(SvgFontSetup setup, std::function<void()> on_build) {
    Global& g = global();
    std::lock_guard lock(g.mutex);
    if (g.started) return false;
    g.setup = std::move(setup);
    g.on_build = std::move(on_build);
    return true;
}

}  // namespace quorvex::platform
