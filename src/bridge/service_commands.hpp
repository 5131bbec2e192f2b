#pragma once

#include "bridge/call.hpp"
#include "bridge/dispatcher.hpp"
#include "commands/component_details.hpp"
#include "commands/component_service.hpp"

namespace quenra::bridge {

// Routes `restart_component`, `component_boot` and `component_log` (the service commands beside
// `manage_component`) to the runtime. False (and the responder untouched) for any other name.
bool dispatch_service_command(const command_services& services, call& incoming);

} // namespace quenra::bridge
