#include "shell/transfer_endpoint.hpp"

#include "assets/app_origin.hpp"
#include "shell/gobject_ptr.hpp"

#include <charconv>
#include <string>
#include <string_view>

namespace quenra::shell {
namespace {

constexpr const char* transfers_key = "quenra-transfers";
// How much of an upload one read takes from the page's request body.
constexpr gsize body_read_bytes = 1024 * 1024;

using registry_ptr = std::shared_ptr<transfer::transfer_registry>;

void free_registry(gpointer data) { const std::unique_ptr<registry_ptr> owned{static_cast<registry_ptr*>(data)}; }

void cancel_on_destroy(GtkWidget*, gpointer data) { (*static_cast<registry_ptr*>(data))->cancel_all(); }

void free_registry_closure(gpointer data, GClosure*) { free_registry(data); }

registry_ptr transfers_of(WebKitWebView* view) {
  if (!view) return nullptr;
  const auto* held = static_cast<registry_ptr*>(g_object_get_data(G_OBJECT(view), transfers_key));
  return held ? *held : nullptr;
}

void finish(WebKitURISchemeRequest* request, guint status, GBytes* body, const char* type) {
  const gobject_ptr<GInputStream> stream{g_memory_input_stream_new_from_bytes(body)};
  const gobject_ptr<WebKitURISchemeResponse> response{
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body)))};
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_text(WebKitURISchemeRequest* request, guint status, std::string_view text) {
  const gbytes_ptr body{g_bytes_new(text.data(), text.size())};
  finish(request, status, body.get(), "text/plain; charset=utf-8");
}

// The upload's body, read a part at a time on the main loop and handed to the transfer.
struct body_reader {
  gobject_ptr<WebKitURISchemeRequest> request;
  gobject_ptr<GInputStream> stream;
  registry_ptr transfers;
  std::string ticket;
  std::uint64_t offset = 0;
  std::unique_ptr<std::uint8_t[]> buffer = std::make_unique<std::uint8_t[]>(body_read_bytes);
};

void read_next(std::unique_ptr<body_reader> reader);

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<body_reader> reader{static_cast<body_reader*>(data)};
  GError* raw_error = nullptr;
  const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &raw_error);
  const gerror_ptr error{raw_error};
  if (got < 0) return finish_text(reader->request.get(), 400, error ? error->message : "unreadable body");
  if (got == 0) return finish_text(reader->request.get(), 204, "");
  auto taken = reader->transfers->take_body_part(reader->ticket, reader->offset,
                                                 std::span(reader->buffer.get(), static_cast<std::size_t>(got)));
  if (!taken.ok()) return finish_text(reader->request.get(), 409, taken.error());
  reader->offset = taken.value();
  read_next(std::move(reader));
}

void read_next(std::unique_ptr<body_reader> reader) {
  GInputStream* stream = reader->stream.get();
  std::uint8_t* buffer = reader->buffer.get();
  g_input_stream_read_async(stream, buffer, body_read_bytes, G_PRIORITY_DEFAULT, nullptr, on_body_read,
                            reader.release());
}

std::uint64_t offset_of(const char* uri) {
  const std::string_view text = uri ? uri : "";
  const std::size_t at = text.find("?offset=");
  if (at == std::string_view::npos) return 0;
  const std::string_view digits = text.substr(at + 8);
  std::uint64_t offset = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), offset);
  return offset;
}

} // namespace

void attach_transfers(WebKitWebView* view, std::shared_ptr<transfer::transfer_registry> transfers) {
  g_object_set_data_full(G_OBJECT(view), transfers_key, new registry_ptr(transfers), free_registry);
  g_signal_connect_data(view, "destroy", G_CALLBACK(cancel_on_destroy), new registry_ptr(std::move(transfers)),
                        free_registry_closure, GConnectFlags{});
}

bool answer_transfer_request(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::string_view prefix = transfer_path_prefix;
  if (!path || std::string_view(path).substr(0, prefix.size()) != prefix) return false;
  const std::string ticket{std::string_view(path).substr(prefix.size())};
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  const registry_ptr transfers = transfers_of(view);
  if (!transfers || !page || !assets::is_app_origin_uri(page)) {
    finish_text(request, 403, "Transfers are only available to the app page");
    return true;
  }
  const std::string_view method = webkit_uri_scheme_request_get_http_method(request);
  if (method != "POST") {
    finish_text(request, 405, "Method not allowed");
    return true;
  }
  gobject_ptr<GInputStream> stream{webkit_uri_scheme_request_get_http_body(request)};
  if (!stream) {
    finish_text(request, 400, "No body");
    return true;
  }
  auto reader = std::make_unique<body_reader>();
  reader->request.reset(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  reader->stream = std::move(stream);
  reader->transfers = transfers;
  reader->ticket = ticket;
  reader->offset = offset_of(webkit_uri_scheme_request_get_uri(request));
  read_next(std::move(reader));
  return true;
}

} // namespace quenra::shell
