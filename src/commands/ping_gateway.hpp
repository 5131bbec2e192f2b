#pragma once

#include "commands/command_result.hpp"
#include "commands/host_resolver.hpp"
#include "commands/records.hpp"

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quenra::commands {

inline constexpr std::chrono::milliseconds ping_time_limit{4000};
inline constexpr std::string_view invalid_gateway_url = "Invalid gateway URL";
inline constexpr std::string_view http_url_required = "HTTP(S) URL without embedded credentials required";

// Where a probe connects: the URL's host (IPv6 literals without brackets) and port.
struct probe_target {
  std::string host;
  std::uint16_t port = 0;
};

// Validates an endpoint and works out the target, or gives the user-facing error.
result<probe_target> probe_target_for(const std::string& endpoint);

using ping_handler = std::function<void(result<ping_result>)>;

// Opens (and at once closes) a TCP connection to the endpoint's host and port. The time limit
// covers name resolution and every address tried. `done` runs once, on a thread of `executor`.
void ping_gateway(asio::any_io_executor executor, std::shared_ptr<const host_resolver> resolver, std::string endpoint,
                  ping_handler done, std::chrono::milliseconds time_limit = ping_time_limit);

} // namespace quenra::commands
