// Test probe for the process-wide SVG font database: each run is a fresh process, so the
// database's first build can be observed.
//   quorvex-svg-fonts-probe threads
//       eight threads parse at once; prints how many times the database was built
//   quorvex-svg-fonts-probe later FOLDER
//       the database scans FOLDER only; renders a text, copies a second font into FOLDER,
//       renders again; prints the two render hashes and the two matched families, one a line
#include <atomic>
#include <barrier>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/svg/svg.h"
#include "platform/svg_fonts.h"

namespace {

using namespace quorvex;

std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

int threads() {
    std::atomic<int> builds{0};
    platform::configure_svg_font_database(platform::default_svg_font_setup(), [&] { ++builds; });
    const std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"5\" height=\"6\"/>";
    std::barrier start(8);
    std::atomic<int> ok{0};
    std::vector<std::thread> pool;
    for (int i = 0; i < 8; ++i) {
        pool.emplace_back([&] {
            start.arrive_and_wait();
            ok += engine::parse_svg(as_bytes(text)).ok();
        });
    }
    for (auto& t : pool) t.join();
    std::printf("%d %d\n", builds.load(), ok.load());
    return 0;
}

std::uint64_t render_hash(const std::string& family) {
    const std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"50\"><text x=\"5\" y=\"35\" "
                             "font-family=\"" + family + "\" font-size=\"30\">Hello iiiWWW</text></svg>";
    auto img = engine::render_svg(as_bytes(text));
    if (!img) return 0;
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t b : img->data) h = (h ^ b) * 1099511628211ull;
    return h;
}

int later(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / ".cache");
    // The fonts to use come from the machine's own folders.
    const auto system = platform::build_svg_font_database(platform::default_svg_font_setup());
    const auto base = system->match("DejaVu Sans");
    const auto extra = system->match("Nimbus Mono PS");
    if (!base || !extra || base->family != "DejaVu Sans" || extra->family != "Nimbus Mono PS") {
        std::fprintf(stderr, "fixture fonts are not installed\n");
        return 2;
    }
    std::filesystem::copy_file(base->file, folder / std::filesystem::path(base->file).filename(),
                               std::filesystem::copy_options::skip_existing);
    platform::SvgFontSetup setup;
    setup.folders = {folder};
    setup.cache_folders = {folder / ".cache"};
    setup.user_cache = false;
    platform::configure_svg_font_database(setup, {});

    const std::uint64_t before = render_hash(extra->family);
    const auto family_before = platform::svg_font_database()->match(extra->family);
    std::filesystem::copy_file(extra->file, folder / std::filesystem::path(extra->file).filename(),
                               std::filesystem::copy_options::skip_existing);
    const std::uint64_t after = render_hash(extra->family);
    const auto family_after = platform::svg_font_database()->match(extra->family);
    std::printf("%llu\n%llu\n%s\n%s\n", static_cast<unsigned long long>(before), static_cast<unsigned long long>(after),
                family_before ? family_before->family.c_str() : "-", family_after ? family_after->family.c_str() : "-");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "threads") return threads();
    if (cmd == "later" && argc > 2) return later(argv[2]);
    std::fprintf(stderr, "usage: quorvex-svg-fonts-probe threads | later FOLDER\n");
    return 2;
}
