/*
 * Turns a request path into a complete response: the path is reduced to a key, the key to an
 * asset, and the asset to a decompressed body with its headers. An unknown key gets the index page
 * with status 200. Status 500 is left for a table without an index page and for a stream that does
 * not decode.
 */
#include "assets/request_handler.hpp"

#include "assets/app_origin.hpp"
#include "assets/content_security_policy.hpp"
#include "assets/content_type.hpp"

namespace quenra::assets {
namespace {

constexpr std::string_view index_key = "/index.html";

// Without either character the search gives npos and substr keeps the whole path; "/a.js?v=1#x"
// becomes "/a.js".
std::string_view strip_query_and_fragment(std::string_view path) { return path.substr(0, path.find_first_of("?#")); }

asset_response failure(std::string_view path) {
  asset_response response;
  response.status = 500;
  response.content_type = "text/plain";
  response.headers = {{"Access-Control-Allow-Origin", std::string{app_origin}},
                      {"Content-Type", response.content_type}};
  response.body = "asset not found: " + std::string{path};
  return response;
}

} // namespace

asset_response handle_asset_request(const asset_table& table, std::string_view base_policy, std::string_view path) {
  std::string_view key = strip_query_and_fragment(path);
  if (key.empty() || key == "/") key = index_key;

  const embedded_asset* asset = find_asset(table, key);
  if (asset == nullptr) asset = find_asset(table, index_key); // the page never asks for such a path
  if (asset == nullptr) return failure(key);

  // From here on asset->key is used instead of key, because after the fallback the two differ and
  // the body, type and digests must belong to the same asset.
  std::optional<std::string> body = lookup_asset(table, asset->key);
  // The error text names the key that was asked for, even when it was the index page that failed
  // to decode.
  if (!body) return failure(key);

  asset_response response;
  response.content_type = std::string{content_type_for(asset->key)};
  response.headers = {{"Access-Control-Allow-Origin", std::string{app_origin}},
                      {"Content-Type", response.content_type}};
  // Only HTML carries the policy, completed with the digests of the asset actually served.
  if (response.content_type == "text/html") {
    response.headers.emplace_back("Content-Security-Policy",
                                  complete_policy(base_policy, table.shell_digests, asset->script_digests));
  }
  response.body = std::move(*body);
  return response;
}

} // namespace quenra::assets
