// Output names and the generated-files list every compression job shares.
//
//   auto name = render_output_name(template, "Photo", "-quorvex", "webp", size, w, h);
//   std::lock_guard hold(output_write_lock());          // quick compress, crop, copy
//   auto out = create_unique_output(folder, name);       // exclusive, never through a link
//   ... write out->fd, close ...
//   record_generated_file(folder, out->path);
//
// The list ".quorvex-generated.txt" sits in each output folder: one canonical path per
// line, LF-ended, appended under a process-wide lock. Reading is tolerant: CR LF lines,
// bad bytes replaced by U+FFFD line by line, an unreadable list counts as empty. Only the
// user's own list that nobody else may write is relied on (see below).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "common/result.h"

namespace quorvex::jobs {

inline constexpr std::string_view kGeneratedListName = ".quorvex-generated.txt";
inline constexpr int kMaxOutputCandidates = 9999;
inline constexpr std::string_view kNoFreeNameText = "无法生成不冲突的文件名";
inline constexpr std::string_view kRecordFailedPrefix = "无法记录 Quorvex 输出文件：";

// Each of < > : " / \ | ? * and every control character (U+0000..U+001F, U+007F..U+009F)
// becomes "-"; everything else, bytes that are not UTF-8 included, stays.
std::string sanitize_file_name(std::string_view name);

// Unicode White_Space trimmed from both ends (U+3000 and U+00A0 included).
std::string_view trim_white_space(std::string_view text);

// Every occurrence of `from`, left to right, replaced by `to`; the inserted text is not
// searched again.
void replace_all(std::string& s, std::string_view from, std::string_view to);

// Full Unicode lower case of UTF-8 text, root locale ("İ" gives "i" + U+0307).
std::string unicode_lower_case(std::string_view text);

// Expands {name} {suffix} {date} {time} {datetime} {size} {width} {height} {ext} in that
// order over the trimmed template ("{name}{suffix}" when blank), appends "." + ext unless
// the template holds "{ext}", and sanitises the result. `now` is the local time to use.
std::string render_output_name(std::string_view template_text, std::string_view name,
                               std::string_view suffix, std::string_view ext, std::uint64_t size,
                               std::uint32_t width, std::uint32_t height, const std::tm& now);
// The same with the local time read once now.
std::string render_output_name(std::string_view template_text, std::string_view name,
                               std::string_view suffix, std::string_view ext, std::uint64_t size,
                               std::uint32_t width, std::uint32_t height);

// A cleaned file name split for numbering: extension after the last dot (none for
// ".hidden" or "name."), stem "quorvex" when nothing usable is left ("", ".", "..").
struct NameParts {
    std::string stem;
    std::optional<std::string> extension;
};
NameParts split_output_name(std::string_view file_name);

// Candidate `number` (1..9999) for a cleaned name: the name itself, then stem-N.ext.
std::string output_candidate(std::string_view file_name, const NameParts& parts, int number);

// The first candidate in `folder` at which lstat finds no entry (a dangling link counts as
// taken). Creates the folder, never the file.
Result<std::filesystem::path> unique_output_path(const std::filesystem::path& folder,
                                                 std::string_view file_name);

struct CreatedOutput {
    files::Fd fd;
    std::filesystem::path path;
};
// The one way a new output file comes into being: walks the candidates and creates the
// first free one with O_CREAT|O_EXCL|O_NOFOLLOW (0666 before the umask), moving on when
// another writer took the name first.
Result<CreatedOutput> create_unique_output(const std::filesystem::path& folder,
                                           std::string_view file_name);

// A file in `folder` without a name (O_TMPFILE, 0666 before the umask), for an output
// written as it is made: closed without a name it is gone, so a failed or called-off
// output leaves nothing behind. Fails on file systems without such files.
Result<files::Fd> create_unnamed_output(const std::filesystem::path& folder);

// Names the whole unnamed file open at `fd` by the first free candidate in `folder`, as
// create_unique_output chooses it and never over an entry another writer made meanwhile
// (where the file cannot be linked, a copy of it is created under the name). A `cancel`
// raised by then removes the name again.
Result<std::filesystem::path> link_unique_output(const std::filesystem::path& folder,
                                                 std::string_view file_name, int fd,
                                                 const cancel::Flag* cancel = nullptr);

// Writes `bytes` to a new file from create_unique_output; a failed write removes the file,
// and so does a `cancel` raised before the file is whole and closed.
Result<std::filesystem::path> write_unique_output(const std::filesystem::path& folder,
                                                  std::string_view file_name,
                                                  std::string_view bytes,
                                                  const cancel::Flag* cancel = nullptr);

// The lines of a list text: split at LF, one trailing CR dropped per line.
std::vector<std::string_view> list_lines(std::string_view text);

// Whether some line of a list text names `path_text` (lossy UTF-8 of a canonical path):
// each line is read lossy on its own and compared as a path.
bool list_text_names(std::string_view list_text, std::string_view path_text);

// A list is relied on only when it is a regular file of this user's own that no other
// user may write (no group or world write bit), and it is read only up to this size; anything else at its name was
// possibly planted by someone who shares the folder, and names nothing.
inline constexpr std::uint64_t kMaxGeneratedListBytes = 8u << 20;
inline constexpr std::string_view kListNotTrustedText =
    "清理记录 .quorvex-generated.txt 不是当前用户自己的文件，或可被其他用户修改";
inline constexpr std::string_view kListTooLargeText = "清理记录 .quorvex-generated.txt 超过 8 MB";

// The refusal text when the file fstat describes may not be relied on as a list.
std::optional<std::string_view> generated_list_refusal(const struct stat& st);

struct OpenedList {
    files::Fd fd;
    struct stat st {};
};
// The list at `list` opened for reading (no link followed): nothing when there is none;
// the refusal or the system's text when it cannot be relied on or opened.
Result<std::optional<OpenedList>> open_generated_list(const std::filesystem::path& list);
// Its whole text within kMaxGeneratedListBytes, on the same terms.
Result<std::optional<std::string>> read_generated_list(const std::filesystem::path& list);

// The line that stands for `file` in a list: its canonical path, read lossy.
std::string generated_entry_key(const std::filesystem::path& file);

// Appends the canonical path of `file` to the list in `folder` unless it is there already.
// A list that may not be relied on is not written to: the record fails with its refusal.
Result<void> record_generated_file(const std::filesystem::path& folder,
                                   const std::filesystem::path& file);

// Whether the list beside `file` names it (both sides canonical).
bool is_generated_output(const std::filesystem::path& file);

// Whether `folder`'s components lead `file`'s; no file-system access.
bool is_inside_folder(const std::filesystem::path& file, const std::filesystem::path& folder);

// Every regular file below `root` that is_supported_image_path accepts, depth first
// without following links below the root, sorted stably by the Unicode lower case of the
// path text.
std::vector<std::filesystem::path> scan_dir_recursive(const std::filesystem::path& root);

// The process-wide lock every change of a generated-files list is made under.
std::mutex& generated_list_lock();

// Held from choosing an output name until the file is written and recorded (quick
// compress, crop output, copy to folder). Taken before the list's own lock, never inside.
std::mutex& output_write_lock();

}  // namespace quorvex::jobs
