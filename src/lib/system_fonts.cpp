/*
 * Lists the installed font families and returns single faces as base64 font files. Listing walks
 * the font folders, sorts the paths, maps each file and lets FreeType read the names of its faces,
 * keeping the most regular face per family. Reading takes a path and face index, such as a listing
 * entry carries, but checks the path afresh against the same folders before opening it. A plain
 * font is returned whole, while a collection has the wanted face cut out. Both commands wait for
 * their result from the blocking pool.
 */
#include "lib/system_fonts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_TABLES_H

#include "common/base64.h"
#include "common/files.h"
#include "common/json.h"
#include "common/os_error.h"
#include "common/rt.h"
#include "common/text.h"
#include "lib/commands.h"
#include "lib/font_file.h"

namespace quorvex::shell {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kMaxDepth = 8;
// Tested when a folder is entered, not per file, so a folder already being read is finished even
// if that passes the limit.
constexpr std::size_t kMaxCollected = 4000;
constexpr std::size_t kMaxFamilies = 2000;
// Applies to reading a face, which holds the whole file in memory; listing maps files and has no
// such limit.
constexpr std::uint64_t kMaxReadBytes = 64ull * 1024 * 1024;
// FreeType addresses faces with the low 16 bits of the index.
constexpr std::uint64_t kMaxFreeTypeFaces = 0x10000;

bool has_font_extension(const fs::path& path) {
    std::string ext = path.extension().native();
    // The extension includes its dot, so each accepted one is exactly four bytes long.
    if (ext.size() != 4) return false;
    for (char& c : ext) {
        // Only ASCII letters are folded, which keeps the result independent of the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc";
}

// Byte-wise comparison of the paths' components, one by one.
bool path_less(const fs::path& a, const fs::path& b) {
    // Whole strings would sort differently: '-' comes before '/', so "fonts/a-b/x.ttf" would
    // precede "fonts/a/x.ttf". By component, "a" is a prefix of "a-b" and comes first.
    auto ia = a.begin(), ib = b.begin();
    for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
        const int c = ia->native().compare(ib->native());
        if (c != 0) return c < 0;
    }
    // With all shared components equal, the shorter path is the lesser; equal paths give false, as
    // a sort's ordering must.
    return ia == a.end() && ib != b.end();
}

// Comparing whole components keeps "/usr/share/fonts2/x.ttf" out of "/usr/share/fonts", which a
// plain string prefix test would let in. Links and ".." are not resolved here, so both paths must
// be canonical already.
bool path_within(const fs::path& path, const fs::path& folder) {
    auto ip = path.begin();
    for (auto it = folder.begin(); it != folder.end(); ++it, ++ip) {
        if (it->empty()) continue;  // the empty element of a trailing slash
        if (ip == path.end() || ip->native() != it->native()) return false;
    }
    return true;
}

Result<fs::path> canonical_path(const std::string& path) {
    // realpath stops at the first NUL, so a string holding one would be resolved as a shorter path
    // than the caller gave.
    if (path.find('\0') != std::string::npos) return err(os_error_text(EINVAL));
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return err(last_os_error_text());
    return fs::path(real.get());
}

// Owns one FreeType instance. get() is null when initialisation failed, which callers must test;
// copying is barred so that the instance is released once.
class FreeTypeLibrary {
public:
    FreeTypeLibrary() {
        if (FT_Init_FreeType(&lib_) != 0) lib_ = nullptr;
    }
    ~FreeTypeLibrary() {
        if (lib_) FT_Done_FreeType(lib_);
    }
    FreeTypeLibrary(const FreeTypeLibrary&) = delete;
    FreeTypeLibrary& operator=(const FreeTypeLibrary&) = delete;
    FT_Library get() const { return lib_; }

private:
    FT_Library lib_ = nullptr;
};

// A font file mapped read-only; FreeType reads the pages it needs, so a large collection
// is never held whole in memory.
class MappedFile {
public:
    explicit MappedFile(const fs::path& path) {
        // O_NONBLOCK keeps the open from hanging on a named pipe that happens to carry a font
        // extension; the type check below then turns it away.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return;
        struct stat st;
        // An empty file is left out because a mapping of length 0 fails.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            // The mapping outlives the descriptor, so the descriptor can be closed in every case
            // once this block is done.
            void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                data_ = static_cast<const char*>(p);
                size_ = static_cast<std::size_t>(st.st_size);
            }
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data_) ::munmap(const_cast<char*>(data_), size_);
    }
    // A copy would unmap the same pages a second time.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool ok() const { return data_ != nullptr; }
    std::string_view bytes() const { return {data_, size_}; }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

