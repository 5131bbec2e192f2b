#include "shell/command_bridge.hpp"

#include "app/fatal_error.hpp"
#include "assets/app_origin.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/transfer_endpoint.hpp"
#include "transfer/sha256.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quenra::shell {
namespace {

constexpr const char* handler_name = "quenra";
constexpr const char* not_app_page = "Native commands are only available to the app page";

// The page's call function, put into the app page's top frame only. A record arrives as JSON
// text, which is parsed as data (never run as script) and keeps its members in order; a failure
// arrives as an Error whose message is the command's error string, which the page gets bare.
// Every message carries the proof (a random text, written in at PROOF_TEXT): the message handler
// itself is open to every frame of the page, so a call without the proof did not come through
// this function, and is refused. The proof sits in a closure that no page script can reach.
constexpr std::string_view call_function_script = R"js((() => {
  'use strict';
  const proof = 'PROOF_TEXT';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.quenra;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const bare = (error) => (error instanceof Error ? error.message : error);
  // Raw bytes do not survive the trip as such, so they travel as a list of byte values.
  const message = (command, args) => {
    if (args instanceof ArrayBuffer) return { command, proof, bytes: Array.from(new Uint8Array(args)) };
    if (ArrayBuffer.isView(args)) {
      return { command, proof, bytes: Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)) };
    }
    return { command, proof, args: args === undefined ? null : args };
  };
  const invoke = (command, args) => {
    try {
      return post(message(String(command), args))
        .then((json) => JSON.parse(json), (error) => { throw bare(error); });
    } catch (error) {
      return Promise.reject(bare(error));
    }
  };
  Object.defineProperty(window, '__QUENRA__', {
    value: Object.freeze({ invoke }), writable: false, enumerable: false, configurable: false,
  });
})();)js";
constexpr std::string_view proof_placeholder = "PROOF_TEXT";

// 256 random bits as hexadecimal digits, new for each window. Without them the bridge cannot
// tell its own calls from a frame's, so the host does not go on.
std::string new_proof() {
  try {
    return transfer::random_hex(32);
  } catch (const std::runtime_error&) {
    app::fatal_error("no random bytes for the command bridge");
  }
}

// Compares without stopping at the first difference.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

struct weak_ref {
  GWeakRef ref;
  explicit weak_ref(gpointer object) { g_weak_ref_init(&ref, object); }
  ~weak_ref() { g_weak_ref_clear(&ref); }
  weak_ref(const weak_ref&) = delete;
  weak_ref& operator=(const weak_ref&) = delete;
  // A strong reference while the object lives, else null.
  template <typename T>
  gobject_ptr<T> get() {
    return gobject_ptr<T>{static_cast<T*>(g_weak_ref_get(&ref))};
  }
};

// One page call waiting for its answer. Lives and dies on the main thread.
struct pending_reply {
  WebKitScriptMessageReply* reply;
  gobject_ptr<JSCContext> context;
  weak_ref view;
  std::optional<std::string> json; // set: resolve with it
  std::string error;               // otherwise: reject with it

  pending_reply(WebKitScriptMessageReply* message_reply, JSCContext* js_context, WebKitWebView* web_view)
      : reply(webkit_script_message_reply_ref(message_reply)),
        context(JSC_CONTEXT(g_object_ref(js_context))),
        view(web_view) {}
  ~pending_reply() { webkit_script_message_reply_unref(reply); }
  pending_reply(const pending_reply&) = delete;
  pending_reply& operator=(const pending_reply&) = delete;
};

gboolean answer_page(gpointer data) {
  auto* pending = static_cast<pending_reply*>(data);
  // A page that is gone has nobody left to answer.
  if (!pending->view.get<WebKitWebView>()) return G_SOURCE_REMOVE;
  if (pending->json) {
    // Sent as text: a value converted on the way would lose the order of the record's members.
    const gobject_ptr<JSCValue> value{jsc_value_new_string(pending->context.get(), pending->json->c_str())};
    webkit_script_message_reply_return_value(pending->reply, value.get());
  } else {
    webkit_script_message_reply_return_error_message(pending->reply, pending->error.c_str());
  }
  return G_SOURCE_REMOVE;
}

void release_pending(gpointer data) { const std::unique_ptr<pending_reply> owned{static_cast<pending_reply*>(data)}; }

// Settles a page call from any thread by handing the answer to the main loop (at once when
// already on it).
class page_responder final : public bridge::responder {
public:
  page_responder(std::unique_ptr<pending_reply> pending, std::string command)
      : m_pending(std::move(pending)), m_command(std::move(command)) {}

  ~page_responder() override {
    // Every path settles; this only guards against a promise left pending forever.
    if (m_pending) reject("Command " + m_command + " ended without an answer");
  }

  page_responder(const page_responder&) = delete;
  page_responder& operator=(const page_responder&) = delete;

