// Build-time tool: packs the interface build (desktop-dist/) into the executable.
//
//   embed-assets DIST OUTDIR [NAMESPACE]
//
// NAMESPACE (default quorvex::assets) holds the generated table and names its assembler
// symbol, so a second table (the test probe's) can link beside the product's.
// Each distinct content becomes one Brotli stream in embedded_ui.bin (pulled in by
// embedded_ui.S with .incbin, which compiles far faster than a C array of several MiB);
// embedded_ui_table.cpp holds the sorted table of keys and the script hashes of inline
// scripts; embedded_ui.txt lists what went where.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// In bytes, 4 MiB. compress() treats the limit as inclusive: content of exactly 4194304 bytes
// still gets the highest quality, and one byte more drops to 9.
constexpr std::size_t kHighQualityLimit = 4u << 20;

// Ends the whole program on failure, so callers need no check. A file that cannot be opened has
// failbit set without eofbit and is caught below; an empty file gives an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (!in.good() && !in.eof()) {
        std::cerr << "embed-assets: cannot read " << p << "\n";
        std::exit(1);
    }
    return bytes;
}

// Returns the 32 raw digest bytes, not hex. main uses them directly as a map key and, for scripts,
// as input to base64().
std::string sha256(const std::string& bytes) {
    unsigned char md[32];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(md), len);
}

std::string base64(const std::string& in) {
    // Four characters for every started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends. A 32-byte digest needs 4 * 11 + 1 = 45; the call returns 44 and the
    // resize drops the NUL.
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Inline <script> elements (no src attribute), in document order: the element's text is
// everything between its start tag and the next "</script". Comments are skipped, and a
// quoted attribute value may hold ">".
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> out;
    // Lowering byte by byte keeps the length, so an offset found in low is valid in html. Tags are
    // matched in low, but the text is cut from html, because a hash must cover the script's exact
    // bytes.
    const std::string low = lower(html);
    std::size_t pos = 0;
    while (pos < low.size()) {
        const std::size_t open = low.find('<', pos);
        if (open == std::string::npos) break;
        // An unterminated comment hides the rest of the page, so the scan stops and keeps what it
        // has found.
        if (low.compare(open, 4, "<!--") == 0) {
            const std::size_t close = low.find("-->", open + 4);
            if (close == std::string::npos) break;
            pos = close + 3;
            continue;
        }
        std::size_t i = open + 7;
        // The character after "<script" must end the tag name, otherwise "<scripts>" would match.
        // On a mismatch the search resumes one character past this "<".
        if (low.compare(open, 7, "<script") != 0 || i >= low.size() ||
            !(is_space(low[i]) || low[i] == '>' || low[i] == '/')) {
            pos = open + 1;
            continue;
        }
        // Attributes up to the end of the start tag.
        bool has_src = false;
        while (i < low.size() && low[i] != '>') {
            if (is_space(low[i]) || low[i] == '/') {
                ++i;
                continue;
            }
            const std::size_t name_start = i;
            while (i < low.size() && !is_space(low[i]) && low[i] != '=' && low[i] != '>' && low[i] != '/') ++i;
            // The whole name is compared, so "data-src" does not count as src, while "SRC" does
            // because low is lower-cased.
            if (low.compare(name_start, i - name_start, "src") == 0 && i - name_start == 3) has_src = true;
            while (i < low.size() && is_space(low[i])) ++i;
            if (i < low.size() && low[i] == '=') {
                ++i;
                while (i < low.size() && is_space(low[i])) ++i;
                if (i < low.size() && (low[i] == '"' || low[i] == '\'')) {
                    // Jumping past the closing quote keeps a ">" inside the value from ending the
                    // tag. Without a closing quote, i moves to the end of the text and the scan
                    // stops below.
                    const std::size_t q = low.find(low[i], i + 1);
                    i = q == std::string::npos ? low.size() : q + 1;
                } else {
                    while (i < low.size() && !is_space(low[i]) && low[i] != '>') ++i;
                }
            }
        }
        if (i >= low.size()) break;
        const std::size_t body = i + 1;
        const std::size_t close = low.find("</script", body);
        if (close == std::string::npos) break;
        // For "<script>a()</script>" body is 8 and close is 11, giving "a()". pos then becomes 19,
        // past the eight characters of "</script". A script with src is still stepped over, so its
        // content is never scanned for tags.
        if (!has_src) out.push_back(html.substr(body, close - body));
        pos = close + 8;
    }
    return out;
}

