/*
 * Holds the fixed table of components and carries out start, stop and status requests for them
 * through systemd. A request is checked first, and one that fails the check is answered without
 * starting a child. A start or stop whose child exits with 0 goes on to the same status query that
 * a plain status request makes, so the handler's success value comes from that query and not from
 * the operation itself.
 */
#include "commands/component_manager.hpp"

#include "commands/child_process.hpp"
#include "commands/unit_state_query.hpp"

#include <array>

#ifndef QUENRA_SYSTEMD_SERVICE_CONTROL
#error "QUENRA_SYSTEMD_SERVICE_CONTROL must be set by the build (1 on Linux, 0 elsewhere)"
#endif

namespace quenra::commands {
namespace {

// Static storage matters here: find_component hands out pointers to these entries, and callbacks
// keep them long after the request's own call has returned.
constexpr std::array<component_entry, 5> table{{
    {"holm", "quenra-gateway.service", 8185},
    {"tresk", "quenra-tresk.service", 9050},
    {"vitrel", "quenra-vitrel-consensus.service", 8545},
    {"brakka", "brakka-cluster.service", 8186},
    {"pellam", "quenra-pellam.service", 8181},
}};

command_error error(std::string_view message) { return fail(std::string(message)); }

} // namespace

std::span<const component_entry> component_table() { return table; }

bool service_control_supported() { return QUENRA_SYSTEMD_SERVICE_CONTROL != 0; }

const component_entry* find_component(std::string_view name) {
  for (const auto& entry : table) {
    if (entry.key == name) return &entry;
  }
  return nullptr;
}

result<const component_entry*> check_component_request(std::string_view name, std::string_view action) {
  const component_entry* found = find_component(name);
  if (found == nullptr) return error(component_messages::unknown_component);
  if (action != "start" && action != "stop" && action != "status") {
    return error(component_messages::invalid_action);
  }
  if (!service_control_supported()) return error(component_messages::platform_unsupported);
  return found;
}

void manage_component(asio::any_io_executor executor, std::string name, std::string action, component_handler done,
                      component_limits limits) {
  auto checked = check_component_request(name, action);
  if (!checked.ok()) return done(checked.failure());
#if QUENRA_SYSTEMD_SERVICE_CONTROL
  // Refers to the table's entry, not to the local `checked`, so the callback below may capture it
  // by reference.
  const component_entry& entry = *checked.value();
  // Moving name and done here leaves the code below unharmed, because this branch returns at once.
  if (action == "status") return query_component_status(executor, std::move(name), entry, std::move(done), limits);

  // The unit name comes from the table only, never from the caller.
  run_child(executor,
            {.argv = {"systemctl", action, std::string(entry.unit)},
             .time_limit = limits.operation,
             .output = {},
             .errors = {}},
            [executor, name = std::move(name), &entry, done = std::move(done), limits](child_outcome outcome) mutable {
              using kind = child_outcome::kind;
              if (outcome.how == kind::timed_out) return done(error(component_messages::operation_timed_out));
              if (outcome.how == kind::failed)
                return done(fail(std::string(component_messages::operation_not_run), outcome.cause));
              // A child ended by a signal has exit code -1 and is therefore answered as a
              // rejection too.
              if (outcome.exit_code != 0) return done(error(component_messages::operation_rejected));
              query_component_status(executor, std::move(name), entry, std::move(done), limits);
            });
#else
  (void)executor;
  (void)limits;
#endif
}

} // namespace quenra::commands
