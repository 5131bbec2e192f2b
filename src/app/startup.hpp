#pragma once

#include "app/context_thread.hpp"

#include <functional>
#include <optional>
#include <string>

namespace quenra::app {

// Runs the window shell until it quits; answers the shell's error text if it could not
// start or its run loop failed.
using shell_runner = std::function<std::optional<std::string>(const app_context&)>;

struct startup_steps {
  context_builder build_context = build_app_context;
  thread_creator create_thread = pthread_create;
  shell_runner run_shell;
};

// Builds the context on its own thread, then runs the shell on the calling thread.
// Returns only when the shell's run loop ended normally; every failure is fatal (status 101).
void start_host(const assets::asset_table& assets, const startup_steps& steps);

} // namespace quenra::app
