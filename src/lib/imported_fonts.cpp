/*
 * Keeps imported fonts as files named by their content, with a JSON index that maps each family to
 * a file. Saving stores the font file first and then, under a mutex, re-reads the index, replaces
 * the family's record and swaps the index in atomically. A failure between the two steps therefore
 * leaves a file no record names, not a record whose font was never stored. Loading takes no mutex,
 * because the atomic swap shows it either the old index or the new one, and it passes over records
 * it cannot use.
 */
#include "lib/imported_fonts.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "common/base64.h"
#include "common/files.h"
#include "common/os_error.h"
#include "lib/commands.h"
#include "platform/dirs.h"

namespace quorvex::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFontsDir = "watermark-fonts";
constexpr const char* kIndexFile = "watermark-fonts.json";
constexpr std::string_view kFontSuffix = ".font";
constexpr const char* kInvalidFont = "字体文件无效或超过 64 MB";

// Serialises read-change-write of the index so overlapping saves keep each other's records.
std::mutex& index_mutex() {
    // Created on first use, which the language makes thread-safe. It orders threads of this
    // process only.
    static std::mutex mu;
    return mu;
}

// The zero width space U+200B lies just past the 0x2000 to 0x200A range and is not counted, so a
// family made only of it is not blank.
bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the UTF-8 sequence at s[i] (the text is valid UTF-8: it came through the JSON
// reader); advances i.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length. For E3 80 80 it is 3: the lead keeps its low four bits, 3,
    // and two shifts by six make 0x3000, the ideographic space.
    int len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the text is taken as one byte, so nothing is read past the
    // end and `i` still advances.
    if (i + len > s.size()) len = 1;
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return c;
}

// Stores `bytes` under `path` without ever leaving a partial file under that name: a
// private temp file, written and synced, then linked to its name.
Result<void> store_font_file(const fs::path& path, std::string_view bytes) {
    // Placed beside the target because a hard link cannot cross file systems.
    const fs::path tmp = files::temp_path_beside(path);
    auto fd = files::create_new(tmp, 0600);
    if (!fd) return err("无法缓存字体文件：" + fd.error());
    // Closes and removes the temp file on any failure after its creation. The message is built by
    // the caller before this body runs, so the unlink cannot change the errno it reports.
    auto fail = [&](std::string text) -> Result<void> {
        *fd = files::Fd();
        ::unlink(tmp.c_str());
        return err(std::move(text));
    };
    // Each step runs only if the one before succeeded. The sync comes before the link, so the
    // final name does not appear until the bytes are on disk, and an error from close counts as a
    // failed write too.
    auto written = files::write_all(fd->get(), bytes);
    if (written && ::fsync(fd->get()) != 0) written = err(last_os_error_text());
    if (written) written = fd->close();
    if (!written) return fail("无法保存字体文件：" + written.error());
    // Another save of the same bytes may have got there first: its file is just as good.
    if (::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) return fail("无法缓存字体文件：" + last_os_error_text());
    ::unlink(tmp.c_str());
    return {};
}

// The field names must match those the StoredImportedFont reader requires, or the next load
// reports a damaged index.
std::string write_index(const std::vector<StoredImportedFont>& records) {
    json::Writer w({.pretty = true});
    w.begin_array();
    for (const auto& r : records) w.begin_object().field("family", r.family).field("file_name", r.file_name).end_object();
    w.end_array();
    return std::move(w).take();
}

