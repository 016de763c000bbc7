/*
 * Turns a file's path and a rename rule into a new file name. match_folder_pattern climbs from the
 * file's folder towards the root and returns the nearest folder that matches, with its captured
 * groups. join_captures pads those groups into the code, and apply_rename_template puts code,
 * groups, stem, folder and index into the template. The word helpers split text into runs of
 * letters and numbers and serve the name and group placeholders.
 */
#include "jobs/rename_rules.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "common/text.h"
#include "jobs/naming.h"
#include "jobs/paths.h"

namespace quorvex::jobs {

namespace fs = std::filesystem;

// ---- folder search --------------------------------------------------------------------------

std::optional<FolderMatch> match_folder_pattern(const fs::path& file, const fs::path& root,
                                                const FolderPattern& pattern) {
    if (!file.has_parent_path()) return std::nullopt;
    fs::path folder = file.parent_path();
    for (;;) {
        if (!path_starts_with(folder.native(), root.native())) return std::nullopt;
        std::string name = folder.filename().native();
        // A name that is not UTF-8 is searched as empty text, so a pattern that accepts empty text
        // can still match it.
        if (!text::is_valid_utf8(name)) name.clear();
        if (auto groups = pattern.search(name)) {
            FolderMatch m;
            // Copied before groups is moved from on the next line.
            m.matched = (*groups)[0];
            m.groups = std::move(*groups);
            m.folder = std::move(name);
            return m;
        }
        if (!folder.has_parent_path()) return std::nullopt;
        fs::path up = folder.parent_path();
        if (up == folder) return std::nullopt;  // "/" is its own parent
        folder = std::move(up);
    }
}

// ---- code -----------------------------------------------------------------------------------

std::string pad_number(const BatchRenameRequest& rule, std::size_t position, std::string_view text) {
    // The first capture (position 0) uses firstPadding, all later ones secondPadding. The width is
    // held to 1 to 12: 0 acts as 1, 20 as 12.
    const std::uint64_t asked = position == 0 ? rule.firstPadding : rule.secondPadding;
    const std::size_t width = static_cast<std::size_t>(std::clamp<std::uint64_t>(asked, 1, 12));
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::string(text);
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::string(text);
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. 18446744073709551615 still fits; one more, and
        // the text comes back unchanged.
        if (value > (UINT64_MAX - d) / 10) return std::string(text);
        value = value * 10 + d;
    }
    // Going through the number drops old zeros and the plus sign: +007 at width 2 gives 07, while
    // 123 stays 123.
    std::string out = std::to_string(value);
    if (out.size() < width) out.insert(0, width - out.size(), '0');
    return out;
}

std::string join_captures(const std::vector<std::string>& groups, const BatchRenameRequest& rule) {
    if (groups.empty()) return {};
    // Without capture groups the whole match is the code, and it is not padded.
    if (groups.size() == 1) return groups[0];
    std::string code;
    // Groups S1E2, 1 and 2 with paddings 2 and 3 give 01002.
    for (std::size_t g = 1; g < groups.size(); ++g) code += pad_number(rule, g - 1, groups[g]);
    return code;
}

// ---- words ----------------------------------------------------------------------------------

namespace {

bool is_word_character(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The first character of `word`, upper-cased by the full mapping.
std::string upper_initial(std::string_view word) {
    if (word.empty()) return {};
    const auto* p = reinterpret_cast<const std::uint8_t*>(word.data());
    std::int32_t end = 0;
    UChar32 c;
    U8_NEXT(p, end, static_cast<std::int32_t>(word.size()), c);
    // Ill-formed UTF-8 goes back as the raw bytes U8_NEXT stepped over.
    if (c < 0) return std::string(word.substr(0, static_cast<std::size_t>(end)));
    icu::UnicodeString s(c);
    // One character can become two, as ß gives SS. The root locale keeps the result independent of
    // the system language.
    s.toUpper(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.append(separator);
        out.append(parts[i]);
    }
    return out;
}

}  // namespace

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    std::int32_t start = -1;
    while (i < n) {
        // The offset before U8_NEXT advances i, so a word ends ahead of its separator: in ab-c the
        // dash at 2 closes the word made of bytes 0 and 1. Ill-formed bytes separate words too.
        const std::int32_t at = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        const bool inside = c >= 0 && is_word_character(c);
        if (inside && start < 0) start = at;
        if (!inside && start >= 0) {
            words.emplace_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
            start = -1;
        }
    }
    // A word that runs to the end has no separator to close it.
    if (start >= 0) words.emplace_back(text.substr(static_cast<std::size_t>(start)));
    return words;
}

std::string join_words(std::string_view text, std::string_view separator) {
    return join(split_words(text), separator);
}

std::string word_initials(std::string_view text, std::string_view separator) {
    std::vector<std::string> initials;
    for (const auto& w : split_words(text)) initials.push_back(upper_initial(w));
    return join(initials, separator);
}

// ---- template -------------------------------------------------------------------------------

std::string apply_rename_template(std::string_view template_text, std::string_view stem,
                                  std::string_view extension, std::string_view folder,
                                  std::string_view matched, const std::vector<std::string>& groups,
                                  std::string_view code, std::string_view separator, std::uint64_t index) {
    std::string_view effective = trim_white_space(template_text);
    if (effective.empty()) effective = "{code}_{name}";
    const std::string words = join_words(stem, separator);
    const std::string initials = word_initials(stem, separator);
    // With "my photo" as the stem, an empty separator leaves {name} as "my photo", while an
    // underscore gives "my_photo".
    const std::string name = separator.empty() ? std::string(stem) : words;

    std::string out(effective);
    replace_all(out, "{name:words}", words);
    replace_all(out, "{name:initials}", initials);
    replace_all(out, "{name}", name);
    replace_all(out, "{ext}", extension);
    replace_all(out, "{folder}", folder);
    replace_all(out, "{match}", matched);
    replace_all(out, "{code}", code);
    const std::string number = std::to_string(index);
    replace_all(out, "{index}", number);
    // Group 0 is the whole match, which {match} already serves. Groups go in unpadded: {1} gives 7
    // where {code} may hold 07.
    for (std::size_t g = 1; g < groups.size(); ++g) {
        const std::string n = std::to_string(g);
        const std::string& value = groups[g];
        replace_all(out, "{" + n + "}", value);
        replace_all(out, "{" + n + ":initial}", upper_initial(value));
        replace_all(out, "{" + n + ":initials}", word_initials(value, separator));
        replace_all(out, "{" + n + ":words}", join_words(value, separator));
    }
    // Index 7 with {index:03} gives 007, and 1234 stays 1234; widths above 8 are not replaced.
    for (std::size_t width = 1; width <= 8; ++width) {
        std::string padded = number;
        if (padded.size() < width) padded.insert(0, width - padded.size(), '0');
        replace_all(out, "{index:0" + std::to_string(width) + "}", padded);
    }
    // Looks at the template, because {ext} has already been replaced in out.
    if (effective.find("{ext}") == std::string_view::npos) {
        out.push_back('.');
        out.append(extension);
    }
    // Runs last so that inserted stems, folder names and captures pass through it too.
    return sanitize_file_name(out);
}

}  // namespace quorvex::jobs
