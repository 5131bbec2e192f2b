#pragma once

#include <cstdint>
#include <span>

namespace quenra::app {

// The 32 x 32 RGBA window icon compiled into the executable (generated at build time).
std::span<const std::uint8_t> window_icon_rgba();

} // namespace quenra::app
