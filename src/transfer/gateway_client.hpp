#pragma once

#include "commands/command_result.hpp"
#include "transfer/connection.hpp"
#include "transfer/gateway_target.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quenra::transfer {

// Bounds of the window's gateway calls: connections kept open per gateway between calls, gateways
// kept (the longest unused is closed first), calls waiting for their answer at once, and how long
// one call may take when the page names no shorter limit.
inline constexpr std::size_t max_idle_connections_per_gateway = 4;
inline constexpr std::size_t max_pooled_gateways = 4;
inline constexpr std::size_t max_gateway_calls_in_flight = 16;
inline constexpr std::chrono::milliseconds longest_gateway_call{120000};

// The texts a refused or cut-short call ends with.
inline constexpr std::string_view too_many_gateway_calls = "Too many gateway requests at once";
inline constexpr std::string_view bad_gateway_method = "Gateway requests are GET or POST";
inline constexpr std::string_view same_gateway_path = "Same gateway relative path required";
inline constexpr std::string_view bad_header_value = "A token may not hold control characters";
// What the page's own request reports when its time limit aborts it.
inline constexpr std::string_view gateway_call_aborted = "The operation was aborted.";

struct gateway_call {
  std::string gateway; // the page's gateway base URL
  std::string token;   // may be empty
  std::string method;  // GET or POST
  std::string path;    // under the gateway, beginning with one "/"
  std::string body;    // a POST's JSON body
  std::chrono::milliseconds limit = longest_gateway_call;
};

// A gateway's answer as the page's own request would see it.
struct gateway_reply {
  int status = 0;
  std::string status_text;
  std::string content_type;
  std::string body;
};

using gateway_reply_handler = std::function<void(commands::result<gateway_reply>)>;

// The page's gateway calls in the window (tool list, tool calls, node tests) on keep-alive
// connections, so a call costs one round trip and not a TCP and TLS handshake each: the same
// origin rule as transfers, the token sent only to that gateway and wiped after the call.
// Thread-safe.
class gateway_client : public std::enable_shared_from_this<gateway_client> {
public:
  gateway_client(std::function<asio::any_io_executor()> runtime, std::vector<std::string> allowed_origins);
  gateway_client(const gateway_client&) = delete;
  gateway_client& operator=(const gateway_client&) = delete;

  // Answers on a runtime thread, once.
  void request(gateway_call call, gateway_reply_handler answer);
  // Closes every kept connection (the window is closing); calls in flight end with no answer.
  void close_all();
  std::size_t idle_connections();

  struct pooled;

private:
  static asio::awaitable<void> run(std::shared_ptr<gateway_client> self, gateway_target target, gateway_call call,
                                   std::shared_ptr<pooled> slot, gateway_reply_handler answer);
  // The caller holds m_mutex.
  std::shared_ptr<pooled> take_idle(const std::string& origin);
  void keep(const std::string& origin, std::shared_ptr<pooled> slot);
  void finished();

  std::function<asio::any_io_executor()> m_runtime;
  std::vector<std::string> m_allowed;
  std::shared_ptr<asio::ssl::context> m_tls;
  std::mutex m_mutex;
  std::size_t m_in_flight = 0;
  std::uint64_t m_uses = 0;
  struct gateway_pool {
    std::vector<std::shared_ptr<pooled>> idle;
    std::uint64_t last_use = 0;
  };
  std::map<std::string, gateway_pool> m_pools; // by origin
  bool m_closing = false;
};

} // namespace quenra::transfer
