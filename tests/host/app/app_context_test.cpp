#include "app/app_context.hpp"

#include "assets/embedded_assets.hpp"
#include "assets/request_handler.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quenra::app {
namespace {

constexpr std::string_view expected_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "media-src 'self' blob:; connect-src 'self' https://node.quenra.network wss://node.quenra.network "
    "http://127.0.0.1:8185 https://mcp.quenra.network https://app.quenra.network";

TEST(AppContext, HoldsTheCompiledInConfiguration) {
  const app_context context = build_app_context(assets::embedded_asset_table());

  const app_identity& id = context.identity;
  EXPECT_EQ(id.product_name, "Quenra Client");
  EXPECT_EQ(id.version_text, "1.1.0");
  EXPECT_EQ(id.version, (semantic_version{1, 1, 0}));
  EXPECT_EQ(id.identifier, "network.quenra.client");
  EXPECT_EQ(id.package_name, "quenra-gui-native");
  EXPECT_EQ(id.authors, "Quenra Project Team");
  EXPECT_EQ(id.description, "Quenra Native Desktop and Mobile Client");
  EXPECT_EQ(id.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                       "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(id.frontend_dir, "../dist");

  ASSERT_EQ(context.windows.size(), 1u);
  const window_config& window = context.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Quenra 统一图形客户端");
  EXPECT_EQ(window.page, "index.html");
  EXPECT_EQ(window.width, 1240);
  EXPECT_EQ(window.height, 820);
  EXPECT_EQ(window.min_width, 360);
  EXPECT_EQ(window.min_height, 520);
  EXPECT_TRUE(window.resizable);
  EXPECT_TRUE(window.decorations);

  EXPECT_EQ(context.security.content_security_policy, expected_policy);
  EXPECT_TRUE(context.security.policy_completion);
  EXPECT_FALSE(context.security.freeze_prototype);

  ASSERT_EQ(context.permissions.size(), 1u);
  EXPECT_EQ(context.permissions[0].window_label, "main");
  EXPECT_EQ(context.permissions[0].facility_set, "default");
  EXPECT_TRUE(context.permissions[0].app_origin_only);

  EXPECT_EQ(context.assets, &assets::embedded_asset_table());
  EXPECT_EQ(context.window_icon_rgba.size(), 4096u);
  EXPECT_TRUE(context.page_global_interface);
}

TEST(AppContext, IndexIsServedUnderThePolicyCompletedWithItsDigest) {
  const app_context context = build_app_context(assets::embedded_asset_table());
  const assets::embedded_asset* index = assets::find_asset(*context.assets, "/index.html");
  if (index == nullptr) GTEST_SKIP() << "no index.html in the front end yet";
  ASSERT_EQ(index->script_digests.size(), 1u);
  const std::string expected =
      "default-src 'self'; script-src 'self' " + std::string{index->script_digests[0]} +
      "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; media-src 'self' blob:; connect-src 'self' "
      "https://node.quenra.network wss://node.quenra.network http://127.0.0.1:8185 https://mcp.quenra.network "
      "https://app.quenra.network";
  for (const char* path : {"", "/", "/index.html?x#y"}) {
    const assets::asset_response response =
        assets::handle_asset_request(*context.assets, context.security.content_security_policy, path);
    std::map<std::string, std::string> headers{response.headers.begin(), response.headers.end()};
    EXPECT_EQ(headers["Content-Security-Policy"], expected) << path;
  }
}

TEST(SemanticVersion, ParsesOnlyPlainTriples) {
  EXPECT_EQ(parse_semantic_version("1.1.0"), (semantic_version{1, 1, 0}));
  EXPECT_EQ(parse_semantic_version("10.20.30"), (semantic_version{10, 20, 30}));
  for (const char* bad :
       {"", "1", "1.1", "1.1.", "1..0", "1.1.0.0", "01.1.0", "1.1.x", "-1.1.0", "1.1.0-rc1", " 1.1.0"}) {
    EXPECT_EQ(parse_semantic_version(bad), std::nullopt) << bad;
  }
}

} // namespace
} // namespace quenra::app
