/*
 * Registers the handlers that list and clear recorded requests and that list, replace and clear
 * faults. Each handler first runs the same peer and origin check, which writes the 403 itself and
 * returns true when the handler must stop. The handlers keep references to the board and the log,
 * so both must outlive the router.
 */
#include "control.hpp"

#include "bounded_json.hpp"
#include "json_reply.hpp"

namespace quenra::gateway {
namespace {

bool is_loopback_peer(const std::string& address) {
  // The last form is an IPv4 loopback peer as a dual-stack IPv6 socket reports it.
  return address.starts_with("127.") || address == "::1" || address.starts_with("::ffff:127.");
}

// Only local programs without a browser origin may steer the gateway: a web page could
// otherwise arm faults or read recorded tokens.
bool refuse_unless_local_tool(const httplib::Request& req, httplib::Response& res) {
  if (!is_loopback_peer(req.remote_addr)) {
    reply_error(res, 403, "the control API answers loopback peers only");
    return true;
  }
  // The header's presence is enough; its value is not looked at, so the client's own origins are
  // refused too.
  if (req.has_header("Origin")) {
    reply_error(res, 403, "the control API refuses browser requests");
    return true;
  }
  return false;
}

} // namespace

// The routes below spell this prefix out, so a change to control_prefix has to be made there as
// well.
bool is_control_path(std::string_view path) { return path.starts_with(control_prefix); }

void add_control_routes(http_router& http, fault_board& faults, request_log& log) {
  http.get("/_standin/requests", [&log](const httplib::Request& req, httplib::Response& res) {
    if (refuse_unless_local_tool(req, res)) return;
    if (!log.enabled()) return reply_error(res, 404, "request recording is off; start with --record-requests");
    reply_json(res, 200, json{{"requests", log.list()}});
  });
  http.remove("/_standin/requests", [&log](const httplib::Request& req, httplib::Response& res) {
    if (refuse_unless_local_tool(req, res)) return;
    // Unlike the listing, this also succeeds while recording is off.
    log.clear();
    reply_json(res, 200, json{{"requests", json::array()}});
  });
  http.get("/_standin/faults", [&faults](const httplib::Request& req, httplib::Response& res) {
    if (refuse_unless_local_tool(req, res)) return;
    reply_json(res, 200, json{{"faults", faults.list()}});
  });
  http.post("/_standin/faults", [&faults](const httplib::Request& req, httplib::Response& res) {
    if (refuse_unless_local_tool(req, res)) return;
    auto definition = parse_bounded_json(req.body);
    if (definition.result == parsed_json::verdict::not_json) return reply_error(res, 400, "faults must be JSON");
    // Only too_deep is left to catch here.
    if (!definition.ok()) return reply_error(res, 400, parse_problem_text(definition.result));
    auto parsed = parse_faults(definition.value);
    if (!parsed.ok()) return reply_error(res, 400, parsed.error());
    // Reached only once the whole body has been accepted, so a rejected one leaves the armed
    // faults as they were.
    faults.replace(std::move(parsed.value()));
    reply_json(res, 200, json{{"faults", faults.list()}});
  });
  http.remove("/_standin/faults", [&faults](const httplib::Request& req, httplib::Response& res) {
    if (refuse_unless_local_tool(req, res)) return;
    faults.clear();
    reply_json(res, 200, json{{"faults", json::array()}});
  });
}

} // namespace quenra::gateway
