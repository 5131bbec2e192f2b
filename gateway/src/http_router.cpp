/*
 * Holds the routes in a list and answers a request by running the pre-step, then the first
 * matching route, then the error text and the after-step. The same answer record passes through
 * each stage, and its status and body decide what the next one does.
 */
#include "http_router.hpp"

#include <exception>

#include "json_reply.hpp"

namespace quenra::gateway {

void http_router::add(std::string method, std::string path, handler h) {
  m_routes.push_back({std::move(method), std::move(path), std::move(h)});
}

void http_router::route_request(const httplib::Request& req, httplib::Response& res) const {
  // HEAD is answered as GET, without the body.
  std::string_view method = req.method == "HEAD" ? std::string_view("GET") : std::string_view(req.method);
  for (const auto& r : m_routes) {
    if (r.method != method || r.path != req.path) continue;
    r.run(req, res);
    // The library's unset status, -1, becomes 200; a status set by the handler stays.
    if (res.status == -1) res.status = 200;
    return;
  }
  res.status = 404;
}

void http_router::answer(const httplib::Request& req, httplib::Response& res) const {
  try {
    if (!m_before || !m_before(req, res)) route_request(req, res);
  } catch (const std::exception&) {
    // Drops whatever the handler had filled in before it threw.
    res = httplib::Response();
    reply_error(res, 500, "internal error");
  }
  if (res.status >= 400 && res.body.empty() && m_error_text) reply_error(res, res.status, m_error_text(res.status));
  if (m_after) m_after(req, res);
}

} // namespace quenra::gateway