// The bytes of a stored font, or nullopt when it cannot be used.
std::optional<std::string> read_font_file(const fs::path& path) {
    int raw;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return std::nullopt;
    // Owns the descriptor from here on, so every return below closes it.
    files::Fd fd(raw);
    struct stat st;
    // Checked before the buffer is allocated, so the reported size cannot demand more than the
    // limit.
    if (::fstat(raw, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxImportedFontBytes)
        return std::nullopt;
    std::string out(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t len = 0;
    // Reads until end of file instead of trusting the reported size. With 10 bytes, the first read
    // may fill the buffer; it then grows to 11, the next read returns 0, and the buffer is cut
    // back to 10.
    for (;;) {
        // One byte past the limit tells a file that grew meanwhile.
        if (len == out.size()) {
            if (out.size() > kMaxImportedFontBytes) return std::nullopt;
            out.resize(out.size() + 1);
        }
        const ssize_t n = ::read(raw, out.data() + len, out.size() - len);
        if (n < 0) {
            // A signal interrupted the read before any byte arrived, so it is simply repeated.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        len += static_cast<std::size_t>(n);
    }
    // Drops the spare byte, and the zero filling left over if the file shrank while being read.
    out.resize(len);
    if (out.size() > kMaxImportedFontBytes) return std::nullopt;
    return out;
}

}  // namespace

// Parses into a local record and moves it out only on success, so a failed parse leaves `out`
// unchanged. The payload reader below does the same.
Result<void> from_json(const json::Raw& raw, StoredImportedFont& out) {
    StoredImportedFont r;
    QV_TRY(json::Record(raw, "StoredImportedFont", json::Record::object_or_array)
               .required("family", r.family)
               .required("file_name", r.file_name)
               .done());
    out = std::move(r);
    return {};
}

Result<void> from_json(const json::Raw& raw, ImportedFontPayload& out) {
    ImportedFontPayload p;
    QV_TRY(json::Record(raw, "ImportedFontPayload", json::Record::object_or_array)
               .required("family", p.family)
               .required("data", p.data)
               .done());
    out = std::move(p);
    return {};
}

// Equal bytes give equal names, which is what stores a font shared by several families only once.
// Throws instead of returning an error when the digest cannot be made.
std::string font_file_name(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len != 32)
        throw std::runtime_error("SHA-256 is not available");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name;
    name.reserve(64 + kFontSuffix.size());
    for (unsigned int i = 0; i < len; ++i) {
        // High half first: the byte 0xAF becomes "af". 32 bytes thus give the 64 digits
        // is_font_file_name asks for.
        name += kHex[digest[i] >> 4];
        name += kHex[digest[i] & 15];
    }
    name += kFontSuffix;
    return name;
}

bool is_font_file_name(std::string_view name) {
    // The length, 64 digits plus 5 for the suffix, is tested first; substr(64) would throw on a
    // shorter name, and the loop below relies on it too.
    if (name.size() != 64 + kFontSuffix.size() || name.substr(64) != kFontSuffix) return false;
    for (std::size_t i = 0; i < 64; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Stops at the first character that is not white space, and an empty text counts as blank.
bool is_blank(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (!is_unicode_white_space(next_code_point(s, i))) return false;
    return true;
}

Result<fs::path> imported_fonts_dir() {
    auto fonts = platform::in_app_data_dir(kFontsDir);
    if (!fonts) return fonts;
    QV_TRY(platform::create_private_dirs(*fonts));
    return fonts;
}

Result<fs::path> imported_fonts_index_path() { return platform::in_app_data_dir(kIndexFile); }

Result<std::vector<StoredImportedFont>> read_imported_font_index() {
    auto path = imported_fonts_index_path();
    if (!path) return err(path.error());
    struct stat st;
    if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::vector<StoredImportedFont>();
    auto text = files::read_all(*path);
    if (!text) return err("无法读取已导入字体：" + text.error());
    auto records = json::read<std::vector<StoredImportedFont>>(*text);
    // A damaged index is an error and not an empty list, so a save stops here instead of replacing
    // it with a single record.
    if (!records) return err("已导入字体记录已损坏：" + records.error());
    return records;
}

Result<std::string> load_imported_fonts() {
    auto records = read_imported_font_index();
    if (!records) return err(records.error());
    auto dir = imported_fonts_dir();
    if (!dir) return err(dir.error());
    json::Writer w;
    w.begin_array();
    for (const auto& r : *records) {
        // A tampered index must not lead the core to files outside the font folder.
        if (!is_font_file_name(r.file_name)) continue;
        auto bytes = read_font_file(*dir / r.file_name);
        // A font that is gone, unreadable or too large is left out, and the remaining ones still
        // load.
        if (!bytes) continue;
        w.begin_object().field("family", r.family).field("data", base64::encode(*bytes)).end_object();
    }
    w.end_array();
    return std::move(w).take();
}

Result<void> save_imported_font(const ImportedFontPayload& payload) {
    if (is_blank(payload.family) || payload.data.empty() || payload.data.size() > kMaxImportedFontBytes)
        return err(kInvalidFont);
    const std::string_view bytes(reinterpret_cast<const char*>(payload.data.data()), payload.data.size());
    const std::string name = font_file_name(bytes);
    auto dir = imported_fonts_dir();
    if (!dir) return err(dir.error());
    const fs::path file = *dir / name;
    struct stat st;
    // The name comes from the content, so an existing entry is taken to hold these bytes and is
    // not rewritten. This runs outside the mutex; two saves of the same font may both get here,
    // and the link step settles it.
    if (::lstat(file.c_str(), &st) != 0) QV_TRY(store_font_file(file, bytes));

    // Held from reading the index to replacing it. Released in between, it would let another
    // save's record be overwritten.
    std::lock_guard lock(index_mutex());
    auto records = read_imported_font_index();
    if (!records) return err(records.error());
    // The family is removed and appended again, so saving A over the records A, B leaves B, A.
    // Only the record goes: its font file stays, and another family may still name it.
    std::erase_if(*records, [&](const StoredImportedFont& r) { return r.family == payload.family; });
    records->push_back(StoredImportedFont{payload.family, name});
    const std::string text = write_index(*records);
    auto path = imported_fonts_index_path();
    if (!path) return err(path.error());
    auto saved = files::replace_atomically(*path, text, files::mode_after_umask(0666));
    if (!saved) return err("无法保存字体记录：" + saved.error());
    return {};
}

}  // namespace quorvex::shell

namespace quorvex::shell {
namespace {

QUORVEX_COMMAND(load_imported_fonts) {
    auto answer = load_imported_fonts();
    if (!answer) return err(answer.error());
    // The text is already complete JSON and is passed on as it stands, not encoded again as a
    // string.
    return Answer::json_text(std::move(*answer));
}

QUORVEX_COMMAND(save_imported_font) {
    QV_ARG(ImportedFontPayload, payload, args.required<ImportedFontPayload>("payload"));
    QV_TRY(save_imported_font(payload));
    return Answer(nullptr);
}

}  // namespace
}  // namespace quorvex::shell
