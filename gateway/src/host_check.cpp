/*
 * Accepts a host only if its name is one of two loopback names and its port, or 80 when it has
 * none, equals the port given.
 */
#include "host_check.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace quenra::gateway {
namespace {

// Must be lower case, since same_name lowers only the given name.
constexpr std::array<std::string_view, 2> own_names = {"127.0.0.1", "localhost"};

bool same_name(std::string_view given, std::string_view name) {
  return given.size() == name.size() && std::equal(given.begin(), given.end(), name.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

} // namespace

bool is_own_host(std::string_view host, int port) {
  std::string_view name = host;
  std::string_view port_text;
  if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port_text = host.substr(colon + 1);
    // Ports are compared as text, so 080 does not match 80.
    if (port_text != std::to_string(port)) return false;
  } else if (port != 80) {
    return false;
  }
  return std::any_of(own_names.begin(), own_names.end(), [&](std::string_view own) { return same_name(name, own); });
}

} // namespace quenra::gateway
