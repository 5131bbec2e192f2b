#include "shell/application.hpp"

#include "app/startup_trace.hpp"
#include "shell/font_stacks_sheet.hpp"
#include "shell/gl_renderer.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/main_window.hpp"
#include "shell/web_context.hpp"

#include <future>
#include <vector>

namespace quenra::shell {
namespace {

// A page loading in its web view before the window that shows it exists.
struct loading_page {
  const app::window_config* config;
  gobject_ptr<WebKitWebView> view; // our reference until the window takes the view
};

struct launch_state {
  const app::app_context* context;
  std::vector<loading_page> pages;
  bool shown = false;
};

void on_activate(GtkApplication* application, gpointer data) {
  app::trace_startup("activate");
  auto* state = static_cast<launch_state*>(data);
  if (state->shown) return; // one window for the life of the process
  state->shown = true;
  for (loading_page& page : state->pages) {
    show_main_window(application, *state->context, *page.config, page.view.get());
    page.view.reset();
  }
  app::trace_startup("window shown");
}

// Accelerated compositing on a display that renders GL in software only costs memory and time.
app::acceleration_policy choose_acceleration() {
  const char* value = g_getenv(app::acceleration_variable);
  const app::acceleration_setting setting =
      app::read_acceleration_setting(value ? std::optional<std::string_view>{value} : std::nullopt);
  return app::choose_acceleration(setting, [] { return probe_gl_renderer(gdk_display_get_default()); });
}

} // namespace

std::optional<std::string> run_application(const app::app_context& context, const page_commands_factory& commands,
                                           const page_ready& on_page_ready) {
  // Found beside the toolkit's and the engine's start, before any page has a style.
  std::future<std::optional<std::string>> font_stacks = std::async(
      std::launch::async, [&context] { return context.assets ? trimmed_font_stacks(*context.assets) : std::nullopt; });
  if (!gtk_init_check(nullptr, nullptr)) return "failed to initialize GTK: cannot open display";
  app::trace_startup("toolkit ready");
  if (context.windows.empty()) return "no window is configured";

  // Non-unique: every start opens its own window, as the shell's default does.
  const gobject_ptr<GtkApplication> application{
      gtk_application_new(context.identity.identifier.c_str(), G_APPLICATION_NON_UNIQUE)};

  // The pages start loading before the application registers on the session bus and builds its
  // windows: the web process starts meanwhile, which is most of the time to the first script.
  const gobject_ptr<WebKitWebContext> web_context = create_web_context(context);
  app::trace_startup("web context ready");
  const app::acceleration_policy acceleration = choose_acceleration();
  app::trace_startup("acceleration chosen");
  const std::optional<std::string> font_stacks_sheet = font_stacks.get();
  app::trace_startup("font stacks trimmed");
  launch_state state{&context, {}, false};
  for (const app::window_config& config : context.windows) {
    gobject_ptr<WebKitWebView> view = create_app_view(web_context.get(), acceleration, commands());
    if (font_stacks_sheet) add_font_stacks_sheet(view.get(), *font_stacks_sheet);
    if (on_page_ready) on_page_ready(application.get(), view.get());
    load_app_page(view.get(), config);
    state.pages.push_back({&config, std::move(view)});
  }
  app::trace_startup("page load started");

  g_signal_connect(application.get(), "activate", G_CALLBACK(on_activate), &state);
  if (app::startup_trace_on()) {
    g_signal_connect(application.get(), "startup", G_CALLBACK(+[](GApplication*) { app::trace_startup("registered"); }),
                     nullptr);
  }
  // No arguments are handed over: the host's configuration is compiled in.
  const int status = g_application_run(G_APPLICATION(application.get()), 0, nullptr);
  if (status != 0) return "the main loop ended with status " + std::to_string(status);
  return std::nullopt;
}

} // namespace quenra::shell
