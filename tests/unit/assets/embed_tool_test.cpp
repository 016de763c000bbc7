// build/embed-assets run on a small fixture folder.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/base64.h"
#include "test_folders.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are, which matters for the compressed block. A file that
// cannot be opened reads as an empty string.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Creates parent folders first, so nested keys need no setup. The temporary stream closes at the
// end of the statement, so the bytes are written out before the tool starts.
void write_text(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// One record of the text listing. The last field is "-" when the file has its own stream, or else
// the key of the file whose stream it reuses.
struct Listed {
    std::string key;
    std::size_t stored, bytes;
    int quality;
    std::string shares;
};

// One entry of the generated C++ table. The offset and stored size locate a Brotli stream in the
// binary block, and the original size tells how large it unpacks.
struct Row {
    std::string key;
    std::size_t offset, stored, original;
};

// Gives each test its own temporary tree. The input folder is named but not created here;
// write_text makes it on first use, and the missing-folder test depends on that.
class EmbedTool : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/qv-embed-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        dist_ = root_ / "dist";
        out_ = root_ / "out";
    }
    void TearDown() override { fs::remove_all(root_); }

    // The extra text goes into the shell command unquoted, so an empty string adds no argument at
    // all, and callers must quote special characters themselves. Returns the exit code, or -1 if
    // the tool did not exit normally.
    int run_tool(const std::string& extra = "") {
        const std::string tool = std::string(QUORVEX_BUILD_DIR) + "/embed-assets";
        const std::string cmd =
            "'" + tool + "' '" + dist_.string() + "' '" + out_.string() + "' " + extra + " 2>/dev/null";
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Fields are split at white space, so fixture names must not contain any. Reading stops at the
    // first record that lacks a field.
    std::vector<Listed> listing() {
        std::vector<Listed> out;
        std::istringstream in(read_text(out_ / "embedded_ui.txt"));
        Listed l;
        while (in >> l.key >> l.stored >> l.bytes >> l.quality >> l.shares) out.push_back(l);
        return out;
    }

    std::vector<Row> table_rows(const std::string& table) {
        std::vector<Row> out;
        // Matches generated source text of the form {"/a.txt", 0u, 21u, 17u}: key, offset, stored
        // size, original size. The u suffixes are part of the pattern, so a change in the
        // generator's number format would yield no rows.
        const std::regex row(R"re(\{"([^"]*)", ([0-9]+)u, ([0-9]+)u, ([0-9]+)u\})re");
        for (std::sregex_iterator it(table.begin(), table.end(), row), end; it != end; ++it)
            out.push_back({(*it)[1], std::stoul((*it)[2]), std::stoul((*it)[3]), std::stoul((*it)[4])});
        return out;
    }

    // Searches only between the start of the array and its closing nullptr, so a hash elsewhere in
    // the file cannot count. The single quotes stay in the result, as a content security policy
    // needs them.
    std::vector<std::string> table_hashes(const std::string& table) {
        std::vector<std::string> out;
        const auto start = table.find("kScriptHashes[] = {");
        const auto stop = table.find("nullptr};", start);
        const std::string list = table.substr(start, stop - start);
        const std::regex quoted(R"re("('sha256-[^"]*')")re");
        for (std::sregex_iterator it(list.begin(), list.end(), quoted), end; it != end; ++it)
            out.push_back((*it)[1]);
        return out;
    }

    fs::path root_, dist_, out_;
};

TEST_F(EmbedTool, SortedKeysSharedStreamsQualityBySizeAndScriptHashes) {
    // A fixed seed gives the same 5 MiB in every run. Random bytes hardly compress, so the stored
    // stream stays large as well.
    std::mt19937 rng(7);
    std::string big(5u << 20, '\0');
    for (char& c : big) c = static_cast<char>(rng());
    // The same inline script appears twice and must give one hash. The script with a src has no
    // inline text to hash.
    const std::string html =
        "<script>console.log(1)</script><script src=\"x.js\"></script><script>console.log(1)</script>";
    write_text(dist_ / "a.txt", "hello, interface\n");
    write_text(dist_ / "copy" / "a.txt", "hello, interface\n");
    write_text(dist_ / "big.bin", big);
    write_text(dist_ / "p.html", html);
    ASSERT_EQ(run_tool(), 0);

    const auto listed = listing();
    ASSERT_EQ(listed.size(), 4u);
    std::vector<std::string> keys;
    for (const auto& l : listed) keys.push_back(l.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"/a.txt", "/big.bin", "/copy/a.txt", "/p.html"}));
    EXPECT_EQ(listed[0].shares, "-");
    EXPECT_EQ(listed[2].shares, "/a.txt");
    EXPECT_EQ(listed[1].shares, "-");
    // The large file is packed at Brotli quality 9 and the small ones at 11, the highest and
    // slowest setting.
    EXPECT_EQ(listed[1].quality, 9);
    EXPECT_EQ(listed[0].quality, 11);
    EXPECT_EQ(listed[3].quality, 11);
    EXPECT_EQ(listed[1].bytes, big.size());

    const std::string table = read_text(out_ / "embedded_ui_table.cpp");
    EXPECT_EQ(table_hashes(table), std::vector<std::string>{"'sha256-CihokcEcBW4atb/CW/XWsvWwbTjqwQlE9nj9ii5ww5M='"});

    // Every row's stream gives the file back; the copy points at the same stream.
    const auto rows = table_rows(table);
    ASSERT_EQ(rows.size(), 4u);
    // Identical content is stored once: the copy has its own row but the offset of the first file.
    EXPECT_EQ(rows[0].offset, rows[2].offset);
    const std::string bin = read_text(out_ / "embedded_ui.bin");
    const std::string expected[] = {"hello, interface\n", big, "hello, interface\n", html};
    std::size_t stored_total = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].key);
        EXPECT_EQ(rows[i].stored, listed[i].stored);
        // Checked before the pointer is formed, so a wrong offset ends the test and does not read
        // past the block.
        ASSERT_LE(rows[i].offset + rows[i].stored, bin.size());
        std::string back(rows[i].original, '\0');
        // Brotli takes the room available in this variable and leaves the number of bytes written
        // in it.
        std::size_t size = back.size();
        ASSERT_EQ(BrotliDecoderDecompress(rows[i].stored, reinterpret_cast<const uint8_t*>(bin.data()) + rows[i].offset,
                                          &size, reinterpret_cast<uint8_t*>(back.data())),
                  BROTLI_DECODER_RESULT_SUCCESS);
        EXPECT_EQ(size, expected[i].size());
        EXPECT_TRUE(back == expected[i]);
        // Counts just the rows with a stream of their own. The sum must equal the block size,
        // which rules out padding as well as second copies.
        if (listed[i].shares == "-") stored_total += rows[i].stored;
    }
    EXPECT_EQ(bin.size(), stored_total) << "a shared content is stored once";
}

