#pragma once

#include "app/app_context.hpp"
#include "shell/main_window.hpp"

#include <functional>
#include <optional>
#include <string>

namespace quenra::shell {

// Called once the window exists, before its page loads (used by tools built on the shell).
using window_ready = std::function<void(GtkApplication*, const main_window&)>;

// Opens the application's window and runs the toolkit's main loop until the application
// quits. Answers an error text when the shell could not start or its loop failed.
std::optional<std::string> run_application(const app::app_context& context);
std::optional<std::string> run_application(const app::app_context& context, const window_ready& on_window_ready);

} // namespace quenra::shell
