// Fonts installed on the machine: one entry per family found in the system and user font
// folders, and the bytes of one face as a standalone font file. Reading is limited to
// files inside those folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace quorvex::shell {

struct SystemFontEntry {
    std::string family;
    std::string path;  // as the walk built it, lossy UTF-8
    std::uint32_t faceIndex = 0;
};

// /usr/share/fonts, /usr/local/share/fonts, then HOME/.local/share/fonts and HOME/.fonts
// when HOME is set and not empty.
std::vector<std::filesystem::path> system_font_dirs();

// Appends the font files (ttf, otf, ttc, otc in any case) under `folder` to `out`. Folders
// deeper than 8 are not entered, nor any folder once `out` holds 4,000 paths.
void collect_font_files(const std::filesystem::path& folder, unsigned depth,
                        std::vector<std::filesystem::path>& out);

// The first 2,000 families of all font folders, ordered by family; the first file (by
// path) and face that carries a family keeps it.
std::vector<SystemFontEntry> list_font_families();

// The face's font file, base64. A face of a collection is rebuilt as a file of its own.
Result<std::string> read_font_face(const std::string& path, std::uint32_t index);

}  // namespace quorvex::shell