// The cases try the HTML scanner: a script inside a comment, an upper-case tag, data-src in place
// of src, a line break before src, a tag that merely starts with "script", a > inside a quoted
// value, and an empty script. The .js file contains a script tag but is not a document, so it adds
// nothing.
TEST_F(EmbedTool, ScriptHashesOfEveryDocumentInOrderOnce) {
    write_text(dist_ / "b.html",
               "<!-- <script>commented()</script> -->\n"
               "<SCRIPT type=\"module\" data-src=\"y\">second()</SCRIPT>\n"
               "<script\nsrc='z.js'></script><scripts>not a script</scripts>\n"
               "<script data-note=\"a>b\">third()</script><script></script>");
    write_text(dist_ / "a.html", "<script>first()</script>");
    write_text(dist_ / "c.js", "<script>notHtml()</script>");
    ASSERT_EQ(run_tool(), 0);
    // Works out the expected value with OpenSSL: the SHA-256 of the script text in base64, quoted
    // as in the table.
    auto hash = [](const std::string& text) {
        unsigned char md[32];
        unsigned int len = 0;
        EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
        return "'sha256-" + quorvex::base64::encode(std::string_view(reinterpret_cast<char*>(md), len)) + "'";
    };
    const auto hashes = table_hashes(read_text(out_ / "embedded_ui_table.cpp"));
    // a.html was written last but comes first, so key order counts and not creation order. Within
    // a document, source order holds. The empty script has a hash of its own.
    EXPECT_EQ(hashes, (std::vector<std::string>{hash("first()"), hash("second()"), hash("third()"), hash("")}));
}

// The optional argument sets the namespace and the linker symbol together, so two tables can be
// linked into one program without a clash. In the symbol, "::" becomes an underscore.
TEST_F(EmbedTool, NamespaceArgumentNamesTheTableAndItsSymbol) {
    write_text(dist_ / "index.html", "<p>probe</p>");
    ASSERT_EQ(run_tool(), 0);
    const std::string product = read_text(out_ / "embedded_ui_table.cpp");
    EXPECT_NE(product.find("namespace quorvex::assets {"), std::string::npos);
    EXPECT_NE(product.find("const unsigned char quorvex_embedded_ui[]"), std::string::npos);
    EXPECT_NE(read_text(out_ / "embedded_ui.S").find("\nquorvex_embedded_ui:\n"), std::string::npos);

    ASSERT_EQ(run_tool("quorvex::probe"), 0);
    const std::string probe = read_text(out_ / "embedded_ui_table.cpp");
    EXPECT_NE(probe.find("namespace quorvex::probe {"), std::string::npos);
    EXPECT_EQ(probe.find("namespace quorvex::assets {"), std::string::npos);
    // The two counts are one file and no script hashes, as the page has no script.
    EXPECT_NE(probe.find("const EmbeddedTable kEmbeddedTable = {kEmbeddedEntries, 1, kScriptHashes, 0, "
                         "quorvex_probe_embedded_ui};"),
              std::string::npos);
    const std::string as = read_text(out_ / "embedded_ui.S");
    EXPECT_NE(as.find(".global quorvex_probe_embedded_ui\n"), std::string::npos);
    // The default symbol is not a substring of the probe's, so finding nothing proves that no
    // reference to it was left.
    EXPECT_EQ(as.find("quorvex_embedded_ui"), std::string::npos);
    EXPECT_EQ(table_rows(probe).size(), 1u);

    // The inner quotes let the shell pass each value as one argument. Otherwise the space would
    // split the first and the semicolon would end the command.
    for (const char* bad : {"'two words'", "'a::'", "'::a'", "'1x'", "'a;b'"}) {
        SCOPED_TRACE(bad);
        // Removes the output of the run before, which would make the check for a missing file
        // fail.
        fs::remove_all(out_);
        EXPECT_EQ(run_tool(bad), 2);
        EXPECT_FALSE(fs::exists(out_ / "embedded_ui_table.cpp"));
    }
}

// No file was written, so the input folder does not exist. The tool must report failure and leave
// no table that a build could pick up.
TEST_F(EmbedTool, RefusesAMissingFolder) {
    EXPECT_NE(run_tool(), 0);
    EXPECT_FALSE(fs::exists(out_ / "embedded_ui_table.cpp"));
}

}  // namespace
