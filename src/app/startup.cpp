/*
 * Runs start-up in order: the context is built on its own thread, then the shell runs on the
 * calling thread, with a trace line before and after the build. Both failure checks must precede
 * std::get: fatal_error does not return, so only the app_context alternative is left there.
 */
#include "app/startup.hpp"

#include "app/fatal_error.hpp"
#include "app/startup_trace.hpp"

namespace quenra::app {

void start_host(const assets::asset_table& assets, const startup_steps& steps) {
  trace_startup("host started");
  context_outcome outcome = build_context_on_thread(assets, steps.build_context, steps.create_thread);
  if (const auto* failure = std::get_if<thread_not_created>(&outcome)) fatal_error(failure->message);
  if (std::holds_alternative<context_panicked>(outcome)) {
    fatal_error("the generated application context panicked during creation");
  }
  const app_context context = std::move(std::get<app_context>(outcome));
  trace_startup("context built");
  if (const std::optional<std::string> error = steps.run_shell(context)) {
    fatal_error("error while running quenra client application: " + *error);
  }
}

} // namespace quenra::app