  void resolve(std::string json) override {
    if (!m_pending) return;
    m_pending->json = std::move(json);
    post(std::move(m_pending));
  }

  void reject(std::string message) override {
    if (!m_pending) return;
    m_pending->error = std::move(message);
    post(std::move(m_pending));
  }

private:
  static void post(std::unique_ptr<pending_reply> pending) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, answer_page, pending.release(), release_pending);
  }

  std::unique_ptr<pending_reply> m_pending;
  std::string m_command;
};

std::string string_property(JSCValue* object, const char* name) {
  const gobject_ptr<JSCValue> value{jsc_value_object_get_property(object, name)};
  if (!value || !jsc_value_is_string(value.get())) return {};
  const gchar_ptr text{jsc_value_to_string(value.get())};
  return text ? text.get() : "";
}

bridge::call_payload arguments_of(JSCValue* message) {
  const gobject_ptr<JSCValue> bytes{jsc_value_object_get_property(message, "bytes")};
  if (bytes && jsc_value_is_array(bytes.get())) {
    const gchar_ptr json{jsc_value_to_json(bytes.get(), 0)};
    const auto list = nlohmann::json::parse(json ? json.get() : "[]", nullptr, false);
    bridge::bytes_payload payload;
    if (list.is_array()) {
      for (const auto& item : list) payload.data.push_back(item.is_number_unsigned() ? item.get<std::uint8_t>() : 0);
    }
    return payload;
  }
  const gobject_ptr<JSCValue> args{jsc_value_object_get_property(message, "args")};
  if (!args) return nlohmann::json(nullptr);
  const gchar_ptr json{jsc_value_to_json(args.get(), 0)};
  if (!json) return nlohmann::json(nullptr);
  auto parsed = nlohmann::json::parse(json.get(), nullptr, false);
  // The text may carry a token (start_transfer): wiped before it is freed.
  std::memset(json.get(), 0, std::strlen(json.get()));
  return parsed.is_discarded() ? nlohmann::json(nullptr) : parsed;
}

class command_bridge {
public:
  command_bridge(WebKitWebView* view, std::string proof, page_commands commands)
      : m_view(view), m_proof(std::move(proof)), m_commands(std::move(commands)) {
    if (m_commands.transfers) attach_transfers(view, m_commands.transfers);
  }
  ~command_bridge() {
    if (m_commands.transfers) m_commands.transfers->cancel_all();
    if (m_commands.gateway_calls) m_commands.gateway_calls->close_all();
  }
  command_bridge(const command_bridge&) = delete;
  command_bridge& operator=(const command_bridge&) = delete;

  gboolean on_call(JSCValue* message, WebKitScriptMessageReply* reply) {
    const auto view = m_view.get<WebKitWebView>();
    const char* uri = view ? webkit_web_view_get_uri(view.get()) : nullptr;
    const bool from_call_function =
        jsc_value_is_object(message) && same_text(string_property(message, "proof"), m_proof);
    if (!uri || !assets::is_app_origin_uri(uri) || !from_call_function) {
      webkit_script_message_reply_return_error_message(reply, not_app_page);
      return TRUE;
    }
    std::string command = jsc_value_is_object(message) ? string_property(message, "command") : std::string();
    bridge::call_payload arguments =
        jsc_value_is_object(message) ? arguments_of(message) : bridge::call_payload{nlohmann::json(nullptr)};
    auto pending = std::make_unique<pending_reply>(reply, jsc_value_get_context(message), view.get());
    auto responder = std::make_shared<page_responder>(std::move(pending), command);
    // The worker pool starts with the first call.
    if (!m_dispatcher) m_dispatcher.emplace(m_commands.services());
    m_dispatcher->deliver(bridge::call{std::move(command), std::move(arguments), std::move(responder)});
    return TRUE;
  }

private:
  weak_ref m_view;
  std::string m_proof;
  page_commands m_commands;
  std::optional<bridge::dispatcher> m_dispatcher;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  return static_cast<command_bridge*>(data)->on_call(message, reply);
}

void destroy_bridge(gpointer data, GClosure*) {
  const std::unique_ptr<command_bridge> owned{static_cast<command_bridge*>(data)};
}

} // namespace

void install_command_bridge(WebKitWebView* view, page_commands commands) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);

  const std::string allowed = std::string(assets::app_origin) + "/*";
  const char* const allow_list[] = {allowed.c_str(), nullptr};
  std::string proof = new_proof();
  std::string source(call_function_script);
  source.replace(source.find(proof_placeholder), proof_placeholder.size(), proof);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto bridge = std::make_unique<command_bridge>(view, std::move(proof), std::move(commands));
  const std::string signal = std::string("script-message-with-reply-received::") + handler_name;
  // The content manager owns the bridge for as long as the handler is connected.
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_script_message), bridge.release(), destroy_bridge,
                        GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name, nullptr);
}

} // namespace quenra::shell
