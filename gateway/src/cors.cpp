/*
 * Decides which browser origins may read answers and replies to preflight requests. An origin
 * passes as the app's own or as a loopback host with an optional port; a preflight must also name
 * a permitted method and only permitted headers. answer_preflight() does not set the allow-origin
 * header, so add_cors_headers() has to run on the same response.
 */
#include "cors.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "json_reply.hpp"

namespace quenra::gateway {
namespace {

constexpr std::string_view app_origin = "quenra://localhost";
constexpr std::array<std::string_view, 3> loopback_origin_hosts = {"http://127.0.0.1", "http://localhost",
                                                                   "http://[::1]"};
constexpr std::string_view allowed_methods = "GET, POST, OPTIONS";
constexpr std::array<std::string_view, 4> allowed_headers = {"authorization", "x-quenra-auth", "content-type",
                                                             "accept"};

bool is_port(std::string_view text) {
  // At most five digits reach std::stoi, so it can neither throw nor overflow: 99999 is the
  // largest value, and the range test then refuses it.
  if (text.empty() || text.size() > 5) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::stoi(std::string(text)) <= 65535;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool headers_allowed(std::string_view requested) {
  // Header names are case-insensitive and the allowed list is lowercase. "Content-Type, X-Foo" is
  // checked as "content-type", which is found, and "x-foo", which is not. An empty list passes,
  // and empty items between commas are skipped.
  std::string list = lower(requested);
  std::string_view rest = list;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    auto name = trim(rest.substr(0, comma));
    if (!name.empty() && std::find(allowed_headers.begin(), allowed_headers.end(), name) == allowed_headers.end())
      return false;
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  return true;
}

} // namespace

bool is_client_origin(std::string_view origin) {
  if (origin == app_origin) return true;
  for (auto host : loopback_origin_hosts) {
    if (!origin.starts_with(host)) continue;
    auto rest = origin.substr(host.size());
    if (rest.empty()) return true;
    if (rest.front() == ':' && is_port(rest.substr(1))) return true;
  }
  return false;
}

void add_cors_headers(const httplib::Request& req, httplib::Response& res) {
  // Set for refused origins too, because the answer differs by origin and a cache must not reuse
  // it for another.
  res.set_header("Vary", "Origin");
  auto origin = req.get_header_value("Origin");
  if (is_client_origin(origin)) res.set_header("Access-Control-Allow-Origin", origin);
}

void answer_preflight(const httplib::Request& req, httplib::Response& res) {
  auto origin = req.get_header_value("Origin");
  auto method = req.get_header_value("Access-Control-Request-Method");
  // Keep in step with allowed_methods, which is only the text sent back.
  bool method_ok = method == "GET" || method == "POST" || method == "OPTIONS";
  if (!is_client_origin(origin) || !method_ok ||
      !headers_allowed(req.get_header_value("Access-Control-Request-Headers"))) {
    reply_error(res, 403, "cross-origin request not allowed");
    return;
  }
  res.status = 204;
  res.set_header("Access-Control-Allow-Methods", std::string(allowed_methods));
  // The same names as allowed_headers; change both together.
  res.set_header("Access-Control-Allow-Headers", "Authorization, X-Quenra-Auth, Content-Type, Accept");
  res.set_header("Access-Control-Max-Age", "600");
  if (req.get_header_value("Access-Control-Request-Private-Network") == "true")
    res.set_header("Access-Control-Allow-Private-Network", "true");
}

} // namespace quenra::gateway
