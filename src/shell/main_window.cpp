#include "shell/main_window.hpp"

#include "assets/app_origin.hpp"
#include "shell/command_bridge.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/page_guard.hpp"

#include <string>

namespace quenra::shell {
namespace {

void set_window_icon(GtkWindow* window, std::span<const std::uint8_t> rgba) {
  constexpr int size = app::window_icon_size;
  // The pixels are constant data of the executable, so GLib needs no copy.
  const gbytes_ptr bytes{g_bytes_new_static(rgba.data(), rgba.size())};
  const gobject_ptr<GdkPixbuf> icon{
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4)};
  gtk_window_set_icon(window, icon.get());
}

} // namespace

main_window create_main_window(GtkApplication* application, WebKitWebContext* web_context,
                               const app::app_context& context, const app::window_config& config) {
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(application));
  gtk_widget_set_name(GTK_WIDGET(window), config.label.c_str());
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  set_window_icon(window, context.window_icon_rgba);

  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(web_context));
  guard_page(view);
  install_command_bridge(view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  return {window, view};
}

void load_app_page(const main_window& window, const app::window_config& config) {
  const std::string uri = std::string{assets::app_origin} + "/" + config.page;
  webkit_web_view_load_uri(window.view, uri.c_str());
  gtk_widget_show_all(GTK_WIDGET(window.window));
  gtk_widget_grab_focus(GTK_WIDGET(window.view));
}

} // namespace quenra::shell
