#pragma once
// The {app}_object_* tool family of each storage app.
#include "faults.hpp"
#include "object_store.hpp"
#include "tool_registry.hpp"

namespace quenra::gateway {

void add_object_tools(tool_registry& registry, object_store& store, fault_board& faults);

} // namespace quenra::gateway
