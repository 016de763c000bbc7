/*
 * Turns wanted output names into files that take no existing name, keeps a per-folder list of
 * generated files, and scans folders for images. A name is cleaned, split into stem and extension,
 * and tried with rising numbers until one is free; the creating and linking functions also claim
 * it exclusively. Recording and lookup share one cache of parsed lists under generated_list_lock.
 * record_generated_file and is_generated_output take that lock themselves, so a caller must not
 * already hold it.
 */
#include "jobs/naming.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/os_error.h"
#include "common/text.h"
#include "engine/codec/formats.h"
#include "jobs/paths.h"

namespace quorvex::jobs {

namespace fs = std::filesystem;

// ---- names ----------------------------------------------------------------------------------

std::string sanitize_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    std::size_t i = 0;
    while (i < name.size()) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b < 0x80) {
            // Each bad character becomes one '-', so "a/b:c.png" gives "a-b-c.png" and the result
            // stays a single path component. NUL is caught by the first test; strchr would
            // otherwise match it against its terminator.
            const bool bad = b < 0x20 || b == 0x7F || std::strchr("<>:\"/\\|?*", b) != nullptr;
            out.push_back(bad ? '-' : static_cast<char>(b));
            ++i;
            continue;
        }
        std::size_t bad_len = 0;
        const std::size_t len = text::utf8_sequence_length(name.substr(i), &bad_len);
        if (len == 0) {
            // Malformed bytes are copied unchanged, and bad_len moves the loop past them.
            out.append(name.substr(i, bad_len));
            i += bad_len;
            continue;
        }
        // U+0080..U+009F are C2 80..C2 9F.
        if (len == 2 && b == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F)
            out.push_back('-');
        else
            out.append(name.substr(i, len));
        i += len;
    }
    return out;
}

