/*
 * Drives the request handler over a small hand-made asset table, so the results do not depend on
 * the real front end. A request path goes in, and the status, body and headers of the response are
 * checked. The cases cover index aliases and the fallback to the index, content types, which
 * responses carry a policy, and the two ways to get a 500.
 */
#include "assets/request_handler.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <vector>

namespace quenra::assets {
namespace {

constexpr std::string_view policy = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";

// Brotli streams of "<p>index</p>" and "ok" (quality 11).
const std::vector<std::uint8_t> index_stream = {0x1b, 0x0b, 0x00, 0xf8, 0x25, 0x79, 0x7c, 0xe0,
                                                0x4a, 0x90, 0x4d, 0xea, 0x8b, 0x66, 0x3a, 0x06};
const std::vector<std::uint8_t> ok_stream = {0x8b, 0x00, 0x80, 0x6f, 0x6b, 0x03};
// Shares its first four bytes with index_stream and then departs from it, so the asset is found
// and the failure comes from decoding.
const std::vector<std::uint8_t> corrupt_stream = {0x1b, 0x0b, 0x00, 0xf8, 0xff, 0xff, 0xff};

constexpr std::array<std::string_view, 1> index_digests{"'sha256-cGFnZQ=='"};

// The rows use the streams above, so those must stay defined before this array: globals in one
// file that need run-time initialisation are set up in order of definition. The number in each row
// is the decoded length, 12 for "<p>index</p>" and 2 for "ok".
const std::array<embedded_asset, 12> fixture_rows{{
    {"/index.html", index_stream, 12, index_digests},
    {"/app.js", ok_stream, 2, {}},
    {"/style.css", ok_stream, 2, {}},
    {"/i18n/en.json", ok_stream, 2, {}},
    {"/icons/icon-192.png", ok_stream, 2, {}},
    {"/icons/icon.svg", ok_stream, 2, {}},
    {"/quenra-launcher.sh", ok_stream, 2, {}},
    {"/quenra-launcher.bat", ok_stream, 2, {}},
    {"/modules/chat.js", ok_stream, 2, {}},
    {"/sw.js", ok_stream, 2, {}},
    {"/broken.js", corrupt_stream, 40, {}},
    {"/noext", ok_stream, 2, {}},
}};
// There are no shell digests here, so whatever the index policy gains comes from index_digests.
const asset_table fixture{fixture_rows, {}};

// A plain map would hide a header sent twice; emplace reports the repeated name, and the check
// turns it into a failure.
std::map<std::string, std::string> header_map(const asset_response& response) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : response.headers) EXPECT_TRUE(out.emplace(name, value).second) << name;
  return out;
}

// The configured policy with the index digest added behind 'self' in script-src.
constexpr std::string_view index_policy =
    "default-src 'self'; script-src 'self' 'sha256-cGFnZQ=='; style-src 'self' 'unsafe-inline'";

// A path without an asset, such as "/no/such/file.js", is answered with the index page, status 200
// and text/html, whatever its extension suggests. The header count makes sure nothing beyond the
// three checked ones is sent.
TEST(RequestHandler, ServesTheIndexForItsAliasesAndUnknownPaths) {
  for (const char* path :
       {"", "/", "/index.html", "/index.html?x#y", "/?lang=en", "/#settings", "/no/such/file.js", "/Index.html"}) {
    const asset_response response = handle_asset_request(fixture, policy, path);
    EXPECT_EQ(response.status, 200) << path;
    EXPECT_EQ(response.body, "<p>index</p>") << path;
    const auto headers = header_map(response);
    EXPECT_EQ(headers.size(), 3u) << path;
    EXPECT_EQ(headers.at("Content-Type"), "text/html") << path;
    EXPECT_EQ(headers.at("Access-Control-Allow-Origin"), "quenra://localhost") << path;
    EXPECT_EQ(headers.at("Content-Security-Policy"), index_policy) << path;
  }
}

// The query has to be cut off before the lookup: "/app.js?v=2" would otherwise match no key and
// end up at the index. A name without an extension gets the generic binary type.
TEST(RequestHandler, ServesEachAssetWithItsTypeAndPolicyOnlyOnHtml) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"/app.js", "text/javascript"},
      {"/app.js?v=2", "text/javascript"},
      {"/sw.js", "text/javascript"},
      {"/modules/chat.js", "text/javascript"},
      {"/style.css", "text/css"},
      {"/i18n/en.json", "application/json"},
      {"/icons/icon-192.png", "image/png"},
      {"/icons/icon.svg", "image/svg+xml"},
      {"/quenra-launcher.sh", "text/x-shellscript"},
      {"/noext", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    const asset_response response = handle_asset_request(fixture, policy, c.path);
    EXPECT_EQ(response.status, 200) << c.path;
    // Also shows that the asset itself was served, since the index fallback has a different body.
    EXPECT_EQ(response.body, "ok") << c.path;
    EXPECT_EQ(response.content_type, c.type) << c.path;
    const auto headers = header_map(response);
    EXPECT_EQ(headers.at("Content-Type"), c.type) << c.path;
    EXPECT_EQ(headers.at("Access-Control-Allow-Origin"), "quenra://localhost") << c.path;
    EXPECT_FALSE(headers.contains("Content-Security-Policy")) << c.path;
  }
}

// Here the .bat file is typed as text/html, and the policy header comes with that type, unlike the
// .sh launcher, which gets none.
TEST(RequestHandler, ServesTheWindowsLauncherAsHtmlUnderThePolicy) {
  const asset_response response = handle_asset_request(fixture, policy, "/quenra-launcher.bat");
  EXPECT_EQ(response.content_type, "text/html");
  // No inline script of its own: the configured policy, without the index page's digest.
  EXPECT_EQ(header_map(response).at("Content-Security-Policy"), policy);
}

// An asset that exists but cannot be decoded is an error and does not fall back to the index. The
// body names the path without its query, and the two headers leave no room for a policy.
TEST(RequestHandler, AnswersACorruptStreamWith500) {
  const asset_response response = handle_asset_request(fixture, policy, "/broken.js?x=1");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "asset not found: /broken.js");
  const auto headers = header_map(response);
  EXPECT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers.at("Content-Type"), "text/plain");
  EXPECT_EQ(headers.at("Access-Control-Allow-Origin"), "quenra://localhost");
}

// Without an index the fallback has nothing to serve, so an unknown path fails as well. The empty
// path is resolved first, which is why the message names /index.html.
TEST(RequestHandler, AnswersEverythingWith500WhenTheIndexIsMissing) {
  const asset_table empty{};
  for (const char* path : {"", "/app.js"}) {
    const asset_response response = handle_asset_request(empty, policy, path);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.content_type, "text/plain");
  }
  EXPECT_EQ(handle_asset_request(empty, policy, "").body, "asset not found: /index.html");
}

} // namespace
} // namespace quenra::assets
