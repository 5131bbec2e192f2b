#include "shell/application.hpp"

#include "shell/gobject_ptr.hpp"
#include "shell/web_context.hpp"

namespace quenra::shell {
namespace {

struct launch_state {
  const app::app_context* context;
  const window_ready* on_window_ready;
  gobject_ptr<WebKitWebContext> web_context;
  std::optional<std::string> error;
};

void on_activate(GtkApplication* application, gpointer data) {
  auto* state = static_cast<launch_state*>(data);
  if (state->web_context) return; // one window for the life of the process
  if (state->context->windows.empty()) {
    state->error = "no window is configured";
    g_application_quit(G_APPLICATION(application));
    return;
  }
  state->web_context = create_web_context(*state->context);
  for (const app::window_config& config : state->context->windows) {
    const main_window window = create_main_window(application, state->web_context.get(), *state->context, config);
    if (*state->on_window_ready) (*state->on_window_ready)(application, window);
    load_app_page(window, config);
  }
}

} // namespace

std::optional<std::string> run_application(const app::app_context& context) { return run_application(context, {}); }

std::optional<std::string> run_application(const app::app_context& context, const window_ready& on_window_ready) {
  if (!gtk_init_check(nullptr, nullptr)) return "failed to initialize GTK: cannot open display";

  // Non-unique: every start opens its own window, as the shell's default does.
  const gobject_ptr<GtkApplication> application{
      gtk_application_new(context.identity.identifier.c_str(), G_APPLICATION_NON_UNIQUE)};
  launch_state state{&context, &on_window_ready, nullptr, std::nullopt};
  g_signal_connect(application.get(), "activate", G_CALLBACK(on_activate), &state);
  // No arguments are handed over: the host's configuration is compiled in.
  const int status = g_application_run(G_APPLICATION(application.get()), 0, nullptr);
  if (state.error) return state.error;
  if (status != 0) return "the main loop ended with status " + std::to_string(status);
  return std::nullopt;
}

} // namespace quenra::shell
