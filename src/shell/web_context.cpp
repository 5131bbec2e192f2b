/*
 * Places website data and cache in per-application directories named by the identifier and builds
 * a web context on them. The app scheme is registered before the context is handed out, so a view
 * made from it can load app pages at once.
 */
#include "shell/web_context.hpp"

#include "app/startup_trace.hpp"
#include "shell/app_scheme.hpp"

namespace quenra::shell {

gobject_ptr<WebKitWebContext> create_web_context(const app::app_context& context) {
  const char* identifier = context.identity.identifier.c_str();
  const gchar_ptr data_dir{g_build_filename(g_get_user_data_dir(), identifier, nullptr)};
  const gchar_ptr cache_dir{g_build_filename(g_get_user_cache_dir(), identifier, nullptr)};
  const gobject_ptr<WebKitWebsiteDataManager> data_manager{webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr)};

  gobject_ptr<WebKitWebContext> web_context{webkit_web_context_new_with_website_data_manager(data_manager.get())};
  register_app_scheme(web_context.get(), context);
  if (app::startup_trace_on()) {
    // The + turns the captureless lambda into the plain function pointer that G_CALLBACK can cast.
    g_signal_connect(web_context.get(), "initialize-web-extensions",
                     G_CALLBACK(+[](WebKitWebContext*) { app::trace_startup("web process launching"); }), nullptr);
  }
  return web_context;
}

} // namespace quenra::shell
