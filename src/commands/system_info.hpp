#pragma once

#include "commands/records.hpp"
#include "version/version.hpp"

#include <string_view>

namespace quenra::commands {

// Fixed engine label: the engine and API version this host is built on, 19 characters.
inline constexpr std::string_view native_engine_label = "WebKitGTK 4.1 v2.50";

system_info get_system_info();

// Processors this process may run on in parallel; 1 when the system cannot tell.
unsigned available_cores();

} // namespace quenra::commands
