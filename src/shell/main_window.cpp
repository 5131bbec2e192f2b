/*
 * Builds the web view, loads its page and puts a window around it, as separate steps with the view
 * passed between them. Creation hands out an owning pointer, while loading and showing borrow it.
 * Creation comes first, so the guard and the command bridge are attached before the page starts to
 * load.
 */
#include "shell/main_window.hpp"

#include "app/startup_trace.hpp"
#include "assets/app_origin.hpp"
#include "shell/page_guard.hpp"

#include <string>

namespace quenra::shell {
namespace {

// rgba must hold size * size * 4 bytes: four per pixel and no gap between rows, which is the
// stride passed below.
void set_window_icon(GtkWindow* window, std::span<const std::uint8_t> rgba) {
  constexpr int size = app::window_icon_size;
  // The pixels are constant data of the executable, so GLib needs no copy.
  const gbytes_ptr bytes{g_bytes_new_static(rgba.data(), rgba.size())};
  // The pixbuf keeps its own reference to the bytes and the window its own to the pixbuf, so both
  // local pointers may release theirs on return.
  const gobject_ptr<GdkPixbuf> icon{
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4)};
  gtk_window_set_icon(window, icon.get());
}

void apply_acceleration(WebKitWebView* view, app::acceleration_policy acceleration) {
  if (acceleration == app::acceleration_policy::engine_default) return;
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   acceleration == app::acceleration_policy::never
                                                       ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                                       : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
}

void trace_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) app::trace_startup("page committed");
  if (event == WEBKIT_LOAD_FINISHED) app::trace_startup("page loaded");
}

} // namespace

gobject_ptr<WebKitWebView> create_app_view(WebKitWebContext* web_context, app::acceleration_policy acceleration,
                                           page_commands commands) {
  // A new widget has a floating reference, which the first container would claim; sinking it here
  // makes this pointer a real owner beside the window.
  gobject_ptr<WebKitWebView> view{WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_context(web_context)))};
  apply_acceleration(view.get(), acceleration);
  if (app::startup_trace_on()) g_signal_connect(view.get(), "load-changed", G_CALLBACK(trace_load), nullptr);
  guard_page(view.get());
  install_command_bridge(view.get(), std::move(commands));
  return view;
}

void load_app_page(WebKitWebView* view, const app::window_config& config) {
  const std::string uri = std::string{assets::app_origin} + "/" + config.page;
  webkit_web_view_load_uri(view, uri.c_str());
}

GtkWindow* show_main_window(GtkApplication* application, const app::app_context& context,
                            const app::window_config& config, WebKitWebView* view) {
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(application));
  gtk_widget_set_name(GTK_WIDGET(window), config.label.c_str());
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  // GDK reads just the fields named by the hint flag, so the zeroed rest sets no limit.
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  set_window_icon(window, context.window_icon_rgba);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(GTK_WIDGET(window));
  // Focus needs the view inside its window, hence after the add; keys then go to the page without
  // a click first.
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return window;
}

} // namespace quenra::shell
