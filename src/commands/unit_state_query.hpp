#pragma once

#include "commands/command_result.hpp"
#include "commands/component_manager.hpp"

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace quenra::commands {

// The errors of a state query that gives no state word.
struct state_query_messages {
  std::string_view timed_out;
  std::string_view not_run;
  std::string_view unavailable;
};

using state_word_handler = std::function<void(result<std::string>)>;

// The word `systemctl <verb>` prints for the entry's unit (`is-active`, `is-enabled`), trimmed.
// `entry` is one of the component table's, which outlives every call.
void query_unit_state(asio::any_io_executor executor, std::string_view verb, const component_entry& entry,
                      std::chrono::milliseconds time_limit, state_query_messages messages, state_word_handler done);

// The unit's state through `systemctl is-active`, reported as `manage_component` words it.
void query_component_status(asio::any_io_executor executor, std::string name, const component_entry& entry,
                            component_handler done, component_limits limits);

} // namespace quenra::commands
