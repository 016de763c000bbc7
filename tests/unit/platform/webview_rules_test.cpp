/*
 * Checks the rules that decide what a web view may load, call, open and save, using plain values
 * and no web view. Most tests run a table of accepted and refused input through one rule function:
 * asset paths, permission rows, bridge messages, navigations, new windows, dropped files and
 * dialog texts. The download test works in a temporary folder of its own, because that rule
 * reserves a name by creating the file.
 */
#include "platform/webview_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/assets.h"
#include "platform/permissions.h"

namespace quorvex::platform {
namespace {

namespace fs = std::filesystem;

struct Folder {
    Folder() {
        char tmpl[] = "/tmp/qv-webview-XXXXXX";
        // mkdtemp writes the final name over the X's, so the template must be a writable array and
        // not a string literal. The path copies the name before the array goes out of scope.
        path = ::mkdtemp(tmpl);
    }
    // Removes symbolic links themselves and does not follow them, so the dangling link made by the
    // download test goes too.
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

// A small asset table with two fixed entries. It matches the exact path, leading slash and letter
// case included, so any rewriting of the path by the request function would show in the results.
class MapTable : public AssetTable {
public:
    std::optional<std::vector<unsigned char>> lookup(std::string_view path) const override {
        if (path == "/index.html") return std::vector<unsigned char>{'<', 'p', '>'};
        if (path == "/LICENSE") return std::vector<unsigned char>{'x'};
        return std::nullopt;
    }
    std::vector<std::string> entries() const override { return {"/LICENSE", "/index.html"}; }
};

TEST(AssetScheme, MimeTypeByExtensionOfTheLastComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/a-1.js", "text/javascript"},
        {"/m.mjs", "text/javascript"},
        {"/s.css", "text/css"},
        {"/w/tiny.wasm", "application/wasm"},
        {"/x.json", "application/json"},
        {"/i.png", "image/png"},
        {"/i.webp", "image/webp"},
        {"/i.svg", "image/svg+xml"},
        {"/f.woff2", "font/woff2"},
        {"/LICENSE", "text/plain; charset=utf-8"},
        {"/dir.d/LICENSE", "text/plain; charset=utf-8"},
        {"/a.gif", "application/octet-stream"},
        {"/a.HTML", "application/octet-stream"},
    };
    // Only the last component counts: "/dir.d/LICENSE" has no extension although its folder has a
    // dot, and is served as plain text. Extensions are case-sensitive, so "/a.HTML" gets the type
    // for unknown ones.
    for (auto [path, mime] : cases) EXPECT_EQ(asset_mime_type(path), mime) << path;
}

TEST(AssetScheme, FoundAndUnknownPaths) {
    MapTable table;
    auto ok = answer_asset_request(table, "/index.html");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.reason, "OK");
    EXPECT_EQ(ok.mime, "text/html; charset=utf-8");
    EXPECT_EQ(ok.body.size(), 3u);
    // The root is not turned into "/index.html", and a path in other letter case is not found.
    for (const char* path : {"/nope", "/INDEX.HTML", "/", ""}) {
        auto missing = answer_asset_request(table, path);
        EXPECT_EQ(missing.status, 404) << path;
        EXPECT_EQ(missing.reason, "Not Found");
        EXPECT_EQ(missing.mime, "text/plain; charset=utf-8");
        EXPECT_TRUE(missing.body.empty());
    }
}

TEST(Permissions, PatternsAndRows) {
    auto p = Permissions::parse(R"([{"ops":["set_theme"],"windows":["main","crop-*"]},
                                    {"ops":["start_dragging"],"windows":["preferences"]}])");
    ASSERT_TRUE(p.ok()) << p.error();
    struct Case {
        const char* op;
        const char* label;
        bool allowed;
    } cases[] = {
        {"set_theme", "main", true},        {"set_theme", "crop-1", true},
        {"set_theme", "crop-", true},       {"set_theme", "crop", false},
        {"set_theme", "mainx", false},      {"set_theme", "preferences", false},
        {"start_dragging", "preferences", true}, {"start_dragging", "main", false},
        {"set_always_on_top", "main", false},    // no row at all
    };
    // A trailing star matches any rest, even an empty one: "crop-*" takes "crop-1" and "crop-" but
    // not "crop". A pattern without a star must equal the whole label, which keeps "mainx" out of
    // "main". An operation that has no row is refused.
    for (const auto& c : cases) EXPECT_EQ(p->allows(c.op, c.label), c.allowed) << c.op << " " << c.label;
    // A single string in place of the list of operations fails the whole parse; it is not read as
    // a list of one.
    EXPECT_FALSE(Permissions::parse(R"([{"ops":"set_theme","windows":[]}])").ok());
}

