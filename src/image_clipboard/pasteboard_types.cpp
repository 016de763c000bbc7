/*
 * A constant table pairs each type identifier with the targets a write offers and the targets a
 * read accepts; lookups scan it in row order from either side and the first match wins. The rest
 * builds and parses file lists in two text forms, going from bytes to lines to URIs to local
 * paths. There is no mutable state and no access to the pasteboard itself, so calls need no
 * particular order.
 */
#include "image_clipboard/pasteboard_types.h"

#include "platform/webview_rules.h"

namespace quorvex::image_clipboard {

namespace {

using T = std::string_view;

constexpr T kPng[] = {"image/png"};
constexpr T kJpeg[] = {"image/jpeg"};
constexpr T kWebp[] = {"image/webp"};
constexpr T kSvg[] = {"image/svg+xml"};
constexpr T kGif[] = {"image/gif"};
constexpr T kAvif[] = {"image/avif"};
constexpr T kTiff[] = {"image/tiff"};
constexpr T kHeic[] = {"image/heic"};
constexpr T kHeicRead[] = {"image/heic", "image/heif"};
constexpr T kBmp[] = {"image/bmp"};
// GTK itself offers "image/x-MS-bmp".
constexpr T kBmpRead[] = {"image/bmp", "image/x-bmp", "image/x-MS-bmp", "image/x-ms-bmp"};
constexpr T kPnm[] = {"com.quorvex.pnm", "image/x-portable-anymap"};
constexpr T kTga[] = {"image/x-tga"};
constexpr T kIco[] = {"image/vnd.microsoft.icon"};
constexpr T kQoi[] = {"image/qoi"};
constexpr T kResult[] = {"com.quorvex.image-result"};
constexpr T kFiles[] = {kUriListTarget, kGnomeFilesTarget};

// The spans only point at the arrays above, which have static storage, so a row copied out of the
// table stays valid. Row order matters where two rows accept the same target.
constexpr PasteboardType kTypes[] = {
    {"public.png", kPng, kPng},
    {"public.jpeg", kJpeg, kJpeg},
    {"org.webmproject.webp", kWebp, kWebp},
    {"public.svg-image", kSvg, kSvg},
    {"com.compuserve.gif", kGif, kGif},
    {"public.avif", kAvif, kAvif},
    {"public.tiff", kTiff, kTiff},
    {"public.heic", kHeic, kHeicRead},
    {"com.microsoft.bmp", kBmp, kBmpRead},
    {"com.quorvex.pnm", kPnm, kPnm},
    {"com.truevision.tga-image", kTga, {}},
    {"com.microsoft.ico", kIco, {}},
    {"org.phoboslab.qoi", kQoi, {}},
    {"com.quorvex.image-result", kResult, kResult},
    {"public.file-url", kFiles, kFiles},
    // Written by no one here; another application's file list reads as the file URLs.
    {"NSFilenamesPboardType", {}, kFiles},
};

// Returns views into `text`, so the caller's bytes must outlive the result. Blank lines inside the
// text are kept, but a final newline adds none: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace

std::span<const PasteboardType> pasteboard_types() { return kTypes; }

std::optional<PasteboardType> pasteboard_type(std::string_view identifier) {
    for (const auto& t : kTypes)
        if (t.identifier == identifier) return t;
    return std::nullopt;
}

// The first row that accepts the target decides: "text/uri-list" gives "public.file-url", because
// that row stands before "NSFilenamesPboardType", which accepts the same targets.
std::optional<std::string_view> identifier_of_target(std::string_view target) {
    for (const auto& t : kTypes)
        for (auto a : t.accepted)
            if (a == target) return t.identifier;
    return std::nullopt;
}

std::vector<platform::PasteboardEntry> file_url_entries(std::string_view url) {
    return {{std::string(kUriListTarget), std::string(url) + "\r\n"},
            {std::string(kGnomeFilesTarget), "copy\n" + std::string(url)}};
}

std::vector<std::string> uris_of_file_list(std::string_view target, std::string_view bytes) {
    std::vector<std::string> out;
    auto all = lines(bytes);
    if (target == kUriListTarget) {
        for (auto l : all)
            if (!l.empty() && l.front() != '#') out.emplace_back(l);
    } else if (target == kGnomeFilesTarget) {
        // Without a leading verb the bytes are not taken as a file list, and empty input stops
        // here before front() is called. Since `lines` has removed a trailing CR, "copy\r\n"
        // passes too.
        if (all.empty() || (all.front() != "copy" && all.front() != "cut")) return out;
        for (std::size_t i = 1; i < all.size(); ++i)
            if (!all[i].empty()) out.emplace_back(all[i]);
    }
    return out;
}

std::vector<std::string> paths_of_file_list(std::string_view target, std::string_view bytes) {
    return platform::paths_from_uris(uris_of_file_list(target, bytes));
}

}  // namespace quorvex::image_clipboard
