/*
 * Formats a microsecond count as UTC text, cutting rather than rounding to milliseconds.
 */
#include "commands/journal_time.hpp"

#include <array>
#include <cstdio>
#include <ctime>

namespace quenra::commands {

std::string utc_time_of_microseconds(std::uint64_t microseconds) {
  const auto seconds = static_cast<std::time_t>(microseconds / 1000000);
  std::tm parts{};
  if (::gmtime_r(&seconds, &parts) == nullptr) return {};
  std::array<char, 40> text{};
  const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &parts);
  if (length == 0) return {};
  std::array<char, 8> millis{};
  // For 1500123456 the whole seconds are 1500 (00:25:00) and 1500123 % 1000 gives ".123"; %03u
  // keeps leading zeros, so 7 becomes ".007".
  std::snprintf(millis.data(), millis.size(), ".%03u", static_cast<unsigned>((microseconds / 1000) % 1000));
  return std::string(text.data(), length) + millis.data() + "Z";
}

} // namespace quenra::commands
