// A bare WebKitGTK window of the host's size loading one file, for comparing start-up times with
// the host's window. Prints "load-finished" when the page has loaded, then quits.
// Usage: quenra_bare_webview_bench <file.html>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::puts("load-finished");
  std::fflush(stdout);
  gtk_main_quit();
}

struct gfree {
  void operator()(gchar* text) const { g_free(text); }
};

} // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "usage: %s <file.html> (needs a display)\n", argv[0]);
    return 2;
  }
  const std::unique_ptr<gchar, gfree> uri{g_filename_to_uri(argv[1], nullptr, nullptr)};
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1240, 820);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.get());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
