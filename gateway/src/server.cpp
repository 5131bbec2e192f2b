/*
 * Serves the gateway's HTTP API by joining the stores, the tool registry and the fault board to
 * routes. The Host check comes ahead of routing; the status and tool handlers then run inside
 * handle_with_faults, which can delay, replace or lose their answers. Tool routes check the token
 * inside that wrapper, so a fault can answer even a request without one. bind stores the port that
 * the Host check compares with, so it comes before run.
 */
#include "server.hpp"

#include <chrono>
#include <thread>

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

const char* error_text_for(int status) {
  switch (status) {
  case 400:
    return "bad request";
  case 404:
    return "not found";
  case 405:
    return "method not allowed";
  case 413:
    // Spells out max_body_bytes (1024 * 1024), so the two must change together.
    return "request body is over the limit of 1048576 bytes";
  case 414:
    return "request URI too long";
  default:
    return "request failed";
  }
}

} // namespace

// Members are built in the order the header declares them, so m_objects is ready when m_packages
// takes it. The dispatcher gets a registry that is still empty; the body below fills it.
gateway_server::gateway_server(server_setup setup)
    : m_tokens(setup.tokens),
      m_identity{setup.did, setup.network, std::chrono::steady_clock::now(), utc_now_text()},
      m_objects(setup.data_dir, setup.uploads),
      m_packages(setup.data_dir, m_objects, setup.did),
      m_forum(setup.data_dir / "forum.json", setup.did),
      m_replays(setup.data_dir / "idempotency.jsonl", setup.replay_max_bytes),
      m_log(setup.record_requests),
      m_dispatcher(m_registry, m_replays),
      m_http(connection_limits{.gate = {.framing = {.max_body_bytes = max_body_bytes}}}, m_router) {
  m_faults.replace(std::move(setup.faults));
  node_parts node{m_identity, m_registry, m_objects, m_packages, m_forum};
  add_node_tools(m_registry, node);
  add_forum_tools(m_registry, m_forum);
  add_object_tools(m_registry, m_objects, m_faults);
  add_package_tools(m_registry, m_packages);
  install_routes();
}

void gateway_server::handle_with_faults(const httplib::Request& req, httplib::Response& res, std::string_view tool,
                                        const std::function<void()>& handle) {
  // Asked once per request, and the same effects serve before or after the handler. A fault with
  // only a 200 ms delay and no after_call makes the next line return false, so the handler still
  // answers, 200 ms later.
  auto effects = m_faults.take_answer_effects(req.path, tool);
  if (!effects.after_call && apply_fault_effects(effects, req, res)) return;
  handle();
  // The request was handled and keeps its effect; the client sees another answer, or none.
  if (effects.after_call) apply_fault_effects(effects, req, res);
}

