/*
 * Gives the file jobs one notion of when two paths are the same, and makes output folders.
 * Comparison works on text alone: one component walker feeds equality, the identity text and the
 * prefix test, so the three agree on what counts as a component. Only canonicalising and folder
 * creation touch the file system.
 */
#include "jobs/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/os_error.h"

namespace quorvex::jobs {

std::filesystem::path canonical_or_as_passed(const std::filesystem::path& path) {
    // With a null buffer realpath allocates the result by malloc, so the pointer must release it
    // with free, not delete.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return path;
    return std::filesystem::path(resolved.get());
}

namespace {

// Walks the components of a path: "/" for the root, a leading "." of a relative path, then
// every name; empty and later "." components are skipped.
class Components {
public:
    explicit Components(std::string_view s) : s_(s) {}

    // False at the end; otherwise `out` gets the next component.
    bool next(std::string_view& out) {
        // Position 0 means nothing has been handed out yet, as every returned component moves past
        // it. Thus "./a" gives "." then "a", and differs from "a".
        if (pos_ == 0 && !s_.empty()) {
            if (s_[0] == '/') {
                pos_ = 1;
                out = s_.substr(0, 1);
                return true;
            }
            const std::size_t end = s_.find('/');
            if (s_.substr(0, end) == ".") {
                pos_ = end == std::string_view::npos ? s_.size() : end;
                out = ".";
                return true;
            }
        }
        while (pos_ < s_.size()) {
            while (pos_ < s_.size() && s_[pos_] == '/') ++pos_;
            const std::size_t start = pos_;
            while (pos_ < s_.size() && s_[pos_] != '/') ++pos_;
            const std::string_view c = s_.substr(start, pos_ - start);
            if (c.empty() || c == ".") continue;
            out = c;
            return true;
        }
        return false;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

bool same_path(std::string_view a, std::string_view b) {
    if (a == b) return true;
    Components ca(a), cb(b);
    std::string_view x, y;
    for (;;) {
        const bool ha = ca.next(x);
        const bool hb = cb.next(y);
        // One path ended first, as with "/a" against "/a/b".
        if (ha != hb) return false;
        if (!ha) return true;
        if (x != y) return false;
    }
}

std::string path_identity(std::string_view path) {
    // Names never hold "/", and only the first component can be "/", so the joined text
    // tells component lists apart.
    Components c(path);
    std::string out;
    // The root component gets a separator after it too, so "/a" becomes "//a", one byte longer
    // than the input.
    out.reserve(path.size() + 1);
    std::string_view x;
    for (bool first = true; c.next(x); first = false) {
        if (!first) out += '/';
        out.append(x);
    }
    return out;
}

bool path_starts_with(std::string_view path, std::string_view prefix) {
    Components cp(path), cx(prefix);
    std::string_view x, y;
    for (;;) {
        // Running out of prefix first is a match, so an empty prefix leads every path. Whole names
        // are compared: "/a" does not lead "/ab".
        if (!cx.next(y)) return true;
        if (!cp.next(x) || x != y) return false;
    }
}

Result<void> create_folder_all(const std::filesystem::path& folder) {
    const std::string& s = folder.native();
    if (s.empty()) return {};
    struct stat st;
    if (::stat(s.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    // Make each prefix that ends a component, from the top down.
    std::string prefix;
    prefix.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = s.find('/', i);
        if (j == std::string::npos) j = s.size();
        prefix.append(s, i, j - i);
        const bool last = s.find_first_not_of('/', j) == std::string::npos;
        // Skips the empty text before a leading "/" and the repeats in "a//b", where no new name
        // was added.
        if (!prefix.empty() && prefix.back() != '/') {
            if (::mkdir(prefix.c_str(), 0777) != 0) {
                // Saved at once, because the stat below may overwrite errno.
                const int e = errno;
                if (e != EEXIST) return err(os_error_text(e));
                // EEXIST also covers a folder another process has just made. stat follows links,
                // so a link to a folder passes and a dangling one fails here.
                if (::stat(prefix.c_str(), &st) != 0) return err(last_os_error_text());
                if (!S_ISDIR(st.st_mode)) return err(os_error_text(last ? EEXIST : ENOTDIR));
            }
        }
        if (j < s.size()) prefix.push_back('/');
        i = j + 1;
        if (last) break;
    }
    return {};
}

}  // namespace quorvex::jobs
