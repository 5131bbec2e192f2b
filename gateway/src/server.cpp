#include "server.hpp"

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "bounded_json.hpp"
#include "control.hpp"
#include "cors.hpp"
#include "host_check.hpp"
#include "json_reply.hpp"
#include "object_tools.hpp"
#include "package_tools.hpp"
#include "time_text.hpp"

namespace quenra::gateway {
namespace {

constexpr const char* dropped_marker = "X-Standin-Dropped";

int socket_port(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// The server library hides the socket of a request, so find it among our descriptors by its
// two ports and shut it down: the client then sees the connection end without an answer.
void drop_connection(const httplib::Request& req) {
  std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir("/proc/self/fd"), ::closedir);
  if (!fds) return;
  while (dirent* entry = ::readdir(fds.get())) {
    int fd = std::atoi(entry->d_name);
    if (fd <= 2) continue;
    sockaddr_storage local{}, peer{};
    socklen_t local_len = sizeof local, peer_len = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    if (socket_port(local) == req.local_port && socket_port(peer) == req.remote_port) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

const char* error_text_for(int status) {
  switch (status) {
  case 400:
    return "bad request";
  case 404:
    return "not found";
  case 405:
    return "method not allowed";
  case 413:
    return "request body is over the limit of 1048576 bytes";
  case 414:
    return "request URI too long";
  default:
    return "request failed";
  }
}

} // namespace

gateway_server::gateway_server(server_setup setup)
    : m_tokens(setup.tokens),
      m_identity{setup.did, setup.network, std::chrono::steady_clock::now(), utc_now_text()},
      m_objects(setup.data_dir),
      m_packages(setup.data_dir, m_objects, setup.did),
      m_forum(setup.data_dir / "forum.json", setup.did),
      m_replays(setup.data_dir / "idempotency.jsonl", setup.replay_max_bytes),
      m_log(setup.record_requests),
      m_dispatcher(m_registry, m_replays),
      m_http(connection_limits{.gate = {.framing = {.max_body_bytes = max_body_bytes}}}) {
  m_faults.replace(std::move(setup.faults));
  node_parts node{m_identity, m_registry, m_objects, m_packages, m_forum};
  add_node_tools(m_registry, node);
  add_forum_tools(m_registry, m_forum);
  add_object_tools(m_registry, m_objects, m_faults);
  add_package_tools(m_registry, m_packages);
  install_routes();
}

bool gateway_server::answer_with_faults(const httplib::Request& req, httplib::Response& res, std::string_view tool) {
  auto effects = m_faults.take_answer_effects(req.path, tool);
  if (effects.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(effects.delay_ms));
  if (effects.drop) {
    m_log.record(req, res, true);
    res.set_header(dropped_marker, "1");
    drop_connection(req);
    return true;
  }
  if (!effects.status) return false;
  if (effects.error) {
    reply_error(res, *effects.status, *effects.error);
  } else if (effects.body) {
    res.status = *effects.status;
    res.set_content(*effects.body, effects.content_type.c_str());
  } else {
    reply_json(res, *effects.status, json::object());
  }
  return true;
}

bool gateway_server::refuse_without_token(const httplib::Request& req, httplib::Response& res) {
  switch (check_token(m_tokens, req)) {
  case auth_verdict::accepted:
    return false;
  case auth_verdict::missing:
    res.set_header("WWW-Authenticate", "Bearer");
    reply_error(res, 401, "access token required (Authorization: Bearer <token> or X-Quenra-Auth)");
    return true;
  case auth_verdict::refused:
    reply_error(res, 403, "access token refused");
    return true;
  }
  return true;
}

void gateway_server::install_routes() {
  // The library's default also sets SO_REUSEPORT, which would let a second gateway share
  // the port silently; a busy port must be reported instead.
  m_http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Inherited by accepted sockets: small answers must not wait for delayed ACKs.
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  m_http.set_tcp_nodelay(true);
  m_http.set_payload_max_length(max_body_bytes);

  m_http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_header("Host")) {
      reply_error(res, 421, "a Host header naming 127.0.0.1:" + std::to_string(m_port) + " is required");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!is_own_host(req.get_header_value("Host"), m_port)) {
      reply_error(res, 421,
                  "this gateway answers only Host 127.0.0.1:" + std::to_string(m_port) +
                      " or localhost:" + std::to_string(m_port));
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "OPTIONS") return httplib::Server::HandlerResponse::Unhandled;
    if (is_control_path(req.path))
      reply_error(res, 403, "the control API refuses browser requests");
    else
      answer_preflight(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  m_http.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (is_control_path(req.path)) return;
    add_cors_headers(req, res);
    if (!res.has_header(dropped_marker)) m_log.record(req, res, false);
  });
  m_http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    reply_error(res, res.status, error_text_for(res.status));
    return httplib::Server::HandlerResponse::Handled;
  }));
  m_http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    reply_error(res, 500, "internal error");
  });

  m_http.Get("/api/gateway/status", [this](const httplib::Request& req, httplib::Response& res) {
    if (answer_with_faults(req, res, "")) return;
    node_parts node{m_identity, m_registry, m_objects, m_packages, m_forum};
    auto record = status_record(node);
    record["replay"] = {
        {"entries", m_replays.kept_count()}, {"bytes", m_replays.kept_bytes()}, {"max_bytes", m_replays.max_bytes()}};
    reply_json(res, 200, record);
  });
  m_http.Get("/api/gateway/tools", [this](const httplib::Request& req, httplib::Response& res) {
    if (answer_with_faults(req, res, "") || refuse_without_token(req, res)) return;
    reply_json(res, 200, json{{"tools", m_registry.catalog()}, {"count", m_registry.size()}});
  });
  m_http.Post("/api/gateway/tools/call", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = parse_bounded_json(req.body);
    std::string tool = body.ok() ? requested_tool_name(body.value) : "";
    if (answer_with_faults(req, res, tool) || refuse_without_token(req, res)) return;
    if (!body.ok()) return reply_error(res, 400, parse_problem_text(body.result));
    auto answer = m_dispatcher.call(body.value, req.path);
    if (answer.replayed) res.set_header("Idempotent-Replayed", "true");
    reply_json(res, answer.status, answer.body);
  });
  auto wrong_method = [](const char* allowed) {
    return [allowed](const httplib::Request&, httplib::Response& res) {
      res.set_header("Allow", allowed);
      reply_error(res, 405, std::string("method not allowed; use ") + allowed);
    };
  };
  m_http.Post("/api/gateway/status", wrong_method("GET"));
  m_http.Post("/api/gateway/tools", wrong_method("GET"));
  m_http.Get("/api/gateway/tools/call", wrong_method("POST"));

  add_control_routes(m_http, m_faults, m_log);
}

outcome<int> gateway_server::bind(int port) {
  std::string host(listen_host);
  if (port == 0) {
    int bound = m_http.bind_to_any_port(host);
    if (bound <= 0) return failure{"cannot listen on " + host + ": no free port"};
    m_port = bound;
  } else if (m_http.bind_to_port(host, port)) {
    m_port = port;
  } else {
    return failure{"cannot listen on " + host + ":" + std::to_string(port) + " (is something else listening there?)"};
  }
  m_http.raise_backlog();
  return m_port;
}

void gateway_server::run() { m_http.serve(); }

void gateway_server::stop() { m_http.stop(); }

} // namespace quenra::gateway
