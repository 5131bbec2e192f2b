// A bare WebKitGTK window of the host's size showing one address with the engine's defaults, to
// compare the host's window with (start-up time, memory). Stays open until it is closed or killed.
// Usage: quenra_bare_webview_bench <url> [--acceleration never|always]
//   --acceleration: the web view's hardware-acceleration policy instead of the engine's default.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const bool policy_given = argc == 4 && std::strcmp(argv[2], "--acceleration") == 0;
  if ((argc != 2 && !policy_given) || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "usage: %s <url> [--acceleration never|always] (needs a display)\n", argv[0]);
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1240, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  if (policy_given) {
    const bool never = std::strcmp(argv[3], "never") == 0;
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        never ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
