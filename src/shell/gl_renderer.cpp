#include "shell/gl_renderer.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace quenra::shell {
namespace {

constexpr unsigned gl_renderer = 0x1F01; // GL_RENDERER, without pulling in a GL header

bool has_extension(const char* list, std::string_view name) {
  if (!list) return false;
  for (std::string_view rest{list}; !rest.empty();) {
    const std::size_t end = rest.find(' ');
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// The EGL display over the same native display the window uses, as the web engine opens it.
EGLDisplay egl_display_for(GdkDisplay* display) {
  if (GDK_IS_X11_DISPLAY(display)) {
    return eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(display), nullptr);
  }
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    return eglGetPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, gdk_wayland_display_get_wl_display(display), nullptr);
  }
  return EGL_NO_DISPLAY;
}

// Mesa marks its software device; a device without the mark is a GPU's.
std::optional<bool> device_is_software(EGLDisplay display) {
  if (!has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_EXT_device_query")) return std::nullopt;
  const auto query_display =
      reinterpret_cast<PFNEGLQUERYDISPLAYATTRIBEXTPROC>(eglGetProcAddress("eglQueryDisplayAttribEXT"));
  const auto query_device =
      reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  EGLAttrib device = 0;
  if (!query_display || !query_device || !query_display(display, EGL_DEVICE_EXT, &device) || !device) {
    return std::nullopt;
  }
  const char* extensions = query_device(reinterpret_cast<EGLDeviceEXT>(device), EGL_EXTENSIONS);
  if (!extensions) return std::nullopt;
  return has_extension(extensions, "EGL_MESA_device_software");
}

// GL_RENDERER of a throw-away context with no surface; empty when none can be made.
std::string renderer_name(EGLDisplay display) {
  if (!has_extension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context")) return {};
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return {};
  const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  const EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) return {};
  std::string name;
  const auto get_string = reinterpret_cast<const unsigned char* (*)(unsigned)>(eglGetProcAddress("glGetString"));
  if (get_string && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    const unsigned char* text = get_string(gl_renderer);
    if (text) name = reinterpret_cast<const char*>(text);
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  eglDestroyContext(display, context);
  return name;
}

} // namespace

app::gl_renderer_report probe_gl_renderer(GdkDisplay* display) {
  app::gl_renderer_report report;
  if (!display) return report;
  const EGLDisplay egl = egl_display_for(display);
  // Not terminated afterwards: the engine opens the same display and finds it ready.
  if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) return report;
  report.display_ready = true;
  report.software_device = device_is_software(egl);
  if (!report.software_device) report.renderer = renderer_name(egl);
  return report;
}

} // namespace quenra::shell
