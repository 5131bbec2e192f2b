#pragma once
// Routes a request to its handler by method and exact path, with a step before routing (that
// may answer instead) and one after (that sees every answer).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

namespace quenra::gateway {

// A handler that sets this field on its answer asks for the connection to be closed without
// any answer being sent.
inline constexpr const char* drop_connection_field = "X-Standin-Dropped";

class http_router {
public:
  using handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // True when it answered: routing is skipped.
  using pre_handler = std::function<bool(const httplib::Request&, httplib::Response&)>;
  // Fills the body of an error answer that has none.
  using error_text = std::function<std::string(int status)>;

  void get(std::string path, handler h) { add("GET", std::move(path), std::move(h)); }
  void post(std::string path, handler h) { add("POST", std::move(path), std::move(h)); }
  void remove(std::string path, handler h) { add("DELETE", std::move(path), std::move(h)); }
  void before_routing(pre_handler h) { m_before = std::move(h); }
  void after_routing(handler h) { m_after = std::move(h); }
  void on_error(error_text text) { m_error_text = std::move(text); }

  // 404 for an unknown path or method, 500 when a handler throws.
  void answer(const httplib::Request& req, httplib::Response& res) const;

private:
  struct route {
    std::string method;
    std::string path;
    handler run;
  };
  void add(std::string method, std::string path, handler h);
  void route_request(const httplib::Request& req, httplib::Response& res) const;

  std::vector<route> m_routes;
  pre_handler m_before;
  handler m_after;
  error_text m_error_text;
};

} // namespace quenra::gateway
