#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quenra::transfer {

// The offset of an upload part, from its request's query: exactly "offset=N" with N plain decimal
// digits that fit 64 bits. None for anything else (a sign, other characters, an exponent, a
// missing or repeated offset, another parameter).
std::optional<std::uint64_t> part_offset(std::string_view query);

} // namespace quenra::transfer
