/*
 * Prints timestamped stage lines when the environment variable is exactly "1"; the answer is read
 * once and kept for the life of the process.
 */
#include "app/startup_trace.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace quenra::app {

bool startup_trace_on() {
  static const bool enabled = [] {
    const char* value = std::getenv(startup_trace_variable);
    return value && std::strcmp(value, "1") == 0;
  }();
  return enabled;
}

void trace_startup(std::string_view stage) {
  if (!startup_trace_on()) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // 12 s and 345678900 ns become 12345.6789 and print as 12345.679.
  const double ms = static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  // The explicit precision is needed because a string_view need not end in a null character.
  std::fprintf(stderr, "quenra-startup %.3f %.*s\n", ms, static_cast<int>(stage.size()), stage.data());
}

} // namespace quenra::app
