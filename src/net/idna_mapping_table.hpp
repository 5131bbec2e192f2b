#pragma once

#include <cstddef>
#include <cstdint>

namespace quenra::net::idna {

// How UTS #46 treats a code point (the IDNA mapping table's status column).
enum class status : std::uint8_t { valid, mapped, disallowed, deviation, ignored };

// A run of code points from `first` up to the next range's first. A mapped run replaces each of its
// code points by mapping_pool[offset .. offset + length).
struct mapping_range {
  char32_t first;
  std::uint16_t offset;
  std::uint8_t length;
  status kind;
};

extern const char32_t mapping_pool[];
extern const mapping_range mapping_ranges[];
extern const std::size_t mapping_range_count;

} // namespace quenra::net::idna