// Cuts Unicode white space such as U+3000 from both ends and returns a view into `s`, so the
// result must not outlive that text. A malformed sequence makes `c` negative and counts as text,
// which stops the trim. The backward walk never goes below `start`, so an all-blank input ends as
// an empty view.
std::string_view trim_white_space(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(s.size());
    std::int32_t start = 0;
    while (start < n) {
        std::int32_t next = start;
        UChar32 c;
        U8_NEXT(p, next, n, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    std::int32_t end = n;
    while (end > start) {
        std::int32_t prev = end;
        UChar32 c;
        U8_PREV(p, start, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// Collects the result apart from `s` and resumes behind each hit, so inserted text is not searched
// again: "a" to "aa" in "aba" gives "aabaa". `from` must not be empty, because `pos` would then
// stand still and the loop would not end. Without a hit `s` is left untouched.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    bool any = false;
    for (std::size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        if (!any) out.reserve(s.size() + to.size());
        any = true;
        out.append(s, pos, hit - pos);
        out.append(to);
    }
    if (!any) return;
    out.append(s, pos);
    s = std::move(out);
}

namespace {

std::string format_time(const char* pattern, const std::tm& now) {
    char buf[64];
    // strftime answers 0 when the text does not fit, which would give an empty string; the longest
    // pattern used here needs 19 characters.
    const std::size_t n = std::strftime(buf, sizeof buf, pattern, &now);
    return std::string(buf, n);
}

}  // namespace

std::string render_output_name(std::string_view template_text, std::string_view name,
                               std::string_view suffix, std::string_view ext, std::uint64_t size,
                               std::uint32_t width, std::uint32_t height, const std::tm& now) {
    std::string_view effective = trim_white_space(template_text);
    if (effective.empty()) effective = "{name}{suffix}";
    std::string out(effective);
    // The passes run one after another over the same text, so a placeholder brought in by `name`
    // is itself expanded by the passes that follow.
    replace_all(out, "{name}", name);
    replace_all(out, "{suffix}", suffix);
    replace_all(out, "{date}", format_time("%Y-%m-%d", now));
    replace_all(out, "{time}", format_time("%H-%M-%S", now));
    replace_all(out, "{datetime}", format_time("%Y-%m-%d_%H-%M-%S", now));
    replace_all(out, "{size}", std::to_string(size));
    replace_all(out, "{width}", std::to_string(width));
    replace_all(out, "{height}", std::to_string(height));
    replace_all(out, "{ext}", ext);
    // The template decides, not the rendered text. With ext "png" and name "cat", "{name}" gets
    // ".png" added, while "{name}.{ext}" already ends in it and gets nothing more.
    if (effective.find("{ext}") == std::string_view::npos) {
        out.push_back('.');
        out.append(ext);
    }
    // Cleaning comes last so that it also covers what the values brought in: a name "a/b" cannot
    // add a folder level.
    return sanitize_file_name(out);
}

std::string render_output_name(std::string_view template_text, std::string_view name,
                               std::string_view suffix, std::string_view ext, std::uint64_t size,
                               std::uint32_t width, std::uint32_t height) {
    // The clock is read once, so {date}, {time} and {datetime} within one name agree.
    const std::time_t t = std::time(nullptr);
    std::tm now{};
    ::localtime_r(&t, &now);
    return render_output_name(template_text, name, suffix, ext, size, width, height, now);
}

// Splits at the last dot, which goes into neither part: "a.tar.gz" gives "a.tar" and "gz". A
// leading dot does not split, so ".env" is all stem, and "a." gives the stem "a" with no
// extension.
NameParts split_output_name(std::string_view name) {
    NameParts parts;
    // These names would mean the folder itself or its parent. As the first candidate they count as
    // existing, so the walk moves on to the substitute stem and tries "quorvex-2".
    if (name.empty() || name == "." || name == "..") {
        parts.stem = "quorvex";
        return parts;
    }
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        parts.stem = std::string(name);
        return parts;
    }
    parts.stem = std::string(name.substr(0, dot));
    if (dot + 1 < name.size()) parts.extension = std::string(name.substr(dot + 1));
    return parts;
}

std::string output_candidate(std::string_view file_name, const NameParts& parts, int number) {
    // The first candidate is the name exactly as given; the parts matter only from 2 on, where
    // "cat.png" becomes "cat-2.png".
    if (number <= 1) return std::string(file_name);
    std::string out = parts.stem;
    out.push_back('-');
    out += std::to_string(number);
    if (parts.extension) {
        out.push_back('.');
        out += *parts.extension;
    }
    return out;
}

namespace {

bool entry_exists(const fs::path& path) {
    struct stat st;
    // lstat makes a dangling link count as taken. Any failure of lstat reads as free, which in
    // take_unique_name leaves the verdict to `take`.
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

Result<fs::path> unique_output_path(const fs::path& folder, std::string_view file_name) {
    // The folder is made, but the answered name is not reserved: it was free when looked at, and
    // another writer may still take it before it is used.
    QV_TRY(create_folder_all(folder));
    const std::string clean = sanitize_file_name(file_name);
    const NameParts parts = split_output_name(clean);
    for (int n = 1; n <= kMaxOutputCandidates; ++n) {
        fs::path candidate = folder / output_candidate(clean, parts, n);
        if (!entry_exists(candidate)) return candidate;
    }
    return err(std::string(kNoFreeNameText));
}

namespace {

// Walks the candidates of `file_name` in `folder` and hands each free one to `take`, which
// answers 0 once the name is its, EEXIST when another writer took it first (the walk goes
// on), or the errno that ends the walk.
template <class Take>
Result<fs::path> take_unique_name(const fs::path& folder, std::string_view file_name, Take take) {
    QV_TRY(create_folder_all(folder));
    const std::string clean = sanitize_file_name(file_name);
    const NameParts parts = split_output_name(clean);
    for (int n = 1; n <= kMaxOutputCandidates; ++n) {
        fs::path candidate = folder / output_candidate(clean, parts, n);
        // This look only saves a try at names that are plainly taken. `take` must still claim the
        // name exclusively, because another writer can come in between.
        if (entry_exists(candidate)) continue;
        const int e = take(candidate);
        if (e == 0) return candidate;
        if (e != EEXIST) return err(os_error_text(e));
    }
    return err(std::string(kNoFreeNameText));
}

int create_exclusive(const fs::path& path, int& fd) {
    do {
        // O_EXCL makes the check and the creation one step in the kernel. On success the caller
        // owns `fd`; on failure `fd` is negative and the errno is the answer.
        fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd >= 0 ? 0 : errno;
}

// The unnamed file's bytes in a new file at `path`: for a file system or a process that
// cannot give it a name of its own. A failed copy removes what it made.
int copy_unnamed(int from, const fs::path& path) {
    int to = -1;
    if (const int e = create_exclusive(path, to); e != 0) return e;
    off_t at = 0;
    int e = 0;
    for (;;) {
        // With an explicit offset the copy begins at byte 0 wherever the descriptor stands, and
        // leaves that position alone. Each call may move less than the 1 GiB asked for, so the
        // loop runs until 0 marks the end of the file.
        const ssize_t n = ::sendfile(to, from, &at, std::size_t{1} << 30);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) e = errno;
        break;
    }
    // The close counts as well, since some file systems report a failed write only there; an
    // earlier error is kept in preference to it.
    if (::close(to) != 0 && e == 0) e = errno;
    if (e != 0) ::unlink(path.c_str());
    return e;
}

}  // namespace

Result<CreatedOutput> create_unique_output(const fs::path& folder, std::string_view file_name) {
    int fd = -1;
    // `fd` holds the descriptor of the candidate that succeeded. Failed tries leave it negative,
    // so none is lost between candidates.
    auto path = take_unique_name(folder, file_name, [&fd](const fs::path& c) { return create_exclusive(c, fd); });
    if (!path) return err(path.error());
    return CreatedOutput{files::Fd(fd), std::move(*path)};
}

Result<files::Fd> create_unnamed_output(const fs::path& folder) {
    int fd;
    do {
        // The file has no directory entry and vanishes with its last descriptor unless
        // link_unique_output names it. It is opened for reading too, because copy_unnamed may have
        // to read the bytes back.
        fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return err(last_os_error_text());
    return files::Fd(fd);
}

Result<fs::path> link_unique_output(const fs::path& folder, std::string_view file_name, int fd,
                                    const cancel::Flag* cancel) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    auto linked = take_unique_name(folder, file_name, [&](const fs::path& c) {
        // linkat fails with EEXIST rather than replace an entry, so the link itself claims the
        // name. The /proc entry is a symbolic link, and AT_SYMLINK_FOLLOW makes the call name the
        // file behind it.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, c.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        if (errno == EEXIST) return EEXIST;
        // Without /proc, the descriptor itself, which needs a right not every process has.
        if (::linkat(fd, "", AT_FDCWD, c.c_str(), AT_EMPTY_PATH) == 0) return 0;
        if (errno == EEXIST) return EEXIST;
        // Any other failure of both links ends up here; the copy's own errno then ends the walk
        // or, when it is EEXIST, moves it on.
        return copy_unnamed(fd, c);
    });
    if (!linked) return err(linked.error());
    // A cancel that comes in while the name is being taken removes the new entry again. `fd` still
    // belongs to the caller in either case.
    if (cancel::raised(cancel)) {
        ::unlink(linked->c_str());
        return err(std::string(cancel::kCancelledText));
    }
    return linked;
}

Result<fs::path> write_unique_output(const fs::path& folder, std::string_view file_name,
                                     std::string_view bytes, const cancel::Flag* cancel) {
    auto created = create_unique_output(folder, file_name);
    if (!created) return err(created.error());
    auto written = files::write_all(created->fd.get(), bytes, cancel);
    // Each step runs only when the ones before it succeeded, so `written` keeps the first error.
    // Closing comes before success is answered because it can fail too, and any error, a late
    // cancel included, removes the file.
    if (written) written = created->fd.close();
    if (written && cancel::raised(cancel)) written = err(std::string(cancel::kCancelledText));
    if (!written) {
        created->fd = files::Fd();
        ::unlink(created->path.c_str());
        return err(written.error());
    }
    return std::move(created->path);
}

// ---- generated-files list -------------------------------------------------------------------

std::mutex& generated_list_lock() {
    // Built on first use and shared by the whole process. It does not hold off other processes,
    // which is why note_append checks the size of the file after each append.
    static std::mutex mu;
    return mu;
}

namespace {

// Trailing slashes are ignored: "/a/b/" and "/a/b" both give "b", and "/" gives an empty view.
std::string_view last_component(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    return start < end ? path.substr(start, end - start) : std::string_view();
}

}  // namespace

// Ends lines at LF and drops one CR before it: "a\r\nb" gives "a" and "b". A final LF adds no
// empty line, but blank lines in between are kept. The views point into `text`, which has to
// outlive them.
std::vector<std::string_view> list_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        const bool ended = lf != std::string_view::npos;
        if (!ended) lf = text.size();
        std::string_view line = text.substr(pos, lf - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        pos = ended ? lf + 1 : text.size();
    }
    return lines;
}

bool list_text_names(std::string_view list_text, std::string_view path_text) {
    // LF and CR are never inside a UTF-8 sequence, so the lossy text of the whole list is
    // the lossy text of each line joined.
    std::string lossy_storage;
    std::string_view lossy = list_text;
    if (!text::is_valid_utf8(list_text)) {
        lossy_storage = text::from_bytes_lossy(list_text);
        lossy = lossy_storage;
    }
    // The file name has to appear somewhere for any line to match; most calls stop here.
    const std::string_view name = last_component(path_text);
    // An empty name or "." cannot serve as a filter, so such paths go straight to the comparison
    // line by line.
    if (!name.empty() && name != "." && lossy.find(name) == std::string_view::npos) return false;
    for (std::string_view line : list_lines(lossy))
        if (same_path(line, path_text)) return true;
    return false;
}

namespace {

// Each list's lines as path identities, kept while the list file is unchanged: a record or
// a lookup then costs a stat instead of a read of the whole list, which would make a long
// run of records quadratic. Guarded by the generated-files lock.
struct ListStamp {
    // Device and inode notice a list that was replaced by another file; size and the two times
    // notice one that was changed in place.
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    friend bool operator==(const ListStamp&, const ListStamp&) = default;
};

ListStamp stamp_of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size,
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

struct CachedList {
    ListStamp stamp;
    std::unordered_set<std::string> names;
};

constexpr std::size_t kMaxCachedLists = 64;

std::unordered_map<std::string, CachedList>& list_cache() {
    static std::unordered_map<std::string, CachedList> cache;
    return cache;
}

// Whether the list in `folder` names `entry`; a list that is unreadable, too large or
// not to be relied on names nothing. Call with the generated-files lock held.
bool list_names(const fs::path& folder, std::string_view entry) {
    const fs::path list = folder / kGeneratedListName;
    auto& cache = list_cache();
    auto opened = open_generated_list(list);
    // A list that is absent or refused also loses its cached names, so old answers do not outlive
    // it.
    if (!opened || !*opened) {
        cache.erase(list.native());
        return false;
    }
    const int fd = (*opened)->fd.get();
    const struct stat& st = (*opened)->st;
    // The stamp dates from before the read, so a change made during the read differs from it at
    // the next lookup and causes a new read.
    const ListStamp stamp = stamp_of(st);
    auto it = cache.find(list.native());
    if (it == cache.end() || it->second.stamp != stamp) {
        auto text = files::read_fd_within(fd, kMaxGeneratedListBytes, kListTooLargeText);
        if (!text) {
            cache.erase(list.native());
            return false;
        }
        // A list growing while it was read is used once and read again next time.
        if (static_cast<off_t>(text->size()) != st.st_size) return list_text_names(*text, entry);
        CachedList fresh{stamp, {}};
        const std::string lossy = text::is_valid_utf8(*text) ? std::move(*text) : text::from_bytes_lossy(*text);
        for (std::string_view line : list_lines(lossy)) fresh.names.insert(path_identity(line));
        // Refreshing a known list does not grow the map, so only a new one at the limit clears it.
        // The cleared lists are simply read again when needed.
        if (it == cache.end() && cache.size() >= kMaxCachedLists) cache.clear();
        it = cache.insert_or_assign(list.native(), std::move(fresh)).first;
    }
    // Lines and lookups both go through path_identity; changing one side alone would make recorded
    // files go unfound.
    return it->second.names.count(path_identity(entry)) != 0;
}

// After our own append of `line` (entry + LF): the cached names stay valid when the file
// grew by exactly that line, i.e. nobody else wrote in between.
void note_append(const fs::path& list, int fd, std::string_view entry, std::size_t line_size) {
    auto& cache = list_cache();
    auto it = cache.find(list.native());
    if (it == cache.end()) return;
    struct stat st;
    // With a cached size of 100 and a line of 30 bytes the file must now have 130. At 160 someone
    // else has written too, so the cached names are dropped and the next lookup reads the list
    // again.
    const bool ours = ::fstat(fd, &st) == 0 && st.st_dev == it->second.stamp.dev &&
                      st.st_ino == it->second.stamp.ino &&
                      st.st_size == it->second.stamp.size + static_cast<off_t>(line_size);
    if (!ours) {
        cache.erase(it);
        return;
    }
    // Our own append changed the size and times, so the stamp is renewed; otherwise the next
    // lookup would read the whole list for nothing.
    it->second.stamp = stamp_of(st);
    it->second.names.insert(path_identity(entry));
}

}  // namespace

std::optional<std::string_view> generated_list_refusal(const struct stat& st) {
    // The list must be a regular file owned by the effective user, without write permission for
    // group or others: mode 0644 passes, 0664 is refused.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return kListNotTrustedText;
    return std::nullopt;
}

Result<std::optional<OpenedList>> open_generated_list(const fs::path& list) {
    OpenedList opened;
    // O_NONBLOCK keeps the open from waiting for a writer if a FIFO stands at the name; the check
    // on the opened descriptor then refuses it.
    opened.fd = files::Fd(::open(list.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!opened.fd.valid()) {
        // No list is a normal state and answers success with an empty optional, so callers must
        // check both the result and the optional.
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<OpenedList>();
        // O_NOFOLLOW answers ELOOP for a link at the name: not a list of ours.
        if (errno == ELOOP) return err(std::string(kListNotTrustedText));
        return err(last_os_error_text());
    }
    if (::fstat(opened.fd.get(), &opened.st) != 0) return err(last_os_error_text());
    if (auto refused = generated_list_refusal(opened.st)) return err(std::string(*refused));
    return std::optional<OpenedList>(std::move(opened));
}

Result<std::optional<std::string>> read_generated_list(const fs::path& list) {
    auto opened = open_generated_list(list);
    if (!opened) return err(opened.error());
    if (!*opened) return std::optional<std::string>();
    auto text = files::read_fd_within((*opened)->fd.get(), kMaxGeneratedListBytes, kListTooLargeText);
    if (!text) return err(text.error());
    return std::optional<std::string>(std::move(*text));
}

// is_generated_output builds the same text by itself, so a change here has to be made there too,
// or recorded files would no longer be recognised.
std::string generated_entry_key(const fs::path& file) {
    return text::from_bytes_lossy(canonical_or_as_passed(file).native());
}

Result<void> record_generated_file(const fs::path& folder, const fs::path& file) {
    // The lock spans the lookup, the append and the cache update, so two threads cannot both miss
    // an entry and add it twice.
    std::lock_guard hold(generated_list_lock());
    QV_TRY(create_folder_all(folder));
    const std::string entry = generated_entry_key(file);
    if (list_names(folder, entry)) return {};

    const fs::path list = folder / kGeneratedListName;
    int raw;
    do {
        // No link is followed: a planted link must not redirect the append elsewhere.
        // Writable by nobody else, whatever the umask (a team folder's 002 included), or it
        // could not be relied on.
        raw = ::open(list.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return err(std::string(kRecordFailedPrefix) + last_os_error_text());
    files::Fd fd(raw);
    // Checked on the descriptor written: a list someone else planted is not appended to.
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return err(std::string(kRecordFailedPrefix) + last_os_error_text());
    if (auto refused = generated_list_refusal(st)) return err(std::string(kRecordFailedPrefix) + std::string(*refused));
    // One write of the whole line, so a line appended by another process never interleaves.
    const std::string line = entry + "\n";
    auto written = files::write_all(fd.get(), line);
    // The cache follows a complete append. After a failed one the file may hold part of the line,
    // so its cached names are dropped. This comes before the close because note_append needs the
    // open descriptor.
    if (written) note_append(list, fd.get(), entry, line.size());
    else list_cache().erase(list.native());
    if (written) written = fd.close();
    if (!written) return err(std::string(kRecordFailedPrefix) + written.error());
    return {};
}

bool is_generated_output(const fs::path& file) {
    // "/" and "/a/" have no file name and cannot be a recorded file.
    if (!file.has_filename() || !file.has_relative_path()) return false;
    const std::string entry = text::from_bytes_lossy(canonical_or_as_passed(file).native());
    std::lock_guard hold(generated_list_lock());
    // The list is looked for beside the path as passed, while the entry compared is the canonical
    // path.
    return list_names(file.parent_path(), entry);
}

bool is_inside_folder(const fs::path& file, const fs::path& folder) {
    // Neither path is resolved here, so both should come in the same form.
    return path_starts_with(file.native(), folder.native());
}

// ---- folder scan ----------------------------------------------------------------------------

namespace {

// Unicode full lower case of UTF-8 text ("İ" gives "i" + U+0307).
std::string lower_case(std::string_view s, UCaseMap* map) {
    // Lower case can be longer than its source: ten "İ" take 20 bytes and become 30, more than the
    // 28 reserved. ICU then reports the length needed and the second attempt fits. On any other
    // failure the text comes back unchanged.
    std::string out(s.size() + 8, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()),
                                               s.data(), static_cast<int32_t>(s.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(s);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::string(s);
}

}  // namespace

std::string unicode_lower_case(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale is ICU's root, so the result does not depend on the system's language. If
    // the map cannot be opened, the text is returned as it is.
    std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(ucasemap_open("", 0, &status), &ucasemap_close);
    return U_SUCCESS(status) ? lower_case(text, map.get()) : std::string(text);
}

std::vector<fs::path> scan_dir_recursive(const fs::path& root) {
    std::vector<fs::path> found;
    // An explicit stack keeps deep nesting off the call stack. Folders that cannot be opened are
    // skipped without an error, so an empty result may also mean that the root was unreadable.
    std::vector<fs::path> stack{root};
    bool at_root = true;
    while (!stack.empty()) {
        fs::path folder = std::move(stack.back());
        stack.pop_back();
        // The root may be a link to a folder; nothing below it is followed, even if an entry
        // turns into a link after it was listed.
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (at_root ? 0 : O_NOFOLLOW);
        at_root = false;
        const int dfd = ::open(folder.c_str(), flags);
        if (dfd < 0) continue;
        // On success the directory stream takes over the descriptor and closedir closes it; only
        // on failure does it have to be closed by hand.
        DIR* dir = ::fdopendir(dfd);
        if (dir == nullptr) {
            ::close(dfd);
            continue;
        }
        std::unique_ptr<DIR, int (*)(DIR*)> hold(dir, &::closedir);
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            unsigned char type = e->d_type;
            // Some file systems do not report the type with the entry. The extra stat does not
            // follow links, so a link stays DT_UNKNOWN and is skipped like any other special file.
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_DIR) {
                stack.push_back(folder / name);
            } else if (type == DT_REG) {
                fs::path file = folder / name;
                if (engine::is_supported_image_path(file)) found.push_back(std::move(file));
            }
        }
    }

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(ucasemap_open("", 0, &status), &ucasemap_close);
    // Each key is lowered once instead of in every comparison, and its index leads back to the
    // path, whose original bytes are kept.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const std::string lossy = text::from_bytes_lossy(found[i].native());
        keys.emplace_back(U_SUCCESS(status) ? lower_case(lossy, map.get()) : lossy, i);
    }
    // readdir promises no order, hence the sort. Names that differ only in case, such as "A.png"
    // and "a.png", have equal keys and keep the order in which they were found.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> sorted;
    sorted.reserve(found.size());
    for (auto& k : keys) sorted.push_back(std::move(found[k.second]));
    return sorted;
}

std::mutex& output_write_lock() {
    // The output functions above do not take this mutex themselves; a caller that needs writes to
    // exclude each other holds it around them.
    static std::mutex mu;
    return mu;
}

}  // namespace quorvex::jobs
