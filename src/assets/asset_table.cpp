/*
 * Finds assets by a linear scan for the exact key, so the first of two equal keys wins, and
 * decompresses the stream again on each lookup, as nothing is cached.
 */
#include "assets/asset_table.hpp"

#include "assets/brotli_decode.hpp"

namespace quenra::assets {

const embedded_asset* find_asset(const asset_table& table, std::string_view key) {
  for (const embedded_asset& asset : table.assets) {
    if (asset.key == key) return &asset;
  }
  return nullptr;
}

std::optional<std::string> lookup_asset(const asset_table& table, std::string_view key) {
  const embedded_asset* asset = find_asset(table, key);
  if (asset == nullptr) return std::nullopt;
  return brotli_decode(asset->brotli, asset->plain_size);
}

} // namespace quenra::assets
