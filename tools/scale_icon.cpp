// Build-time tool: the desktop's hicolor icons, drawn from the window icon.
//
//   scale-icon SOURCE.png OUTDIR NAME SIZE...
//
// Writes OUTDIR/<SIZE>x<SIZE>/apps/NAME.png for each SIZE, the source scaled to a square of
// that many pixels (alpha kept). Fails, naming the file, when the source cannot be read or
// an icon cannot be written.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

int fail(const std::string& what, GError* error) {
    std::fprintf(stderr, "scale-icon: %s: %s\n", what.c_str(), error != nullptr ? error->message : "failed");
    if (error != nullptr) g_error_free(error);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: scale-icon SOURCE.png OUTDIR NAME SIZE...\n");
        return 2;
    }
    GError* error = nullptr;
    GdkPixbuf* source = gdk_pixbuf_new_from_file(argv[1], &error);
    if (source == nullptr) return fail(argv[1], error);
    int status = 0;
    for (int i = 4; i < argc && status == 0; ++i) {
        char* end = nullptr;
        const long size = std::strtol(argv[i], &end, 10);
        if (end == argv[i] || *end != '\0' || size < 1 || size > 1024) {
            std::fprintf(stderr, "scale-icon: not a size: %s\n", argv[i]);
            status = 2;
            break;
        }
        const std::string edge = std::to_string(size);
        const fs::path folder = fs::path(argv[2]) / (edge + "x" + edge) / "apps";
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            std::fprintf(stderr, "scale-icon: %s: %s\n", folder.c_str(), ec.message().c_str());
            status = 1;
            break;
        }
        // HYPER: the best of gdk-pixbuf's filters, for the sizes below the source and above it.
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, int(size), int(size), GDK_INTERP_HYPER);
        const fs::path out = folder / (std::string(argv[3]) + ".png");
        if (scaled == nullptr || !gdk_pixbuf_save(scaled, out.c_str(), "png", &error, nullptr))
            status = fail(out.string(), error);
        if (scaled != nullptr) g_object_unref(scaled);
    }
    g_object_unref(source);
    return status;
}
