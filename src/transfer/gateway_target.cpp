/*
 * Decides which gateways may be reached and turns a base URL into the parts a connection needs.
 * gateway_origins() collects the allowed origins from a policy, and resolve_gateway() accepts a
 * URL only if its origin is among them. Both spell origins through origin_of(), so plain string
 * equality is enough to compare them.
 */
#include "transfer/gateway_target.hpp"

#include "net/url_parser.hpp"

#include <algorithm>

namespace quenra::transfer {
namespace {

constexpr std::string_view not_allowed = "Transfers may only go to the gateway this window may reach: ";
constexpr std::string_view control_characters = "Gateway URL must not contain control characters";

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Reads the host without a check, so callers must first make sure that there is one.
std::string origin_of(const net::url_record& url) {
  std::string origin = url.scheme + "://" + *url.host;
  if (url.port) origin += ":" + std::to_string(*url.port);
  return origin;
}

} // namespace

std::vector<std::string> gateway_origins(std::string_view policy) {
  std::vector<std::string> origins;
  while (!policy.empty()) {
    const std::size_t semicolon = policy.find(';');
    std::string_view directive = trim(policy.substr(0, semicolon));
    // Without the check, npos + 1 would wrap to 0 and the last directive would be read forever;
    // the source loop below guards against the same.
    policy = semicolon == std::string_view::npos ? std::string_view{} : policy.substr(semicolon + 1);
    // The trailing space keeps a longer directive name that merely starts the same way from
    // matching.
    constexpr std::string_view name = "connect-src ";
    if (directive.substr(0, name.size()) != name) continue;
    directive.remove_prefix(name.size());
    while (!directive.empty()) {
      const std::size_t space = directive.find(' ');
      const std::string_view source = directive.substr(0, space);
      directive = space == std::string_view::npos ? std::string_view{} : trim(directive.substr(space + 1));
      // Origins are compared whole, so a pattern could never match one.
      if (source.find('*') != std::string_view::npos) continue;
      const auto url = net::parse_absolute_url(source);
      if (!url || !url->host || (url->scheme != "http" && url->scheme != "https")) continue;
      origins.push_back(origin_of(*url));
    }
  }
  return origins;
}

namespace {

// Bytes are compared unsigned, or those from 0x80 up could count as below 0x20. C2 85 (U+0085) is
// reported, while C2 A0 (U+00A0) passes.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
  }
  return false;
}

} // namespace

commands::result<gateway_target> resolve_gateway(std::string_view base_url, const std::vector<std::string>& allowed) {
  // The URL parser would drop tabs and line breaks; a URL that holds them is refused instead.
  if (has_control_character(base_url)) return commands::fail(std::string(control_characters));
  // Copied only after the control character check, so the error texts that repeat the URL cannot
  // carry such characters.
  const std::string shown{base_url};
  const auto url = net::parse_absolute_url(base_url);
  if (!url || !url->host || (url->scheme != "http" && url->scheme != "https") || !url->username.empty() ||
      !url->password.empty()) {
    return commands::fail(std::string(not_allowed) + shown);
  }
  const std::string origin = origin_of(*url);
  if (std::find(allowed.begin(), allowed.end(), origin) == allowed.end()) {
    return commands::fail(std::string(not_allowed) + origin);
  }
  // A query or fragment has no place in a base URL.
  if (url->query || url->fragment) return commands::fail(std::string(not_allowed) + shown);
  // The request target is built from the parsed, percent-encoded path only.
  std::string_view path = url->path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);

  gateway_target target;
  target.tls = url->scheme == "https";
  target.port = url->port.value_or(target.tls ? 443 : 80);
  target.host = *url->host;
  target.host_header = *url->host;
  if (url->port) target.host_header += ":" + std::to_string(*url->port);
  if (target.host.size() > 2 && target.host.front() == '[') target.host = target.host.substr(1, target.host.size() - 2);
  // Call paths bring their own leading slash, so "/api/" is stored as "/api" and "/" as an empty
  // string.
  target.base_path = std::string(path);
  target.origin = origin;
  return target;
}

} // namespace quenra::transfer
