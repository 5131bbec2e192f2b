#pragma once

#include "commands/command_result.hpp"
#include "commands/records.hpp"

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace quenra::commands {

struct component_entry {
  std::string_view key;
  std::string_view unit;
  std::uint16_t port;
};

std::span<const component_entry> component_table();

struct component_limits {
  // `systemctl start|stop` may wait on a polkit password prompt in the user's session: the limit
  // leaves time to type it.
  std::chrono::milliseconds operation{std::chrono::seconds(90)};
  std::chrono::milliseconds status{std::chrono::seconds(5)};
  // A state query (`is-enabled`) or a journal read of the service commands beside this one.
  std::chrono::milliseconds query{std::chrono::seconds(5)};
};

// What is kept of a state query's output: the state word is short, the rest is dropped.
inline constexpr std::size_t state_output_limit = 4096;

// Whether this build controls services through systemd; fixed when the host is built.
bool service_control_supported();

namespace component_messages {
inline constexpr std::string_view unknown_component = "Unknown component";
inline constexpr std::string_view invalid_action = "Invalid action";
inline constexpr std::string_view platform_unsupported =
    "Local service management requires Linux systemd; use the configured native gateway on this platform";
inline constexpr std::string_view operation_timed_out = "Service operation timed out";
inline constexpr std::string_view operation_not_run = "Cannot invoke system service manager";
inline constexpr std::string_view operation_rejected =
    "Service operation rejected; verify installed unit and local privileges";
inline constexpr std::string_view status_timed_out = "Service status timed out";
inline constexpr std::string_view status_not_run = "Cannot read service status";
inline constexpr std::string_view state_unavailable = "Service state unavailable";
} // namespace component_messages

// The table's entry for a key, matched exactly; null when there is none.
const component_entry* find_component(std::string_view name);

// Checks the key, then the action, then the platform. The entry to act on, or the error.
result<const component_entry*> check_component_request(std::string_view name, std::string_view action);

using component_handler = std::function<void(result<component_status>)>;

// Reports, starts or stops a component's systemd unit through `systemctl` on PATH. `done` runs
// once, on a thread of `executor` (or at once, for a request refused before any child starts).
void manage_component(asio::any_io_executor executor, std::string name, std::string action, component_handler done,
                      component_limits limits = {});

} // namespace quenra::commands