TEST(Permissions, CommittedRows) {
    auto p = Permissions::from_config();
    ASSERT_TRUE(p.ok()) << p.error();
    for (const char* op : {"set_theme", "scale_factor", "listen"})
        for (const char* w : {"main", "preferences", "dropzone", "crop-7"}) EXPECT_TRUE(p->allows(op, w)) << op << w;
    // The other windows may use these, but a crop window may not, although it has the operations
    // of the group above.
    for (const char* op : {"start_dragging", "start_resize_dragging", "set_content_protected"}) {
        for (const char* w : {"main", "preferences", "dropzone"}) EXPECT_TRUE(p->allows(op, w)) << op << w;
        EXPECT_FALSE(p->allows(op, "crop-7")) << op;
    }
    EXPECT_FALSE(p->allows("set_always_on_top", "main"));
}

TEST(BridgeMessage, RefusedShapes) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    using V = std::vector<std::string>;
    const std::optional<V> refused[] = {
        std::nullopt,                                    // not an array of strings
        V{},
        V{token, "cmd", "show_main_window"},             // three
        V{token, "cmd", "show_main_window", "{}", "x"},  // five
        V{"ffffffffffffffffffffffffffffffff", "cmd", "show_main_window", "{}"},  // another view's
        V{token, "CMD", "show_main_window", "{}"},
        V{token, "event", "x", "{}"},
        V{"cmd", token, "show_main_window", "{}"},       // four strings, wrong order
    };
    // A wrong count, a foreign token, an unknown kind and a wrong order all end in the same text,
    // so the answer does not tell which check failed. The kind is case-sensitive: "CMD" is
    // refused.
    for (const auto& m : refused) {
        auto r = check_bridge_message(m, token);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "forbidden");
    }
    // The order is token, kind, name, arguments. The arguments come out as the same JSON text that
    // went in.
    auto cmd = check_bridge_message(V{token, "cmd", "quit_application", "{\"a\":1}"}, token);
    ASSERT_TRUE(cmd.ok());
    EXPECT_EQ(cmd->kind, BridgeKind::Command);
    EXPECT_EQ(cmd->name, "quit_application");
    EXPECT_EQ(cmd->args, "{\"a\":1}");
    auto op = check_bridge_message(V{token, "op", "scale_factor", "{}"}, token);
    ASSERT_TRUE(op.ok());
    EXPECT_EQ(op->kind, BridgeKind::Operation);
}

