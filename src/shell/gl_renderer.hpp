#pragma once

#include "app/acceleration_policy.hpp"

#include <gdk/gdk.h>

namespace quenra::shell {

// Asks the display's EGL stack what renders GL on it: first its device (no context needed), and
// only when the device does not say, a throw-away context's GL_RENDERER. Never fails: a display
// without EGL, or one that cannot be initialised, is reported as such.
app::gl_renderer_report probe_gl_renderer(GdkDisplay* display);

} // namespace quenra::shell
