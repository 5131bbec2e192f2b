#pragma once
// POST /api/gateway/tools/call: checks the request, confirm and idempotency, then runs the tool.
#include <string_view>

#include <nlohmann/json.hpp>

#include "idempotency.hpp"
#include "tool_registry.hpp"

namespace quenra::gateway {

struct call_answer {
  int status = 200;
  nlohmann::json body; // an MCP tool result, or {"error": ...} for a refused request
  bool replayed = false;
};

class tool_dispatcher {
public:
  tool_dispatcher(const tool_registry& registry, idempotency_table& replays)
      : m_registry(registry), m_replays(replays) {}

  call_answer call(const nlohmann::json& request, std::string_view path);

private:
  const tool_registry& m_registry;
  idempotency_table& m_replays;
};

// The tool name of a request body, or "" when there is none.
std::string requested_tool_name(const nlohmann::json& request);

} // namespace quenra::gateway
