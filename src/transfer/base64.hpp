#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenra::transfer {

// Standard alphabet with padding, as the gateway writes `data_base64`.
std::string encode_base64(std::span<const std::uint8_t> bytes);

// Appends the decoded bytes to `out`; false (and `out` as it was) for text that is not padded
// standard Base64.
bool decode_base64(std::string_view text, std::vector<std::uint8_t>& out);

} // namespace quenra::transfer
