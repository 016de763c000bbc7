#include "lib/app_context.h"

#include <gtest/gtest.h>

#include <stdexcept>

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
    EXPECT_EQ(ctx.assets, &assets);
    EXPECT_EQ(ctx.scriptHashes, std::vector<std::string>{"'sha256-x'"});
    EXPECT_EQ(ctx.version, "2.2.4");
}

}  // namespace
}  // namespace quorvex::shell
