// The pasteboard's type identifiers and the X selection targets that carry them: what a
// write offers for each and what a read accepts, plus the file lists of file references.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pasteboard.h"

namespace quorvex::image_clipboard {

struct PasteboardType {
    std::string_view identifier;
    std::span<const std::string_view> written;   // in the order offered
    std::span<const std::string_view> accepted;  // empty: never read
};

std::span<const PasteboardType> pasteboard_types();
// nullopt for an unknown identifier.
std::optional<PasteboardType> pasteboard_type(std::string_view identifier);
// The identifier whose accepted targets hold `target` (atom names are case-sensitive).
std::optional<std::string_view> identifier_of_target(std::string_view target);

inline constexpr std::string_view kUriListTarget = "text/uri-list";
inline constexpr std::string_view kGnomeFilesTarget = "x-special/gnome-copied-files";

// Both entries of one file reference: text/uri-list "URL\r\n" and
// x-special/gnome-copied-files "copy\nURL".
std::vector<platform::PasteboardEntry> file_url_entries(std::string_view url);
// The URIs of a file-list target, in order: text/uri-list lines split at CRLF or LF with
// "#" lines skipped; x-special/gnome-copied-files after its first line "copy" or "cut".
// Anything else gives none.
std::vector<std::string> uris_of_file_list(std::string_view target, std::string_view bytes);
// The local paths of a file-list target; non-file URIs are left out.
std::vector<std::string> paths_of_file_list(std::string_view target, std::string_view bytes);

}  // namespace quorvex::image_clipboard
