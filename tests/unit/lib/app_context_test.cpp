/*
 * Checks that building the application context yields the expected window, identity, updater and
 * icon values, and that an exception during the build ends the process with code 101. The contexts
 * are built either directly or by way of the configuration thread, with NoAssets as an asset table
 * that finds nothing. The script hashes passed in are expected back unchanged.
 */
#include "lib/app_context.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/json.h"

namespace quorvex::shell {
namespace {

class NoAssets : public platform::AssetTable {
public:
    std::optional<std::vector<unsigned char>> lookup(std::string_view) const override { return std::nullopt; }
    std::vector<std::string> entries() const override { return {}; }
};

AppContext throwing_builder(const platform::AssetTable&, std::vector<std::string>) {
    throw std::runtime_error("bad configuration");
}

TEST(AppContextDeathTest, ExceptionInTheBuilderExits101) {
    NoAssets assets;
    // The statement runs in a child process, so its exit does not end the test run. The text is
    // matched against what the child writes to standard error.
    EXPECT_EXIT(run_on_config_thread(&throwing_builder, assets, {}), ::testing::ExitedWithCode(101),
                "Quorvex: the generated application configuration panicked during creation");
}

TEST(AppContext, MainWindowFromTheConfiguration) {
    NoAssets assets;
    AppContext ctx = build_app_context_on_config_thread(assets, {"'sha256-x'"});
    ASSERT_EQ(ctx.windows.size(), 1u);
    const auto& m = ctx.windows[0];
    EXPECT_EQ(m.label, "main");
    EXPECT_EQ(m.page, "index.html");
    EXPECT_EQ(m.title, "Quorvex Lumaro");
    EXPECT_EQ(m.width, 1120);
    EXPECT_EQ(m.height, 700);
    EXPECT_EQ(m.min_width, 820);
    EXPECT_EQ(m.min_height, 540);
    EXPECT_TRUE(m.visible && m.focus && m.resizable && m.decorations && m.file_drop);
    EXPECT_EQ(m.background, "#E9EEEA");
    // The context keeps the address of the table it was given, so the table has to outlive it.
    EXPECT_EQ(ctx.assets, &assets);
    EXPECT_EQ(ctx.csp_script_hashes, std::vector<std::string>{"'sha256-x'"});
    EXPECT_EQ(ctx.version, "2.2.4");
}

TEST(AppContext, IdentityUpdaterAndIcon) {
    NoAssets assets;
    AppContext ctx = build_app_context(assets, {});
    EXPECT_EQ(ctx.identifier, "com.quorvex.desktop");
    EXPECT_EQ(ctx.productName, "Quorvex");
    EXPECT_EQ(ctx.packageName, "quorvex");
    EXPECT_EQ(ctx.description, "Quorvex local-first image compressor");
    auto updater = json::parse(ctx.updater);
    ASSERT_TRUE(updater && updater->is_object()) << ctx.updater;
    const json::Value* endpoints = updater->find("endpoints");
    ASSERT_TRUE(endpoints && endpoints->is_array() && endpoints->as_array().size() == 1u);
    const std::string endpoint = endpoints->as_array()[0].as_string();
    const std::string tail = "/releases/latest/download/latest.json";
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(endpoint.rfind("https://", 0), 0u) << endpoint;
    EXPECT_EQ(endpoint.substr(endpoint.size() - tail.size()), tail);
    EXPECT_EQ(updater->find("windows")->find("installMode")->as_string(), "passive");
    // The key must be absent; a value of false would fail here too.
    EXPECT_EQ(updater->find("allowDowngrades"), nullptr);
    EXPECT_FALSE(ctx.default_icon_png.empty());
    EXPECT_TRUE(ctx.csp_script_hashes.empty());
}

}  // namespace
}  // namespace quorvex::shell
