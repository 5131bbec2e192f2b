// Checks the table compiled into the executable against the front-end files it was made from.
#include "assets/embedded_assets.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace quenra::assets {
namespace {

namespace fs = std::filesystem;
// The tests read the front-end files from here at run time, so the directory has to exist on the
// machine that runs them.
const fs::path dist_dir{QUENRA_DIST_DIR};

// A file that cannot be opened gives an empty string and no error, so callers take the path from a
// directory walk or check it first.
std::string read_file(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The CSP hash source of a script text: 'sha256-' + Base64(SHA-256(text)) + "'".
std::string hash_source(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // The 32 digest bytes become 44 Base64 characters, and EVP_EncodeBlock adds a terminating zero:
  // 45 bytes, which fit.
  unsigned char base64[64] = {};
  const int length = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string{reinterpret_cast<char*>(base64), static_cast<std::size_t>(length)} + "'";
}

// The files the page is made of: the page, its bundle and style sheet, the language packs, the
// offline-cache worker and install manifest, the icons, the launchers and the bundle's source copies.
const std::set<std::string> required_keys{
    "/index.html",
    "/app.js",
    "/style.css",
    "/i18n/zh.json",
    "/i18n/en.json",
    "/i18n/zh-CN.json",
    "/i18n/en-US.json",
    "/sw.js",
    "/manifest.json",
    "/icons/icon-192.png",
    "/icons/icon-512.png",
    "/icons/icon.svg",
    "/quenra-launcher.sh",
    "/quenra-launcher.bat",
    "/core.js",
    "/modules/home.js",
    "/modules/chat.js",
    "/modules/forum.js",
    "/modules/files.js",
    "/modules/apps.js",
    "/modules/network.js",
    "/modules/identity.js",
    "/modules/devtools.js",
    "/modules/settings.js",
};

// Comparing sets makes a missing file fail as well as an extra one. The count is asserted first
// because a set silently drops a key listed twice.
TEST(EmbeddedAssets, HoldsExactlyTheTwentyFourPageFiles) {
  ASSERT_EQ(required_keys.size(), 24u);
  std::set<std::string> embedded;
  for (const embedded_asset& asset : embedded_asset_table().assets) embedded.insert(std::string{asset.key});
  EXPECT_EQ(embedded, required_keys);
}

// Works in both directions: the walk looks up each file on disk in the table, and the set
// comparison at the end finds table entries that have no file.
TEST(EmbeddedAssets, HoldsEveryFrontEndFileByteForByte) {
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dist_dir)) {
    // Only the last path component is tested for a leading dot, so a regular file inside a
    // dot-directory is still expected in the table.
    if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
    // For example, modules/chat.js below the front-end directory becomes "/modules/chat.js".
    const std::string key = "/" + entry.path().lexically_relative(dist_dir).generic_string();
    on_disk.insert(key);
    const std::optional<std::string> served = lookup_asset(embedded_asset_table(), key);
    ASSERT_TRUE(served.has_value()) << key;
    // Compares inside EXPECT_TRUE so that a mismatch prints the key and not two whole files.
    EXPECT_TRUE(*served == read_file(entry.path())) << key << " differs from the file";
  }
  std::set<std::string> embedded;
  for (const embedded_asset& asset : embedded_asset_table().assets) embedded.insert(std::string{asset.key});
  EXPECT_EQ(embedded, on_disk);
  EXPECT_TRUE(embedded_asset_table().shell_digests.empty());
}

// Recomputes the digest from the source page, independently of the table. A browser runs the
// inline script only if its hash is in the policy, so a stale digest would block it.
TEST(EmbeddedAssets, PageDigestIsTheHashOfTheInlineScriptInIndexHtml) {
  const fs::path index = dist_dir / "index.html";
  if (!fs::exists(index)) GTEST_SKIP() << "no index.html in the front end yet";
  std::string html = read_file(index);
  // The HTML parser normalises line breaks before the script text is hashed.
  html = std::regex_replace(html, std::regex{"\r\n?"}, "\n");
  // The lookahead skips script tags that have a src attribute. The lazy group captures the text up
  // to the first closing tag, whitespace included, since the hash covers the exact text.
  const std::regex inline_script{R"(<script(?![^>]*\ssrc\s*=)[^>]*>([\s\S]*?)</script\s*>)", std::regex::icase};
  std::vector<std::string> expected;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), inline_script); it != std::sregex_iterator(); ++it) {
    expected.push_back(hash_source((*it)[1].str()));
  }
  ASSERT_EQ(expected.size(), 1u) << "the page has exactly one inline script";

  const embedded_asset* asset = find_asset(embedded_asset_table(), "/index.html");
  ASSERT_NE(asset, nullptr);
  ASSERT_EQ(asset->script_digests.size(), 1u);
  EXPECT_EQ(asset->script_digests[0], expected[0]);
  // 8 characters of opening quote and "sha256-", 44 of Base64 and the closing quote make 53.
  EXPECT_EQ(asset->script_digests[0].size(), 53u);
}

// The reverse is not required: an HTML asset without digests passes here.
TEST(EmbeddedAssets, OnlyHtmlCarriesDigests) {
  for (const embedded_asset& asset : embedded_asset_table().assets) {
    if (!asset.key.ends_with(".html")) {
      EXPECT_TRUE(asset.script_digests.empty()) << asset.key;
    }
  }
}

} // namespace
} // namespace quenra::assets