TEST(Navigation, VerdictsAndTheTopFrame) {
    using V = NavigationVerdict;
    struct Case {
        const char* uri;
        V verdict;
        bool top;
    };
    const Case cases[] = {
        {"quorvex://localhost/index.html", V::Render, true},
        {"quorvex://localhost/index.html?window=preferences", V::Render, true},
        {"about:srcdoc", V::Render, false},
        {"about:blank", V::Render, false},
        {"blob:quorvex://localhost/7b1c-uuid", V::Download, false},
        {"blob:quorvex://localhost.evil/uuid", V::Refuse, false},
        {"quorvex://localhost", V::Refuse, false},
        {"quorvex://localhost.evil/x", V::Refuse, false},
        {"quorvex://other/index.html", V::Refuse, false},
        {"https://example.invalid/", V::Refuse, false},
        {"blob:https://example.invalid/uuid", V::Refuse, false},
        {"blob:null/uuid", V::Refuse, false},
        {"file:///etc/passwd", V::Refuse, false},
        {"about:config", V::Refuse, false},
        {"about:blank#x", V::Refuse, false},
        {"javascript:alert(1)", V::Refuse, false},
        {"data:text/html,x", V::Refuse, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(navigation_verdict(c.uri), c.verdict) << c.uri;
        // The top frame is held to a stricter rule than the verdict: "about:blank" and
        // "about:srcdoc" may render, but not there.
        EXPECT_EQ(top_frame_allowed(c.uri), c.top) << c.uri;
    }
}

TEST(NewWindows, OnlyWebAddressesOpenedByTheUser) {
    struct Case {
        const char* uri;
        bool gesture;
        std::optional<std::string> target;
    };
    const Case cases[] = {
        {"https://a/b", true, "https://a/b"},
        {"HTTPS://A/", true, "https://a/"},
        {"http://127.0.0.1:8080/x?y#z", true, "http://127.0.0.1:8080/x?y#z"},
        {"https://a/b", false, std::nullopt},
        {"http://a/", false, std::nullopt},
        {"javascript:alert(1)", true, std::nullopt},
        {"data:text/html,x", true, std::nullopt},
        {"file:///etc/passwd", true, std::nullopt},
        {"quorvex://localhost/index.html", true, std::nullopt},
        {"blob:quorvex://localhost/x", true, std::nullopt},
        {"blob:https://a/x", true, std::nullopt},
        {"about:blank", true, std::nullopt},
        {"about:srcdoc", true, std::nullopt},
        {"ftp://a/", true, std::nullopt},
        {"", true, std::nullopt},
        {"https://", true, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(new_window_target(c.uri, c.gesture), c.target) << c.uri << " " << c.gesture;
}

TEST(Theme, DarkRule) {
    // A true first argument decides alone. When it is false or absent the theme name decides, and
    // "dark" counts only after a hyphen or colon, in either letter case: "Adwaita-DARK" is dark,
    // "Darkness" is not.
    EXPECT_TRUE(system_theme_is_dark(std::nullopt, std::string("Adwaita:dark")));
    EXPECT_TRUE(system_theme_is_dark(false, std::string("Adwaita-dark")));
    EXPECT_TRUE(system_theme_is_dark(false, std::string("Adwaita-DARK")));
    EXPECT_FALSE(system_theme_is_dark(false, std::string("Adwaita")));
    EXPECT_FALSE(system_theme_is_dark(false, std::string("Darkness")));
    EXPECT_FALSE(system_theme_is_dark(std::nullopt, std::nullopt));  // unreadable: light
    EXPECT_TRUE(system_theme_is_dark(true, std::nullopt));
    EXPECT_TRUE(system_theme_is_dark(true, std::string("Adwaita")));
}

TEST(Downloads, FreeNameNeverReplacing) {
    Folder f;
    std::ofstream(f.path / "report.pdf") << "mine";
    // A check that follows links would report this name as free, and creating the file would then
    // write to the link's target, outside the name that was asked for.
    ASSERT_EQ(::symlink((f.path / "missing-target").c_str(), (f.path / "report-2.pdf").c_str()), 0);
    // Only the last component of the suggested name is used, so the file lands directly in the
    // folder and "sub/dir" need not exist.
    auto first = reserve_download_path(f.path, "sub/dir/report.pdf");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->filename(), "report-3.pdf");  // the dangling link's name counts as taken
    // The name is taken by creating the file at once. That is why the next request for the same
    // name moves on to "report-4.pdf" although nothing has been downloaded yet.
    EXPECT_TRUE(fs::is_regular_file(*first));
    auto second = reserve_download_path(f.path, "report.pdf");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->filename(), "report-4.pdf");
    // An empty suggestion still needs a name, and gets a fixed one without an extension.
    auto unnamed = reserve_download_path(f.path, "");
    ASSERT_TRUE(unnamed.ok());
    EXPECT_EQ(unnamed->filename(), "download");
    std::ifstream in(f.path / "report.pdf");
    std::string kept;
    in >> kept;
    // The file that was there first keeps its content, and the link is still a link.
    EXPECT_EQ(kept, "mine");
    EXPECT_TRUE(fs::is_symlink(f.path / "report-2.pdf"));
}

TEST(Drops, UriListToPaths) {
    // uri -> the local path handed over, or nullptr when it is left out
    struct Case {
        const char* uri;
        const char* path;
    } cases[] = {
        {"file:///x/a%20b.png", "/x/a b.png"},
        {"https://x.test/c.png", nullptr},
        {"file:///y/%E5%9B%BE.jpg", "/y/图.jpg"},
        {"not a uri", nullptr},
        {"file://localhost/z/d.gif", "/z/d.gif"},
        {"file://LocalHost/z/e.gif", "/z/e.gif"},
        {"file://otherhost/etc/passwd", nullptr},
        {"file://evil.example.com/etc/passwd", nullptr},
        // Not UTF-8: a lossy text form would name the file "\uFFFD.png" instead.
        {"file:///w/%FF.png", nullptr},
        {"file:///w/caf%E9/x.png", nullptr},
        {"file:///w/%EF%BF%BD.png", "/w/\xef\xbf\xbd.png"},
    };
    std::vector<std::string> uris, expected;
    for (const auto& c : cases) {
        uris.emplace_back(c.uri);
        if (c.path) expected.emplace_back(c.path);
    }
    // A file address passes with no host or with localhost in any letter case. One that names
    // another host is left out, since its path would otherwise be taken for a file on this
    // machine. The accepted paths keep the order of the list.
    const DroppedPaths dropped = paths_from_uris(uris);
    EXPECT_EQ(dropped.paths, expected);
    // Of the eleven addresses five give a path, so six must be counted as left out.
    EXPECT_EQ(dropped.left_out, uris.size() - expected.size());
}

TEST(Tokens, RandomHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        auto t = random_token();
        ASSERT_TRUE(t.ok());
        ASSERT_EQ(t->size(), 32u);
        // 32 lower-case hexadecimal digits hold 128 bits, so a repeat among the eight tokens would
        // point to a broken source and not to chance.
        EXPECT_EQ(t->find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(*t);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST(ScriptDialogs, TitledAfterTheWindowWithButtonsInTheInterfaceLanguage) {
    struct Case {
        const char* title;
        const char* language;
        ScriptDialogTexts want;
    };
    const Case cases[] = {
        {"Quorvex Lumaro", "zh", {"Quorvex Lumaro", "确定", "取消"}},
        {"Quorvex 应用设置", "en", {"Quorvex 应用设置", "OK", "Cancel"}},
        {"", "en", {"Quorvex Lumaro", "OK", "Cancel"}},
        {"Quorvex Results", "", {"Quorvex Results", "确定", "取消"}},
        {"Quorvex Results", "fr", {"Quorvex Results", "确定", "取消"}},
    };
    for (const auto& c : cases) {
        // Title and buttons are chosen separately: the window's title is kept in whatever language
        // it is, and an empty one is replaced by a fixed name. "en" gives English buttons, while
        // an empty or unknown language such as "fr" gives the Chinese ones.
        const auto got = script_dialog_texts(c.title, c.language);
        EXPECT_EQ(got.title, c.want.title) << c.title << "/" << c.language;
        EXPECT_EQ(got.ok, c.want.ok) << c.title << "/" << c.language;
        EXPECT_EQ(got.cancel, c.want.cancel) << c.title << "/" << c.language;
    }
}

}  // namespace
}  // namespace quorvex::platform