std::string compress(const std::string& in, int& quality) {
    quality = in.size() <= kHighQualityLimit ? 11 : 9;
    std::size_t cap = BrotliEncoderMaxCompressedSize(in.size());
    // BrotliEncoderMaxCompressedSize returns 0 when the bound does not fit in size_t, hence the
    // fallback capacity.
    if (cap == 0) cap = in.size() + 1024;
    std::string out(cap, '\0');
    // In and out: holds the buffer's capacity before the call and the stream's real length after
    // it, which the resize below relies on.
    std::size_t size = cap;
    if (!BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, in.size(),
                               reinterpret_cast<const uint8_t*>(in.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        std::cerr << "embed-assets: brotli failed\n";
        std::exit(1);
    }
    out.resize(size);
    return out;
}

std::string c_string(const std::string& s) {
    std::ostringstream o;
    o << '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') o << '\\' << c;
        else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            // Always three octal digits, the most an escape can take, so a digit that follows in
            // the key is not absorbed. Byte 0xC3 becomes \303.
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            o << buf;
        } else o << c;
    }
    o << '"';
    return o.str();
}

// Accepts identifiers joined by "::". Each pass consumes one part and must advance, which rejects
// an empty string, a leading "::" and a trailing one such as "a::".
bool valid_namespace(const std::string& ns) {
    std::size_t i = 0;
    while (true) {
        const std::size_t start = i;
        while (i < ns.size() && (std::isalnum(static_cast<unsigned char>(ns[i])) || ns[i] == '_')) ++i;
        if (i == start || std::isdigit(static_cast<unsigned char>(ns[start]))) return false;
        if (i == ns.size()) return true;
        if (ns.compare(i, 2, "::") != 0) return false;
        i += 2;
    }
}

// quorvex::assets keeps its historical symbol; any other namespace gives its parts joined by "_".
std::string symbol_for(const std::string& ns) {
    if (ns == "quorvex::assets") return "quorvex_embedded_ui";
    std::string out;
    for (std::size_t i = 0; i < ns.size(); ++i) {
        if (ns.compare(i, 2, "::") == 0) {
            out += '_';
            // With the loop's own increment this skips both colons: "probe::ui" yields
            // "probe_ui_embedded_ui".
            ++i;
        } else {
            out += ns[i];
        }
    }
    return out + "_embedded_ui";
}

}  // namespace

