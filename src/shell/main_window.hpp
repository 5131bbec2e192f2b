#pragma once

#include "app/acceleration_policy.hpp"
#include "app/app_context.hpp"
#include "shell/command_bridge.hpp"
#include "shell/gobject_ptr.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quenra::shell {

// A guarded web view with the command bridge, not yet in a window and not loading yet.
gobject_ptr<WebKitWebView> create_app_view(WebKitWebContext* web_context, app::acceleration_policy acceleration,
                                           page_commands commands);

// Loads the window's page from the app origin into the view.
void load_app_page(WebKitWebView* view, const app::window_config& config);

// Builds the configured window around the view and shows it; the window owns both from then on.
GtkWindow* show_main_window(GtkApplication* application, const app::app_context& context,
                            const app::window_config& config, WebKitWebView* view);

} // namespace quenra::shell
