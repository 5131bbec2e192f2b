#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quenra::assets {

// Decodes one complete Brotli stream (RFC 7932). Nothing when the stream is corrupt,
// truncated or followed by extra bytes.
std::optional<std::string> brotli_decode(std::span<const std::uint8_t> stream, std::size_t size_hint = 0);

} // namespace quenra::assets