// Exit status 2 means bad arguments and 1 means a failure while working. Output is gathered in
// memory and written only after every input has been read and compressed.
int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: embed-assets DIST OUTDIR [NAMESPACE]\n";
        return 2;
    }
    const fs::path dist = argv[1];
    const fs::path outdir = argv[2];
    const std::string ns = argc == 4 ? argv[3] : "quorvex::assets";
    // Checked before use because the name is pasted into the generated C++ and, through
    // symbol_for(), into the assembler source.
    if (!valid_namespace(ns)) {
        std::cerr << "embed-assets: " << ns << " is not a C++ namespace name\n";
        return 2;
    }
    const std::string symbol = symbol_for(ns);
    if (!fs::is_directory(dist)) {
        std::cerr << "embed-assets: " << dist << " is not a folder\n";
        return 1;
    }
    std::vector<std::pair<std::string, fs::path>> files;
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
        if (!e.is_regular_file()) continue;
        // Keys start with "/" and use forward slashes on every platform: DIST/js/app.js becomes
        // "/js/app.js".
        files.emplace_back("/" + fs::relative(e.path(), dist).generic_string(), e.path());
    }
    // Directory iteration order is unspecified, so sorting also fixes the stream offsets and which
    // key counts as the first owner of shared content.
    std::sort(files.begin(), files.end());  // byte order of the keys

    struct Stream {
        std::size_t offset, stored, original;
        int quality;
        std::string first_key;
    };
    // Maps a raw digest to an index in streams, so identical files are compressed and stored once.
    std::map<std::string, std::size_t> by_digest;
    std::vector<Stream> streams;
    std::string bin;
    std::vector<std::string> hashes;
    std::ostringstream table, listing;

    table << "// Generated by embed-assets.\n#include \"assets/embedded.h\"\n\n"
          << "extern \"C\" const unsigned char " << symbol << "[];\n\n"
          << "namespace " << ns << " {\n\nusing ::quorvex::assets::EmbeddedEntry;\n"
          << "using ::quorvex::assets::EmbeddedTable;\n\nconst EmbeddedEntry kEmbeddedEntries[] = {\n";
    for (const auto& [key, path] : files) {
        const std::string bytes = read_file(path);
        const std::string digest = sha256(bytes);
        std::size_t index;
        // "-" in the listing marks a file that brought its own stream; a duplicate shows the key
        // that stored the content first.
        std::string shared = "-";
        if (auto it = by_digest.find(digest); it != by_digest.end()) {
            index = it->second;
            shared = streams[index].first_key;
        } else {
            int quality = 0;
            std::string packed = compress(bytes, quality);
            index = streams.size();
            // The offset is the size of bin before packed is appended, so this must precede the
            // append. Streams of 100 and 40 bytes get offsets 0 and 100.
            streams.push_back({bin.size(), packed.size(), bytes.size(), quality, key});
            bin += packed;
            by_digest.emplace(digest, index);
        }
        // Taken only after the push_back above, which may reallocate the vector and would
        // invalidate an earlier reference.
        const Stream& s = streams[index];
        table << "    {" << c_string(key) << ", " << s.offset << "u, " << s.stored << "u, "
              << s.original << "u},\n";
        listing << key << ' ' << s.stored << ' ' << s.original << ' ' << s.quality << ' ' << shared
                << '\n';
        if (key.size() > 5 && lower(key.substr(key.size() - 5)) == ".html") {
            for (const auto& script : inline_scripts(bytes)) {
                // The single quotes belong to the value: this is the form of a hash source in a
                // Content-Security-Policy header.
                std::string h = "'sha256-" + base64(sha256(script)) + "'";
                // Repeated scripts are listed once, in order of first appearance.
                if (std::find(hashes.begin(), hashes.end(), h) == hashes.end()) hashes.push_back(h);
            }
        }
    }
    table << "};\n\nconst std::size_t kEmbeddedEntryCount = " << files.size() << ";\n\n"
          << "const char* const kScriptHashes[] = {";
    for (const auto& h : hashes) table << c_string(h) << ", ";
    // The closing nullptr keeps the array non-empty when no script was found, and the count leaves
    // it out. The extern declaration before kEmbeddedTable gives it external linkage, which a
    // namespace-scope const lacks by default in C++.
    table << "nullptr};\n\nconst std::size_t kScriptHashCount = " << hashes.size() << ";\n\n"
          << "const unsigned char* embedded_streams() { return " << symbol << "; }\n\n"
          << "extern const EmbeddedTable kEmbeddedTable;\n"
          << "const EmbeddedTable kEmbeddedTable = {kEmbeddedEntries, " << files.size() << ", kScriptHashes, "
          << hashes.size() << ", " << symbol << "};\n\n"
          << "}  // namespace " << ns << "\n";

    fs::create_directories(outdir);
    // Writes beside the target and then renames, so an existing file stays in place until its
    // replacement takes over the name. The inner block closes the stream before the rename.
    auto write = [&](const char* name, const std::string& text) {
        const fs::path p = outdir / name;
        const fs::path tmp = outdir / (std::string(name) + ".tmp");
        {
            std::ofstream out(tmp, std::ios::binary);
            out << text;
            if (!out) {
                std::cerr << "embed-assets: cannot write " << p << "\n";
                std::exit(1);
            }
        }
        fs::rename(tmp, p);
    };
    write("embedded_ui.bin", bin);
    // The .incbin path is built from OUTDIR as given, so a relative one is resolved when the
    // assembler runs. The extra zero byte follows the streams and is not counted in the table; the
    // last section marks the object as not needing an executable stack.
    write("embedded_ui.S",
          "    .section .rodata\n    .global " + symbol + "\n    .type " + symbol + ", @object\n"
          "    .balign 16\n" + symbol + ":\n    .incbin \"" + (outdir / "embedded_ui.bin").string() +
              "\"\n    .byte 0\n    .section .note.GNU-stack,\"\",@progbits\n");
    write("embedded_ui_table.cpp", table.str());
    write("embedded_ui.txt", listing.str());
    return 0;
}
