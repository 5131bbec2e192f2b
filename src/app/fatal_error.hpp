#pragma once

#include <string_view>

namespace quenra::app {

inline constexpr int fatal_exit_status = 101;

// Writes the message as one line to standard error and ends the process with status 101.
[[noreturn]] void fatal_error(std::string_view message);

} // namespace quenra::app
