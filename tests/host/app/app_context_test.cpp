/*
 * Builds the application context from the compiled-in asset table and checks its fixed values,
 * then passes its assets and policy to the request handler to see which policy the index page is
 * served with.
 */
#include "app/app_context.hpp"

#include "assets/embedded_assets.hpp"
#include "assets/request_handler.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quenra::app {
namespace {

// Written out again here instead of being read from the context, so an edit to the compiled-in
// policy fails until this copy is changed too.
constexpr std::string_view expected_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "media-src 'self' blob:; connect-src 'self' https://node.quenra.network wss://node.quenra.network "
    "http://127.0.0.1:8185 https://mcp.quenra.network https://app.quenra.network";

TEST(AppContext, HoldsTheCompiledInConfiguration) {
  const app_context context = build_app_context(assets::embedded_asset_table());

  EXPECT_EQ(context.identity.identifier, "network.quenra.client");

  // Stops the test on a wrong count, because the next line indexes the first window.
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

  // Compared by address: the context points at the table it was given, so that table has to
  // outlive it.
  EXPECT_EQ(context.assets, &assets::embedded_asset_table());
  // At four bytes per RGBA pixel this is 1024 pixels, as many as a 32 by 32 image holds.
  EXPECT_EQ(context.window_icon_rgba.size(), 4096u);
}

TEST(AppContext, IndexIsServedUnderThePolicyCompletedWithItsDigest) {
  const app_context context = build_app_context(assets::embedded_asset_table());
  const assets::embedded_asset* index = assets::find_asset(*context.assets, "/index.html");
  if (index == nullptr) GTEST_SKIP() << "no index.html in the front end yet";
  ASSERT_EQ(index->script_digests.size(), 1u);
  // The page's digest belongs directly after 'self' in script-src; the other directives stay as
  // configured.
  const std::string expected =
      "default-src 'self'; script-src 'self' " + std::string{index->script_digests[0]} +
      "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; media-src 'self' blob:; connect-src 'self' "
      "https://node.quenra.network wss://node.quenra.network http://127.0.0.1:8185 https://mcp.quenra.network "
      "https://app.quenra.network";
  // Three spellings of the same page; the query and the fragment must not change the policy.
  for (const char* path : {"", "/", "/index.html?x#y"}) {
    const assets::asset_response response =
        assets::handle_asset_request(*context.assets, context.security.content_security_policy, path);
    // Indexing the map yields an empty string for an absent header, so a missing policy shows up
    // as a failed comparison.
    std::map<std::string, std::string> headers{response.headers.begin(), response.headers.end()};
    EXPECT_EQ(headers["Content-Security-Policy"], expected) << path;
  }
}

} // namespace
} // namespace quenra::app
