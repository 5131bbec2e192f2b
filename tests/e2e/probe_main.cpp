// The host's window with a test script added to its page, for end-to-end tests.
//
//   quenra_gui_e2e_probe <script.js> [--inject-at-start] [--timeout-seconds N]
//
// Runs the real start-up and shell, adds the script (at document end unless told otherwise) to
// the app page, and prints every message the script posts to `window.webkit.messageHandlers
// .quenraProbe` as one line on stdout. The message "quit" closes the application. Also prints
// "hardware-acceleration <policy>" (the web view's policy as the shell set it: never, always or
// on-demand) before the page loads and "load-finished" when it has loaded. Not part of the shipped
// executable.
#include "composition/run.hpp"
#include "shell/gobject_ptr.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

constexpr const char* handler_name = "quenraProbe";
constexpr guint probe_timeout_seconds = 60;

std::string read_file(const char* path) {
  std::ifstream in{path, std::ios::binary};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void print_line(const std::string& line) {
  std::cout << line << std::endl; // flushed: the test reads lines as they come
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer application) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  const quenra::shell::gchar_ptr text{jsc_value_is_string(value) ? jsc_value_to_string(value)
                                                                 : jsc_value_to_json(value, 0)};
  const std::string line = text ? text.get() : "";
  if (line == "quit") {
    g_application_quit(G_APPLICATION(application));
    return;
  }
  print_line(line);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) print_line("load-finished");
}

const char* policy_name(WebKitHardwareAccelerationPolicy policy) {
  switch (policy) {
  case WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER:
    return "never";
  case WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS:
    return "always";
  default:
    return "on-demand";
  }
}

gboolean on_timeout(gpointer application) {
  print_line("probe-timeout");
  g_application_quit(G_APPLICATION(application));
  return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <script.js> [--inject-at-start] [--timeout-seconds N]\n", argv[0]);
    return 2;
  }
  const std::string script = read_file(argv[1]);
  bool at_start = false;
  guint timeout_seconds = probe_timeout_seconds;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--inject-at-start") == 0) {
      at_start = true;
    } else if (std::strcmp(argv[i], "--timeout-seconds") == 0 && i + 1 < argc) {
      // Benchmarks run longer than a test may.
      timeout_seconds = static_cast<guint>(std::strtoul(argv[++i], nullptr, 10));
    }
  }

  const quenra::shell::page_ready add_probe = [&](GtkApplication* application, WebKitWebView* view) {
    print_line(std::string("hardware-acceleration ") +
               policy_name(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view))));
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    g_signal_connect(content, (std::string{"script-message-received::"} + handler_name).c_str(), G_CALLBACK(on_message),
                     application);
    webkit_user_content_manager_register_script_message_handler(content, handler_name);
    WebKitUserScript* user_script = webkit_user_script_new(
        script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        at_start ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr,
        nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    // Page console messages go to stdout, where a failing test shows them.
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_timeout_add_seconds(timeout_seconds, on_timeout, application);
  };

  quenra::run(add_probe);
  return 0;
}
