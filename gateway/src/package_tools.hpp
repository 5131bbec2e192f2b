/*
 * Declares registration of the package tools; packages must outlive their handlers.
 */
#pragma once
// pakko_package_* tools.
#include "packages.hpp"
#include "tool_registry.hpp"

namespace quenra::gateway {

void add_package_tools(tool_registry& registry, package_store& packages);

} // namespace quenra::gateway
