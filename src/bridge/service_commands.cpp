/*
 * Routes the component commands from the page to the runtime. The dispatcher looks the call's name
 * up in a table and posts the matching handler; the handler takes its arguments one by one,
 * rejects the call at the first bad one, and otherwise starts the command with a settler as its
 * callback. The settler answers the call once the command has an outcome.
 */
#include "bridge/service_commands.hpp"

#include "bridge/arguments.hpp"
#include "bridge/records_json.hpp"
#include "bridge/settle.hpp"

#include <asio/post.hpp>

#include <array>
#include <string_view>

namespace quenra::bridge {
namespace {

// The callback holds a share of the responder, so the reply outlives the call object, which is
// gone once the handler has run. Record cannot be deduced from the argument and must be named; it
// also decides which to_json overload writes the answer.
template <class Record>
auto settler(const std::shared_ptr<responder>& reply) {
  return [reply](commands::result<Record> outcome) { settle(*reply, outcome); };
}

void run_restart_component(const command_services& services, call& task) {
  auto name = take_string_argument(task.arguments, "restart_component", "name");
  if (!name.ok()) return task.reply->reject(name.error());
  commands::restart_component(services.runtime, std::move(name.value()),
                              settler<commands::component_status>(task.reply), services.component_limits);
}

void run_component_boot(const command_services& services, call& task) {
  auto name = take_string_argument(task.arguments, "component_boot", "name");
  if (!name.ok()) return task.reply->reject(name.error());
  // Taken only after the name has passed, so a call with both arguments bad is rejected once, for
  // its name.
  auto action = take_string_argument(task.arguments, "component_boot", "action");
  if (!action.ok()) return task.reply->reject(action.error());
  commands::component_boot_state(services.runtime, std::move(name.value()), std::move(action.value()),
                                 settler<commands::component_boot>(task.reply), services.component_limits);
}

void run_component_log(const command_services& services, call& task) {
  auto name = take_string_argument(task.arguments, "component_log", "name");
  if (!name.ok()) return task.reply->reject(name.error());
  auto lines = take_count_argument(task.arguments, "component_log", "lines");
  if (!lines.ok()) return task.reply->reject(lines.error());
  auto after_cursor = take_optional_string_argument(task.arguments, "component_log", "after_cursor");
  if (!after_cursor.ok()) return task.reply->reject(after_cursor.error());
  commands::component_log_tail(services.runtime, std::move(name.value()),
                               commands::log_request{lines.value(), std::move(after_cursor.value())},
                               settler<commands::component_log>(task.reply), services.component_limits);
}

void run_component_details(const command_services& services, call& task) {
  auto name = take_string_argument(task.arguments, "component_details", "name");
  if (!name.ok()) return task.reply->reject(name.error());
  commands::query_component_details(services.runtime, std::move(name.value()),
                                    settler<commands::component_details>(task.reply), services.component_limits);
}

struct service_command {
  std::string_view name;
  void (*run)(const command_services&, call&);
};

// The count must match the entries: a surplus slot would hold an empty name and a null handler,
// which a call with an empty name would then reach.
constexpr std::array<service_command, 4> service_commands{{
    {"restart_component", run_restart_component},
    {"component_boot", run_component_boot},
    {"component_log", run_component_log},
    {"component_details", run_component_details},
}};

} // namespace

// The posted task owns a copy of the services and the call itself, since both references may be
// dead by the time it runs. The call is moved from only after its name has matched, so on false
// the caller still has it whole.
bool dispatch_service_command(const command_services& services, call& incoming) {
  for (const auto& command : service_commands) {
    if (command.name != incoming.command) continue;
    // Argument decoding and the command itself run on the runtime, never on the caller's thread.
    asio::post(services.runtime,
               [services, task = std::move(incoming), run = command.run]() mutable { run(services, task); });
    return true;
  }
  return false;
}

} // namespace quenra::bridge
