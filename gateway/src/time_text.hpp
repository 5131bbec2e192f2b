/*
 * Formats a system clock time as UTC text in whole seconds; time_t 0 gives 1970-01-01T00:00:00Z.
 */
#pragma once
// UTC times as RFC 3339 text.
#include <chrono>
#include <ctime>
#include <string>

namespace quenra::gateway {

inline std::string utc_text(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  // gmtime_r fills the caller's own struct, so threads can format times at once.
  gmtime_r(&t, &parts);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return buffer;
}

inline std::string utc_now_text() { return utc_text(std::chrono::system_clock::now()); }

} // namespace quenra::gateway