struct FaceName {
    std::string family;
    // How far the face is from the family's regular one: upright before italic, then the
    // weight's distance from 400. A family is offered with its most regular face.
    std::pair<int, int> rank;
};

// Opens one face, copies out its name records and style, and closes it again before choosing the
// family name. Nothing is returned when FreeType cannot parse the face or no family name is found.
std::optional<FaceName> face_name(FT_Library lib, std::string_view file, std::uint32_t index) {
    FT_Face face = nullptr;
    // FreeType does not copy the buffer, so the mapped file must stay alive until FT_Done_Face.
    if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(file.data()),
                           static_cast<FT_Long>(file.size()), static_cast<FT_Long>(index), &face) != 0)
        return std::nullopt;
    std::vector<font_file::NameRecord> records;
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    records.reserve(count);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
        // The name's bytes belong to the face and vanish with it, hence the copy into the record.
        font_file::NameRecord r;
        r.platform = name.platform_id;
        r.encoding = name.encoding_id;
        r.name_id = name.name_id;
        if (name.string && name.string_len > 0)
            r.bytes.assign(reinterpret_cast<const char*>(name.string), name.string_len);
        records.push_back(std::move(r));
    }
    // The bold flag gives a rough weight of 700 or 400, used only when the OS/2 table offers none.
    // FreeType marks an absent table with version 0xFFFF, and a weight of 0 is ignored too.
    int weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 && os2->version != 0xFFFFu && os2->usWeightClass != 0)
        weight = os2->usWeightClass;
    const int italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) ? 1 : 0;
    FT_Done_Face(face);
    auto family = font_file::family_name(records);
    if (!family) return std::nullopt;
    // An upright bold of 700 ranks {0, 300} and an italic light of 300 ranks {1, 100}. Pairs
    // compare their first part first, so the upright one wins although its weight is further from
    // 400.
    return FaceName{std::move(*family), {italic, weight > 400 ? weight - 400 : 400 - weight}};
}

const char kOutsideFolders[] = "只能读取系统字体目录中的字体文件";
const char kTooLarge[] = "字体文件超过 64 MB，无法载入";

}  // namespace

std::vector<fs::path> system_font_dirs() {
    std::vector<fs::path> dirs{"/usr/share/fonts", "/usr/local/share/fonts"};
    // An empty HOME would make the user folders relative to the working directory.
    const char* home = std::getenv("HOME");
    if (home && *home) {
        dirs.push_back(fs::path(home) / ".local/share/fonts");
        dirs.push_back(fs::path(home) / ".fonts");
    }
    return dirs;
}

void collect_font_files(const fs::path& folder, unsigned depth, std::vector<fs::path>& out) {
    // The first call passes depth 0, so folders down to depth 8 are read. This bound also ends the
    // walk when a link leads back to a parent folder.
    if (depth > kMaxDepth || out.size() >= kMaxCollected) return;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that is missing or unreadable adds nothing and is no error, so the fixed list of
    // folders need not exist.
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        fs::path path = folder / name;
        bool is_dir = entry->d_type == DT_DIR;
        // Some file systems report no type, and a link's own type says nothing of its target; stat
        // follows the link and settles both.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st;
            is_dir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (is_dir) {
            collect_font_files(path, depth + 1, out);
        } else if (has_font_extension(path)) {
            out.push_back(std::move(path));
        }
    }
    ::closedir(dir);
}

std::vector<SystemFontEntry> list_font_families() {
    std::vector<fs::path> files;
    for (const auto& dir : system_font_dirs()) collect_font_files(dir, 0, files);
    // readdir returns entries in no fixed order, so without the sort the face kept among equals
    // could change between runs.
    std::stable_sort(files.begin(), files.end(), path_less);

    FreeTypeLibrary lib;
    if (!lib.get()) return {};
    std::map<std::string, std::pair<SystemFontEntry, std::pair<int, int>>> families;
    for (const auto& path : files) {
        const MappedFile file(path);
        if (!file.ok()) continue;
        const std::string_view bytes = file.bytes();
        // The count comes from the first 12 bytes alone, so it is only a claim until compared with
        // the file's size.
        std::uint64_t faces = font_file::face_count(bytes.substr(0, 12));
        // A face whose offset entry lies past the end cannot parse; skip trying.
        if (font_file::is_collection(bytes) && bytes.size() >= 12)
            faces = std::min<std::uint64_t>(faces, (bytes.size() - 12) / 4);
        // A collection of 100 bytes has room for (100 - 12) / 4 = 22 offsets, so a header claiming
        // a million faces costs 22 attempts at most.
        faces = std::min(faces, kMaxFreeTypeFaces);
        for (std::uint32_t i = 0; i < faces; ++i) {
            auto name = face_name(lib.get(), bytes, i);
            if (!name) continue;
            // Files come in path order: of equally regular faces the first stays.
            auto found = families.find(name->family);
            // A held rank of {0, 300} is replaced by {0, 0}, but an equal rank is not replaced.
            if (found != families.end() && found->second.second <= name->rank) continue;
            SystemFontEntry entry{name->family, text::from_bytes_lossy(path.native()), i};
            families.insert_or_assign(name->family, std::make_pair(std::move(entry), name->rank));
        }
    }

    std::vector<SystemFontEntry> out;
    out.reserve(std::min(families.size(), kMaxFamilies));
    // The map iterates in byte order of the family name, so the limit drops the families that sort
    // last.
    for (auto& [family, chosen] : families) {
        if (out.size() == kMaxFamilies) break;
        out.push_back(std::move(chosen.first));
    }
    return out;
}

