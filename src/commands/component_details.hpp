#pragma once

#include "commands/command_result.hpp"
#include "commands/component_manager.hpp"

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// One component's unit as an operator reads it at a glance: `systemctl show` of the unit from the
// component table, bounded, no shell, the same refusals as the other service commands.
namespace quenra::commands {

struct component_details {
  std::string name;
  std::string unit;
  std::string active_state;                  // "active", "inactive", "failed", "activating", ...
  std::string sub_state;                     // "running", "dead", "exited", ...
  std::string since;                         // UTC, "2026-12-15T15:46:27.000Z"; empty when never active
  std::optional<std::uint32_t> main_pid;     // none when the unit has no main process
  std::optional<std::uint64_t> memory_bytes; // none when the service manager does not account it
};

// The properties asked for, in this order.
inline constexpr std::string_view details_properties =
    "ActiveState,SubState,ActiveEnterTimestamp,MainPID,MemoryCurrent";

namespace service_messages {
inline constexpr std::string_view details_timed_out = "Service details timed out";
inline constexpr std::string_view details_not_run = "Cannot read service details";
inline constexpr std::string_view details_unavailable = "Service details unavailable";
} // namespace service_messages

using details_handler = std::function<void(result<component_details>)>;

// `systemctl show --timestamp=unix --property=<details_properties> <unit>` under the state query
// limit, its first 4 KiB kept.
void query_component_details(asio::any_io_executor executor, std::string name, details_handler done,
                             component_limits limits = {});

// Pure, for tests: the record from `systemctl show` output (Key=Value lines); fails with
// "Service details unavailable" when it holds no ActiveState.
result<component_details> details_from_show(std::string name, std::string_view unit, std::string_view output);

} // namespace quenra::commands
