#pragma once
// JSON from clients, parsed with a limit on nesting: copying, comparing and printing a value
// recurse once per level, so a deep value must never be built.
#include <string_view>

#include <nlohmann/json.hpp>

namespace quenra::gateway {

inline constexpr int max_json_depth = 64;

struct parsed_json {
  enum class verdict { ok, not_json, too_deep };
  verdict result = verdict::not_json;
  nlohmann::json value;

  bool ok() const { return result == verdict::ok; }
};

parsed_json parse_bounded_json(std::string_view text);

// The {"error"} text for a body that did not parse.
const char* parse_problem_text(parsed_json::verdict result);

} // namespace quenra::gateway
