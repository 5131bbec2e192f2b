#pragma once

#include "app/app_context.hpp"
#include "shell/command_bridge.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

namespace quenra::shell {

// Called once the page's web view exists, before its page loads and before the window that will
// show it exists (used by tools built on the shell).
using page_ready = std::function<void(GtkApplication*, WebKitWebView*)>;

// Opens the application's window, its page answered by the commands `commands` gives, and runs
// the toolkit's main loop until the application quits. Answers an error text when the shell could
// not start or its loop failed.
std::optional<std::string> run_application(const app::app_context& context, const page_commands_factory& commands,
                                           const page_ready& on_page_ready = {});

} // namespace quenra::shell
