/*
 * Reads a number from a query by checking the prefix, then the digits, then converting, and
 * answers nothing if a step fails.
 */
#include "transfer/part_offset.hpp"

#include <algorithm>
#include <charconv>

namespace quenra::transfer {

std::optional<std::uint64_t> part_offset(std::string_view query) {
  constexpr std::string_view name = "offset=";
  if (!query.starts_with(name)) return std::nullopt;
  const std::string_view digits = query.substr(name.size());
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t offset = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), offset);
  // Only digits get this far, so what can still fail is the range: 18446744073709551616 is one too
  // large.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return offset;
}

} // namespace quenra::transfer
