#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quenra::assets {

// One front-end file as compiled in: an independent Brotli stream per file.
struct embedded_asset {
  std::string_view key;                             // path below the front-end directory, with a leading '/'
  std::span<const std::uint8_t> brotli;             // compressed bytes
  std::size_t plain_size;                           // size after decompression (a buffer hint only)
  std::span<const std::string_view> script_digests; // CSP hash sources of its inline scripts
};

struct asset_table {
  std::span<const embedded_asset> assets;
  // Hash sources of scripts the window shell itself places in every page.
  std::span<const std::string_view> shell_digests;
};

const embedded_asset* find_asset(const asset_table& table, std::string_view key);

// The decompressed bytes of `key`; nothing when the key is unknown or its stream is corrupt.
std::optional<std::string> lookup_asset(const asset_table& table, std::string_view key);

} // namespace quenra::assets
