#pragma once

#include "commands/command_result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenra::transfer {

// Where a transfer's calls go: the gateway's origin and the path its API sits under.
struct gateway_target {
  bool tls = false;
  std::string host;       // as written in the URL (brackets kept off an IPv6 address)
  std::uint16_t port = 0; // always set
  std::string host_header;
  std::string base_path; // without a trailing slash; empty at the root
  std::string origin;    // scheme://host[:port], the form a content security policy names
};

// The http and https origins of a policy's connect-src (the page's own origin and wildcards left
// out): the only gateways a transfer may be sent to.
std::vector<std::string> gateway_origins(std::string_view content_security_policy);

// Reads the page's gateway base URL ("http://127.0.0.1:8185", "https://node.example/api") and
// checks its origin against `allowed`.
commands::result<gateway_target> resolve_gateway(std::string_view base_url, const std::vector<std::string>& allowed);

} // namespace quenra::transfer
