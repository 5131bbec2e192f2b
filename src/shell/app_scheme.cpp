/*
 * Answers WebKit's requests for the app's own scheme. Registration ties the callback to a web
 * context, and the callback then builds one response per request: transfers get the first chance,
 * and whatever they leave is looked up as an asset. The body moves from the asset answer into
 * GLib's hands without a copy.
 */
#include "shell/app_scheme.hpp"

#include "app/startup_trace.hpp"
#include "assets/app_origin.hpp"
#include "assets/request_handler.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/transfer_endpoint.hpp"

#include <memory>
#include <string>

namespace quenra::shell {
namespace {

// A std::string, because the WebKit calls take NUL-terminated text.
const std::string scheme_name{assets::app_scheme};

// Hands the body to GLib without copying it; GLib frees it with the response.
gbytes_ptr take_body(std::string body) {
  auto owned = std::make_unique<std::string>(std::move(body));
  // Taken before release(), since the order in which the call's arguments are evaluated is not
  // fixed. The string object itself lives on the heap because short text is stored inside it and
  // must not move.
  const std::string* text = owned.get();
  return gbytes_ptr{g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer data) { std::unique_ptr<std::string>{static_cast<std::string*>(data)}; },
      owned.release())};
}

void answer_app_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* context = static_cast<const app::app_context*>(data);
  // True means the request has been dealt with, so it must not be finished a second time below.
  if (answer_transfer_request(request)) return;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (app::startup_trace_on()) app::trace_startup(std::string("serving ") + (path ? path : ""));
  assets::asset_response answer =
      assets::handle_asset_request(*context->assets, context->security.content_security_policy, path ? path : "");

  // Read before the body is moved out of the answer.
  const gsize length = answer.body.size();
  const gbytes_ptr body = take_body(std::move(answer.body));
  const gobject_ptr<GInputStream> stream{g_memory_input_stream_new_from_bytes(body.get())};
  const gobject_ptr<WebKitURISchemeResponse> response{webkit_uri_scheme_response_new(stream.get(), length)};
  webkit_uri_scheme_response_set_status(response.get(), answer.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    // Appending keeps several headers with the same name, where replacing would leave just the
    // last.
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace

void register_app_scheme(WebKitWebContext* web_context, const app::app_context& context) {
  // WebKit gets a bare pointer and no destroy function, so the context stays the caller's. The
  // const_cast only fits it into gpointer; the callback reads it as const again.
  webkit_web_context_register_uri_scheme(web_context, scheme_name.c_str(), answer_app_request,
                                         const_cast<app::app_context*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme_name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_name.c_str());
}

} // namespace quenra::shell
