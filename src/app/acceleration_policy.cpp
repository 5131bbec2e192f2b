/*
 * Decides whether the web view may use hardware acceleration. The user's text becomes a setting,
 * and choose_acceleration either follows a forced setting or runs the probe and judges its report.
 * The report is read from the strongest sign to the weakest: no display, the device's own word,
 * then the renderer's name.
 */
#include "app/acceleration_policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace quenra::app {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // can hold.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Mesa's llvmpipe, softpipe and classic swrast, Google's SwiftShader, and the fallbacks of
// Windows' and Apple's GL stacks (seen through remote desktops and virtual machines).
constexpr std::array<std::string_view, 7> software_renderer_names{"llvmpipe",
                                                                  "softpipe",
                                                                  "swrast",
                                                                  "software rasterizer",
                                                                  "swiftshader",
                                                                  "microsoft basic render driver",
                                                                  "apple software renderer"};

} // namespace

acceleration_setting read_acceleration_setting(std::optional<std::string_view> value) {
  if (!value) return acceleration_setting::automatic;
  // Case does not matter but blanks do: "NEVER" is understood, while " never" falls through to
  // automatic.
  const std::string text = lower(*value);
  if (text == "never") return acceleration_setting::never;
  if (text == "always") return acceleration_setting::always;
  return acceleration_setting::automatic;
}

bool names_software_renderer(std::string_view renderer) {
  const std::string text = lower(renderer);
  // Searches for a part of the name, since drivers add details: "llvmpipe (LLVM, 256 bits)"
  // matches "llvmpipe". The text is in lower case here, so entries in the table must be too.
  return std::any_of(software_renderer_names.begin(), software_renderer_names.end(),
                     [&](std::string_view name) { return text.find(name) != std::string::npos; });
}

bool renders_in_software(const gl_renderer_report& report) {
  if (!report.display_ready) return true;
  // A device that answers settles it either way; with false, even an empty renderer name does not
  // count as software.
  if (report.software_device) return *report.software_device;
  // No context could be made, so nothing renders GL on this display.
  if (report.renderer.empty()) return true;
  return names_software_renderer(report.renderer);
}

acceleration_policy choose_acceleration(acceleration_setting setting,
                                        const std::function<gl_renderer_report()>& probe) {
  switch (setting) {
  case acceleration_setting::never:
    return acceleration_policy::never;
  case acceleration_setting::always:
    return acceleration_policy::always;
  case acceleration_setting::automatic:
    break;
  }
  // The probe runs only on this path, so a forced setting never pays for it. Automatic can turn
  // acceleration off but never forces it on.
  return renders_in_software(probe()) ? acceleration_policy::never : acceleration_policy::engine_default;
}

} // namespace quenra::app
