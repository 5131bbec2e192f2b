#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenra::net::punycode {

// RFC 3492 Punycode of one label, without the "xn--" prefix. std::nullopt on overflow.
std::optional<std::string> encode(std::u32string_view label);

// std::nullopt when `text` is not valid Punycode or decodes to something that is not a scalar value.
std::optional<std::u32string> decode(std::string_view text);

} // namespace quenra::net::punycode
