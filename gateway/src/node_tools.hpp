#pragma once
// The node's own record and the tools of the home, network, identity and devtools views.
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "forum.hpp"
#include "object_store.hpp"
#include "packages.hpp"
#include "tool_registry.hpp"

namespace quenra::gateway {

inline constexpr std::string_view gateway_version = "1.0.0";

struct node_identity {
  std::string did;
  std::string network;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::string started_at;
};

struct node_parts {
  const node_identity& identity;
  const tool_registry& registry;
  const object_store& objects;
  const package_store& packages;
  const forum_store& forum;
};

// What GET /api/gateway/status answers.
nlohmann::json status_record(const node_parts& node);

void add_node_tools(tool_registry& registry, const node_parts& node);

} // namespace quenra::gateway
