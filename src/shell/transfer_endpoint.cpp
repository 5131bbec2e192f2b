/*
 * Takes the upload parts a page posts and passes each to the view's transfer registry. A request
 * is checked from path and page to method, offset, room and declared length, and a refusal
 * finishes it at once. One that passes gets a reader that collects the body asynchronously,
 * read_next and on_body_read alternating until the stream ends, and then the registry takes the
 * part. The view, its signal handlers and the running readers share the registry, whose transfers
 * are cancelled when the page goes.
 */
#include "shell/transfer_endpoint.hpp"

#include "assets/app_origin.hpp"
#include "shell/gobject_ptr.hpp"
#include "transfer/part_offset.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenra::shell {
namespace {

constexpr const char* transfers_key = "quenra-transfers";
using registry_ptr = std::shared_ptr<transfer::transfer_registry>;

// The heap-allocated shared_ptr is deleted by the local owner as the function ends, which drops
// one share and frees the registry only with the last.
void free_registry(gpointer data) { const std::unique_ptr<registry_ptr> owned{static_cast<registry_ptr*>(data)}; }

void cancel_on_destroy(GtkWidget*, gpointer data) { (*static_cast<registry_ptr*>(data))->cancel_all(); }

void free_registry_closure(gpointer data, GClosure*) { free_registry(data); }

// A new document in the view (a reload or another page): the page the transfers were for is gone.
void cancel_on_new_page(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Waits for the commit, since a navigation refused before that point leaves the old document
  // running with its transfers.
  if (event == WEBKIT_LOAD_COMMITTED) (*static_cast<registry_ptr*>(data))->cancel_all();
}

void cancel_on_page_crash(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  (*static_cast<registry_ptr*>(data))->cancel_all();
}

// Hands out a copy, so the caller keeps the registry alive even if the view goes meanwhile; null
// when there is no view or nothing was attached.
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
  // g_bytes_new copies the text, so an error string owned by a local may be passed.
  const gbytes_ptr body{g_bytes_new(text.data(), text.size())};
  finish(request, status, body.get(), "text/plain; charset=utf-8");
}

// One part of an upload, read on the main loop into a buffer no larger than the room it may fill
// (plus one byte, to see a body that is too long), then handed to the transfer whole: a refused
// part leaves nothing behind.
struct body_reader {
  gobject_ptr<WebKitURISchemeRequest> request;
  gobject_ptr<GInputStream> stream;
  registry_ptr transfers;
  std::string ticket;
  std::uint64_t offset = 0;
  transfer::part_window window;
  std::vector<std::uint8_t> part;
  std::size_t filled = 0;
};

void read_next(std::unique_ptr<body_reader> reader);

// Takes back the reader released by read_next, so a return below frees it and its request
// reference.
void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<body_reader> reader{static_cast<body_reader*>(data)};
  GError* raw_error = nullptr;
  const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &raw_error);
  const gerror_ptr error{raw_error};
  if (got < 0) return finish_text(reader->request.get(), 400, error ? error->message : "unreadable body");
  // Zero means the end of the body. Only now does the registry see the part, and only the filled
  // bytes, not the spare room behind them.
  if (got == 0) {
    auto taken = reader->transfers->take_body_part(reader->ticket, reader->offset,
                                                   std::span(reader->part.data(), reader->filled));
    if (!taken.ok()) return finish_text(reader->request.get(), 409, taken.error());
    return finish_text(reader->request.get(), 204, "");
  }
  reader->filled += static_cast<std::size_t>(got);
  // With room for 100 bytes and no declared length the buffer holds 101: reading 101 is refused
  // here, while exactly 100 leaves 1 byte free, so the next read can report the end.
  if (reader->filled > reader->window.room) return finish_text(reader->request.get(), 409, reader->window.refusal);
  read_next(std::move(reader));
}

void read_next(std::unique_ptr<body_reader> reader) {
  // These are taken before the call because release() empties reader; from then on the callback
  // owns it, and through it the buffer being written to.
  GInputStream* stream = reader->stream.get();
  std::uint8_t* free = reader->part.data() + reader->filled;
  const std::size_t left = reader->part.size() - reader->filled;
  g_input_stream_read_async(stream, free, left, G_PRIORITY_DEFAULT, nullptr, on_body_read, reader.release());
}

// The query of a request's URI, without '?' and any fragment; empty when there is none.
std::string_view query_of(const char* uri) {
  std::string_view text = uri ? uri : "";
  const std::size_t mark = text.find('?');
  if (mark == std::string_view::npos) return {};
  text.remove_prefix(mark + 1);
  // For a URI ending in ?offset=5#x this gives offset=5; without a '#', find returns npos and the
  // whole rest is kept.
  return text.substr(0, text.find('#'));
}

// The body length the request declares; none when it declares none.
std::optional<std::uint64_t> declared_length(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  // A body sent chunked has no length known beforehand, so it counts as undeclared and is bounded
  // while it is read.
  if (!headers || soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) return std::nullopt;
  return static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
}

} // namespace

void attach_transfers(WebKitWebView* view, std::shared_ptr<transfer::transfer_registry> transfers) {
  // Each holder gets its own heap-allocated share, freed with the object data or its closure, so
  // it does not matter which of them the dying view drops first.
  g_object_set_data_full(G_OBJECT(view), transfers_key, new registry_ptr(transfers), free_registry);
  g_signal_connect_data(view, "load-changed", G_CALLBACK(cancel_on_new_page), new registry_ptr(transfers),
                        free_registry_closure, GConnectFlags{});
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(cancel_on_page_crash), new registry_ptr(transfers),
                        free_registry_closure, GConnectFlags{});
  g_signal_connect_data(view, "destroy", G_CALLBACK(cancel_on_destroy), new registry_ptr(std::move(transfers)),
                        free_registry_closure, GConnectFlags{});
}

bool answer_transfer_request(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::string_view prefix = transfer_path_prefix;
  if (!path || std::string_view(path).substr(0, prefix.size()) != prefix) return false;
  // Everything after the prefix is the ticket, slashes included; whether it names a transfer is
  // left to part_room.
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
  // Judged before any byte is read: the offset, the ticket and where the part would go, then the
  // length the request declares.
  const auto offset = transfer::part_offset(query_of(webkit_uri_scheme_request_get_uri(request)));
  if (!offset) {
    finish_text(request, 400, "Invalid part offset");
    return true;
  }
  auto window = transfers->part_room(ticket, *offset);
  if (!window.ok()) {
    finish_text(request, 409, window.error());
    return true;
  }
  const auto declared = declared_length(request);
  if (declared && *declared > window.value().room) {
    finish_text(request, 409, window.value().refusal);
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
  reader->offset = *offset;
  reader->window = window.value();
  // A declared length is at most the room by now, so a declared 10 gives 11 bytes and an
  // undeclared body gets room + 1.
  reader->part.resize(static_cast<std::size_t>(declared.value_or(reader->window.room)) + 1);
  read_next(std::move(reader));
  return true;
}

} // namespace quenra::shell
