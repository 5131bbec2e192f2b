#pragma once

#include "bridge/call.hpp"
#include "bridge/records_json.hpp"
#include "commands/command_result.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace quenra::bridge {

// Answers a call with a command's outcome: its record as compact JSON, or its error text.
template <class Record>
void settle(responder& reply, const commands::result<Record>& outcome) {
  if (!outcome.ok()) return reply.reject(outcome.error());
  std::string json;
  try {
    json = to_json(outcome.value()).dump();
  } catch (const nlohmann::json::exception& error) {
    return reply.reject(error.what());
  }
  reply.resolve(std::move(json));
}

} // namespace quenra::bridge