// Checks run from path to content: resolve, confine to the font folders, test extension and size,
// then open and test again what was really opened.
Result<std::string> read_font_face(const std::string& path, std::uint32_t index) {
    auto canonical = canonical_path(path);
    if (!canonical) return err("无法读取字体文件：" + canonical.error());

    bool inside = false;
    for (const auto& dir : system_font_dirs()) {
        // The folders are resolved too, since one may itself be a link and the file's canonical
        // path would then not start with its given name. Folders that do not resolve are skipped.
        auto folder = canonical_path(dir.native());
        if (folder && path_within(*canonical, *folder)) {
            inside = true;
            break;
        }
    }
    struct stat st;
    if (!inside || ::stat(canonical->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return err(kOutsideFolders);
    if (!has_font_extension(*canonical)) return err("不支持该字体文件格式");
    if (::stat(canonical->c_str(), &st) != 0) return err("无法读取字体信息：" + last_os_error_text());
    if (static_cast<std::uint64_t>(st.st_size) > kMaxReadBytes) return err(kTooLarge);

    // The canonical path is opened, not the given one: a link swapped after the checks
    // cannot redirect the read, and a file swapped for a pipe cannot block it.
    const files::Fd fd(::open(canonical->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) return err("无法读取字体文件：" + last_os_error_text());
    struct stat opened;
    // fstat looks at the opened file itself, so this answer holds even if the path has since been
    // given to something else.
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return err(kOutsideFolders);
    // Bounded: a file that grew after its size was checked is still refused.
    auto bytes = files::read_fd(fd.get(), kMaxReadBytes);
    if (!bytes) return err("无法读取字体文件：" + bytes.error());
    if (bytes->size() > kMaxReadBytes) return err(kTooLarge);

    // A plain font has a single face, so any index but 0 is an error rather than being ignored.
    if (!font_file::is_collection(*bytes)) {
        if (index != 0) return err("字体字面索引无效");
        return base64::encode(*bytes);
    }
    auto face = font_file::cut_collection_face(*bytes, index);
    if (!face) return err(face.error());
    return base64::encode(*face);
}

}  // namespace quorvex::shell

namespace quorvex::shell {

// Both commands do their file work on the blocking pool; they share no state.
QUORVEX_COMMAND(list_system_fonts) {
    // The listing itself returns a plain vector, so an error here comes from running the task; a
    // machine without fonts gives an empty array.
    auto listed = rt::Runtime::shared().spawn_blocking([] { return list_font_families(); }).get();
    if (!listed) return err(listed.error());
    json::Writer w;
    w.begin_array();
    for (const auto& e : *listed)
        w.begin_object().field("family", e.family).field("path", e.path).field("faceIndex", e.faceIndex).end_object();
    w.end_array();
    return Answer::json_text(std::move(w).take());
}

QUORVEX_COMMAND(read_system_font) {
    QV_ARG(std::string, path, args.required<std::string>("path"));
    QV_ARG(std::uint32_t, face_index, args.required<std::uint32_t>("faceIndex"));
    // The path is moved into the task so that it owns the string, and get() then waits for the
    // outcome.
    auto data = rt::Runtime::shared()
                    .spawn_blocking([path = std::move(path), face_index] { return read_font_face(path, face_index); })
                    .get();
    if (!data) return err(data.error());
    json::Writer w;
    w.begin_object().field("data", *data).end_object();
    return Answer::json_text(std::move(w).take());
}

}  // namespace quorvex::shell
