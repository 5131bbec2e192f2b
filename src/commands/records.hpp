#pragma once

#include <cstdint>
#include <string>

namespace quenra::commands {

// Member order is the order of the JSON object delivered to the page.
struct system_info {
  std::string os;
  std::string arch;
  std::string client_version;
  unsigned cores = 1;
  std::string native_engine;
};

struct ping_result {
  std::string endpoint;
  std::uint64_t latency_ms = 0;
  bool reachable = false;
};

struct component_status {
  std::string name;
  std::string status;
  std::uint16_t port = 0;
  std::string message;
};

} // namespace quenra::commands