bool gateway_server::apply_fault_effects(const answer_effects& effects, const httplib::Request& req,
                                         httplib::Response& res) {
  if (effects.after_call) res = httplib::Response(); // the handler's answer is replaced, or lost
  if (effects.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(effects.delay_ms));
  if (effects.drop) {
    // Logged here because the after_routing hook skips a response carrying the field set next;
    // without that test the request would be logged twice.
    m_log.record(req, res, true);
    res.set_header(drop_connection_field, "1");
    return true;
  }
  if (!effects.status) return false;
  // An error wins over a body if both are set; with neither, the status goes out with an empty
  // object.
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

// True means the request must go no further, so the caller returns at once.
bool gateway_server::refuse_without_token(const httplib::Request& req, httplib::Response& res) {
  switch (check_token(m_tokens, req)) {
  case auth_verdict::accepted:
    return false;
  case auth_verdict::missing:
    // HTTP requires a 401 to name the scheme to use; the 403 below needs no such header.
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
  // The handlers capture this, which stays valid because the server can be neither copied nor
  // moved.
  m_router.before_routing([this](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_header("Host")) {
      reply_error(res, 421, "a Host header naming 127.0.0.1:" + std::to_string(m_port) + " is required");
      return true;
    }
    if (!is_own_host(req.get_header_value("Host"), m_port)) {
      reply_error(res, 421,
                  "this gateway answers only Host 127.0.0.1:" + std::to_string(m_port) +
                      " or localhost:" + std::to_string(m_port));
      return true;
    }
    // Preflights are answered before the token check because browsers send them without
    // credentials.
    if (req.method != "OPTIONS") return false;
    // With its preflight refused, a browser does not send the cross-origin request that needed it.
    if (is_control_path(req.path))
      reply_error(res, 403, "the control API refuses browser requests");
    else
      answer_preflight(req, res);
    return true;
  });
  m_router.after_routing([this](const httplib::Request& req, httplib::Response& res) {
    // Control calls get no CORS headers here and no log entry, so working with the log does not
    // add to it.
    if (is_control_path(req.path)) return;
    add_cors_headers(req, res);
    if (!res.has_header(drop_connection_field)) m_log.record(req, res, false);
  });
  m_router.on_error(error_text_for);

  m_router.get("/api/gateway/status", [this](const httplib::Request& req, httplib::Response& res) {
    // The tool name is empty because no tool is called, and status asks for no token.
    handle_with_faults(req, res, "", [&] {
      node_parts node{m_identity, m_registry, m_objects, m_packages, m_forum};
      auto record = status_record(node);
      record["replay"] = {
          {"entries", m_replays.kept_count()}, {"bytes", m_replays.kept_bytes()}, {"max_bytes", m_replays.max_bytes()}};
      reply_json(res, 200, record);
    });
  });
  m_router.get("/api/gateway/tools", [this](const httplib::Request& req, httplib::Response& res) {
    handle_with_faults(req, res, "", [&] {
      if (refuse_without_token(req, res)) return;
      reply_json(res, 200, json{{"tools", m_registry.catalog()}, {"count", m_registry.size()}});
    });
  });
  m_router.post("/api/gateway/tools/call", [this](const httplib::Request& req, httplib::Response& res) {
    // Parsed ahead of the wrapper because faults are looked up by tool name. A broken body gives
    // an empty name, and its 400 waits until the token has passed, so a missing token still
    // answers 401.
    auto body = parse_bounded_json(req.body);
    std::string tool = body.ok() ? requested_tool_name(body.value) : "";
    handle_with_faults(req, res, tool, [&] {
      if (refuse_without_token(req, res)) return;
      if (!body.ok()) return reply_error(res, 400, parse_problem_text(body.result));
      auto answer = m_dispatcher.call(body.value, req.path);
      if (answer.replayed) res.set_header("Idempotent-Replayed", "true");
      reply_json(res, answer.status, answer.body);
    });
  });
  // The inner lambda keeps only the pointer, so pass string literals or text that outlives the
  // router.
  auto wrong_method = [](const char* allowed) {
    return [allowed](const httplib::Request&, httplib::Response& res) {
      res.set_header("Allow", allowed);
      reply_error(res, 405, std::string("method not allowed; use ") + allowed);
    };
  };
  m_router.post("/api/gateway/status", wrong_method("GET"));
  m_router.post("/api/gateway/tools", wrong_method("GET"));
  m_router.get("/api/gateway/tools/call", wrong_method("POST"));

  add_control_routes(m_router, m_faults, m_log);
}

outcome<int> gateway_server::bind(int port) {
  std::string host(listen_host);
  auto bound = m_http.bind(host, port);
  if (!bound.ok()) {
    if (port == 0) return failure{"cannot listen on " + host + ": " + bound.error()};
    return failure{"cannot listen on " + host + ":" + std::to_string(port) + " (is something else listening there?)"};
  }
  // With port 0 this is the port actually bound; left at 0, the Host check would compare with the
  // wrong port.
  m_port = bound.value();
  return m_port;
}

void gateway_server::run() { m_http.serve(); }

void gateway_server::stop() { m_http.stop(); }

} // namespace quenra::gateway
