#pragma once

#include <cstdint>
#include <string>

namespace quenra::commands {

// Microseconds since the epoch (as journald and the service manager count) in UTC with
// milliseconds, "2026-12-15T15:46:27.123Z"; empty when the system cannot express it.
std::string utc_time_of_microseconds(std::uint64_t microseconds);

} // namespace quenra::commands
