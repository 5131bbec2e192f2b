/*
 * Table-driven checks of how the host settles on an acceleration policy. A text setting is read
 * into one of three values, a GL report is judged as software or hardware, and the last test
 * combines both into the final choice. The tests share no state: each walks its own local table,
 * so a new case is one more row.
 */
#include "app/acceleration_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quenra::app {
namespace {

// Letter case is ignored but blanks are not: "NEVER" is read as never, while " never" with its
// leading space falls back to automatic. Unset, empty and unknown texts such as "on" or "0" give
// automatic as well, so a misspelt value forces neither extreme.
TEST(AccelerationSetting, ReadsTheUsersValueAndFallsBackToAuto) {
  const struct {
    std::optional<std::string_view> value;
    acceleration_setting expected;
  } cases[] = {
      {std::nullopt, acceleration_setting::automatic}, {"", acceleration_setting::automatic},
      {"auto", acceleration_setting::automatic},       {"never", acceleration_setting::never},
      {"NEVER", acceleration_setting::never},          {"always", acceleration_setting::always},
      {"Always", acceleration_setting::always},        {"on", acceleration_setting::automatic},
      {"0", acceleration_setting::automatic},          {" never", acceleration_setting::automatic},
  };
  for (const auto& c : cases) {
    // An unset value prints as "(unset)", which tells that row from the empty-string one and
    // avoids dereferencing an empty optional.
    EXPECT_EQ(read_acceleration_setting(c.value), c.expected) << (c.value ? std::string(*c.value) : "(unset)");
  }
}

// The AMD and SVGA3D rows contain "LLVM" and still count as hardware, so that word alone must not
// decide. In the ANGLE row the telling name sits in the middle of the text, so comparing the whole
// string or its start would miss it.
TEST(SoftwareRenderer, KnowsTheSoftwareRasterisersByTheirGlRendererNames) {
  const struct {
    const char* renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa X11 swrast", true},
      {"Google SwiftShader", true},
      {"ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)", true},
      {"Microsoft Basic Render Driver", true},
      {"Apple Software Renderer", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"virgl (Mesa Intel(R) Iris(R) Xe Graphics)", false},
      {"SVGA3D; build: RELEASE;  LLVM;", false},
  };
  for (const auto& c : cases) EXPECT_EQ(names_software_renderer(c.renderer), c.software) << c.renderer;
}

// The sources are consulted in the order of the report's fields. Without a working display the
// answer is software, even beside a hardware name; then the device's own answer wins over the
// name; the name decides only when the device gave no answer. An empty name at that point counts
// as software.
TEST(SoftwareRenderer, TrustsTheDeviceFirstAndTakesNoGlAsSoftware) {
  const struct {
    gl_renderer_report report;
    bool software;
    const char* what;
  } cases[] = {
      {{false, std::nullopt, ""}, true, "no GL display at all"},
      {{false, false, "Mesa Intel(R) UHD Graphics 620"}, true, "display failed to initialise"},
      {{true, true, ""}, true, "device says software"},
      {{true, false, ""}, false, "device says hardware"},
      {{true, false, "llvmpipe"}, false, "the device wins over a name"},
      {{true, std::nullopt, "llvmpipe (LLVM 15.0.6, 256 bits)"}, true, "no device answer, software name"},
      {{true, std::nullopt, "NVIDIA GeForce RTX 3060/PCIe/SSE2"}, false, "no device answer, hardware name"},
      {{true, std::nullopt, ""}, true, "no device answer and no context"},
  };
  for (const auto& c : cases) EXPECT_EQ(renders_in_software(c.report), c.software) << c.what;
}

// The forced rows carry reports that contradict them, never with hardware and always with
// software, so the expected result cannot have come from the report. A default-constructed report
// under automatic turns acceleration off.
TEST(AccelerationPolicy, AutoTurnsItOffOnlyOnSoftwareAndForcedValuesNeedNoProbe) {
  const gl_renderer_report software{true, true, ""};
  const gl_renderer_report hardware{true, false, ""};
  const struct {
    acceleration_setting setting;
    gl_renderer_report report;
    acceleration_policy expected;
    bool probed;
  } cases[] = {
      {acceleration_setting::automatic, software, acceleration_policy::never, true},
      {acceleration_setting::automatic, hardware, acceleration_policy::engine_default, true},
      {acceleration_setting::automatic, gl_renderer_report{}, acceleration_policy::never, true},
      {acceleration_setting::never, hardware, acceleration_policy::never, false},
      {acceleration_setting::always, software, acceleration_policy::always, false},
  };
  for (const auto& c : cases) {
    // Starts at zero for each case and is raised through the reference capture. Automatic has to
    // ask exactly once, a forced setting not at all.
    int probes = 0;
    const acceleration_policy chosen = choose_acceleration(c.setting, [&] {
      ++probes;
      return c.report;
    });
    EXPECT_EQ(chosen, c.expected);
    EXPECT_EQ(probes, c.probed ? 1 : 0);
  }
}

} // namespace
} // namespace quenra::app
