#pragma once
// The gateway's HTTP server on 127.0.0.1: routes, Host and tokens, CORS, faults and request log.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>

#include "auth.hpp"
#include "faults.hpp"
#include "forum.hpp"
#include "gated_server.hpp"
#include "http_router.hpp"
#include "idempotency.hpp"
#include "node_tools.hpp"
#include "object_store.hpp"
#include "options.hpp"
#include "outcome.hpp"
#include "packages.hpp"
#include "request_log.hpp"
#include "tool_registry.hpp"
#include "tools_call.hpp"

namespace quenra::gateway {

inline constexpr std::size_t max_body_bytes = 1024 * 1024;
inline constexpr std::string_view listen_host = "127.0.0.1";

struct server_setup {
  std::filesystem::path data_dir;
  std::string did;
  std::string network;
  std::vector<std::string> tokens;
  std::vector<fault> faults;
  bool record_requests = false;
  std::size_t replay_max_bytes = default_replay_max_bytes;
  upload_limits uploads;
};

class gateway_server {
public:
  explicit gateway_server(server_setup setup);
  gateway_server(const gateway_server&) = delete;
  gateway_server& operator=(const gateway_server&) = delete;

  // Binds 127.0.0.1:port (0: any free port) and answers the port bound.
  outcome<int> bind(int port);
  void run();  // serves until stop()
  void stop(); // from any thread

private:
  void install_routes();
  // True when the effects answered (or dropped) the request in place of its handler.
  bool apply_fault_effects(const answer_effects& effects, const httplib::Request& req, httplib::Response& res);
  // Runs `handle` unless an armed fault answers in its place, or after it.
  void handle_with_faults(const httplib::Request& req, httplib::Response& res, std::string_view tool,
                          const std::function<void()>& handle);
  bool refuse_without_token(const httplib::Request& req, httplib::Response& res);

  token_set m_tokens;
  node_identity m_identity;
  object_store m_objects;
  package_store m_packages;
  forum_store m_forum;
  tool_registry m_registry;
  idempotency_table m_replays;
  fault_board m_faults;
  request_log m_log;
  tool_dispatcher m_dispatcher;
  http_router m_router;
  gated_server m_http; // last: it answers through the members above
  int m_port = 0;
};

} // namespace quenra::gateway
