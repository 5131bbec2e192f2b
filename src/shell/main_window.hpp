#pragma once

#include "app/app_context.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quenra::shell {

struct main_window {
  GtkWindow* window = nullptr;   // owned by the application
  WebKitWebView* view = nullptr; // owned by the window
};

// Creates the configured window with its guarded web view and command bridge, without
// loading the page yet.
main_window create_main_window(GtkApplication* application, WebKitWebContext* web_context,
                               const app::app_context& context, const app::window_config& config);

// Loads the window's page from the app origin.
void load_app_page(const main_window& window, const app::window_config& config);

} // namespace quenra::shell
