#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quenra::app {

// The environment variable through which a user overrides the choice: "auto" (the same as
// unset), "never" or "always".
inline constexpr const char* acceleration_variable = "QUENRA_HARDWARE_ACCELERATION";

// What the display's GL stack told about itself at start-up (found out by the shell).
struct gl_renderer_report {
  bool display_ready = false;          // a GL display could be opened and initialised
  std::optional<bool> software_device; // the display's device says whether it is a software rasteriser
  std::string renderer;                // GL_RENDERER, when a context had to be made to learn it
};

// The web view's hardware-acceleration policy: the engine's own default, or forced.
enum class acceleration_policy { engine_default, never, always };

enum class acceleration_setting { automatic, never, always };

// The user's setting from the variable's value; unset, empty or unknown values mean "auto".
acceleration_setting read_acceleration_setting(std::optional<std::string_view> value);

// True when the display renders GL in software (or has no GL at all): there, accelerated
// compositing costs the web process memory and time for nothing visible.
bool renders_in_software(const gl_renderer_report& report);

// True for the GL_RENDERER names of software rasterisers.
bool names_software_renderer(std::string_view renderer);

// "auto" asks the probe and turns acceleration off on a software renderer, otherwise leaving the
// engine's default; "never" and "always" force the policy without asking.
acceleration_policy choose_acceleration(acceleration_setting setting, const std::function<gl_renderer_report()>& probe);

} // namespace quenra::app
