#pragma once

#include <string_view>

namespace quenra::app {

// Set to 1, the host writes a line on standard error at each stage of its start-up, for the
// start-up benchmark's timeline; otherwise it writes nothing.
inline constexpr const char* startup_trace_variable = "QUENRA_TRACE_STARTUP";

// "quenra-startup <milliseconds> <stage>", the time on the monotonic clock (the one a benchmark
// times the spawn with), when tracing is on.
void trace_startup(std::string_view stage);

// Whether tracing is on (read once).
bool startup_trace_on();

} // namespace quenra::app
